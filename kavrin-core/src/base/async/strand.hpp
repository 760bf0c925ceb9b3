#pragma once
// Strands for tasks and for every race of operations.
//
// asio's awaitable operators (`||`, `&&`) and parallel_group are not thread-safe on an io_context run
// by several threads: one operand can complete on a worker while the group, on another, still
// installs or emits cancellation, and a freed operation is then used. So every task starts on a
// strand of its own, and every race goes through first_of, which runs it on the caller's strand, or
// on a fresh strand of the caller's executor when the caller is on none.
//
//   spawn_on_strand(runtime, task());                          a detached task on a new strand
//   auto r = co_await first_of(op(use_tuple), timer.async_wait(use_tuple));   r.index(): the winner
//   T v = co_await on_strand(coroutine());                      a whole coroutine on a strand
//
// A hopped coroutine resumes its caller on the caller's executor, and the caller's cancellation is
// handed to it on its strand: it is never emitted from the caller's thread into the strand's work.

#include <exception>
#include <memory>
#include <optional>
#include <typeinfo>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace kavrin_core::async {

// Every asio operation answers its error as a value: no exception crosses a layer.
inline constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

namespace detail {

template <class Ex>
bool holds(const asio::any_io_executor& ex) noexcept {
    return ex.target_type() == typeid(Ex);
}

template <std::uintptr_t... Bits>
bool holds_io_strand(const asio::any_io_executor& ex, std::integer_sequence<std::uintptr_t, Bits...>) noexcept {
    return (holds<asio::strand<asio::io_context::basic_executor_type<std::allocator<void>, Bits>>>(ex) || ...);
}

}  // namespace detail

// True for a strand of an io_context or of an any_io_executor; anything else counts as running its
// handlers concurrently.
inline bool is_strand(const asio::any_io_executor& ex) noexcept {
    return detail::holds<asio::strand<asio::any_io_executor>>(ex) ||
           detail::holds_io_strand(ex, std::make_integer_sequence<std::uintptr_t, 8>{});
}

// A detached task on a strand of its own. Exceptions end the task silently, as with asio::detached.
inline void spawn_on_strand(const asio::any_io_executor& ex, asio::awaitable<void> task) {
    asio::co_spawn(asio::make_strand(ex), std::move(task), asio::detached);
}

namespace detail {

template <class T>
asio::awaitable<void> keep_result(asio::awaitable<T> body, std::optional<T>& out) {
    out.emplace(co_await std::move(body));
}

// Runs `body` on `strand` and completes the caller's handler on the caller's executor. The caller's
// cancellation is posted onto the strand and emitted there.
struct StartOnStrand {
    template <class Handler>
    void operator()(Handler handler, asio::strand<asio::any_io_executor> strand, asio::awaitable<void> body) const {
        auto signal = std::make_shared<asio::cancellation_signal>();
        auto outer = asio::get_associated_cancellation_slot(handler);
        if (outer.is_connected()) {
            outer.assign([signal, strand](asio::cancellation_type type) {
                asio::post(strand, [signal, type] { signal->emit(type); });
            });
        }
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::co_spawn(strand, std::move(body),
                       asio::bind_cancellation_slot(
                           signal->slot(), [handler = std::move(handler), work = std::move(work), outer,
                                            signal](std::exception_ptr e) mutable {
                               auto ex = work.get_executor();
                               asio::dispatch(ex, [handler = std::move(handler), outer, e]() mutable {
                                   if (outer.is_connected()) outer.clear();
                                   std::move(handler)(e);
                               });
                               work.reset();
                           }));
    }
};

template <class T>
asio::awaitable<T> hop_onto_strand(asio::any_io_executor ex, asio::awaitable<T> body) {
    std::optional<T> out;
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr)>(
        StartOnStrand{}, asio::use_awaitable, asio::make_strand(ex), keep_result(std::move(body), out));
    co_return std::move(*out);
}

inline asio::awaitable<void> hop_onto_strand(asio::any_io_executor ex, asio::awaitable<void> body) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr)>(
        StartOnStrand{}, asio::use_awaitable, asio::make_strand(ex), std::move(body));
}

}  // namespace detail

// `body` on the caller's strand, or on a fresh strand of the caller's executor.
template <class T>
asio::awaitable<T> on_strand(asio::awaitable<T> body) {
    auto ex = co_await asio::this_coro::executor;
    if (is_strand(ex)) co_return co_await std::move(body);
    co_return co_await detail::hop_onto_strand(std::move(ex), std::move(body));
}

// `a || b` (the first to complete wins; the other is cancelled and awaited) on a strand. With
// as_tuple operands the first completion wins, an error included.
template <class A, class B>
auto first_of(asio::awaitable<A> a, asio::awaitable<B> b) {
    using namespace asio::experimental::awaitable_operators;
    return on_strand(std::move(a) || std::move(b));
}

}  // namespace kavrin_core::async
