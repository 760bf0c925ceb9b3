#pragma once
// Runs a coroutine of the library to completion on a test's own io_context.

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

namespace kavrin_core::testing {

class CoRunner {
public:
    asio::io_context& io() { return io_; }

    // Fails (throws) when the coroutine has not finished within `limit`.
    template <class T>
    T run(asio::awaitable<T> op, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::optional<T> out;
        run(store(std::move(op), out), limit);
        return std::move(*out);
    }

    void run(asio::awaitable<void> op, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        bool done = false;
        std::exception_ptr failed;
        asio::co_spawn(io_, std::move(op), [&](std::exception_ptr e) {
            failed = e;
            done = true;
        });
        drive(limit, [&] { return done; });
        if (failed) std::rethrow_exception(failed);
    }

private:
    // co_spawn wants a default-constructible result; Result<T> is not one.
    template <class T>
    static asio::awaitable<void> store(asio::awaitable<T> op, std::optional<T>& out) {
        out.emplace(co_await std::move(op));
    }

    template <class Done>
    void drive(std::chrono::milliseconds limit, Done done) {
        io_.restart();
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end && !io_.stopped())
            io_.run_one_for(std::chrono::milliseconds(50));
        if (!done()) throw std::runtime_error("coroutine did not finish in time");
    }

    asio::io_context io_;
};

}  // namespace kavrin_core::testing
