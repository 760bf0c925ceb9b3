#pragma once
// Work that blocks (file reads, large builds) on the blocking pool, resumed on the caller's executor.
// Not a coroutine: g++ 12 mishandles init-captures of a coroutine's own parameters.

#include <functional>
#include <optional>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace kavrin_core::async {

namespace detail {
// Always engaged on completion; optional only so that R needs no default constructor.
template <class R>
asio::awaitable<std::optional<R>> post_to_pool(asio::any_io_executor pool, std::function<R()> call) {
    return asio::async_initiate<const asio::use_awaitable_t<>, void(std::optional<R>)>(
        [](auto handler, asio::any_io_executor p, std::function<R()> fn) {
            auto work = asio::make_work_guard(asio::get_associated_executor(handler));
            asio::post(p, [fn = std::move(fn), handler = std::move(handler), work = std::move(work)]() mutable {
                std::optional<R> out(fn());
                auto ex = work.get_executor();
                asio::dispatch(ex, [handler = std::move(handler), out = std::move(out)]() mutable {
                    std::move(handler)(std::move(out));
                });
                work.reset();
            });
        },
        asio::use_awaitable, std::move(pool), std::move(call));
}

template <class R>
asio::awaitable<R> unwrap(asio::awaitable<std::optional<R>> pending) {
    std::optional<R> out = co_await std::move(pending);
    co_return std::move(*out);
}
}  // namespace detail

// Runs call on pool and answers its result on the caller's executor.
template <class R>
asio::awaitable<R> run_on_pool(asio::any_io_executor pool, std::function<R()> call) {
    return detail::unwrap<R>(detail::post_to_pool<R>(std::move(pool), std::move(call)));
}

}  // namespace kavrin_core::async
