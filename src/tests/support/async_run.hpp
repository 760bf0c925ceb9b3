#pragma once
// Running coroutines to completion in tests.

#include <chrono>
#include <exception>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace pelora_test {

inline void spawn_checked(const asio::any_io_executor& ex, asio::awaitable<void> a) {
    asio::co_spawn(ex, std::move(a), [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
    });
}

inline asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

// Runs the io_context until the coroutine is done and answers its value.
template <class T>
T run_to_end(asio::io_context& io, asio::awaitable<T> a) {
    std::optional<T> out;
    std::exception_ptr failure;
    // Through a void coroutine: co_spawn wants default-constructible values.
    auto keep = [](asio::awaitable<T> inner, std::optional<T>& to) -> asio::awaitable<void> {
        to.emplace(co_await std::move(inner));
    };
    asio::co_spawn(io, keep(std::move(a), out), [&](std::exception_ptr e) { failure = e; });
    io.restart();
    io.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
}

inline void run_to_end(asio::io_context& io, asio::awaitable<void> a) {
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(a), [&](std::exception_ptr e) { failure = e; });
    io.restart();
    io.run();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace pelora_test
