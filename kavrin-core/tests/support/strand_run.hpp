#pragma once
// Runs a coroutine of the library on a strand of a multi-threaded io_context, as the program does:
// races of operands that complete on different workers only show there.

#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

namespace kavrin_core::testing {

class StrandRunner {
public:
    explicit StrandRunner(unsigned threads = 4) : work_(asio::make_work_guard(io_)) {
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~StrandRunner() {
        work_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
    }
    StrandRunner(const StrandRunner&) = delete;
    StrandRunner& operator=(const StrandRunner&) = delete;

    asio::io_context& io() { return io_; }

    // Fails (throws) when the coroutine has not finished within `limit`.
    template <class T>
    T run(asio::awaitable<T> op, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::promise<T> done;
        auto future = done.get_future();
        asio::co_spawn(asio::make_strand(io_), deliver(std::move(op), std::move(done)), asio::detached);
        if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("coroutine did not finish in time");
        return future.get();
    }

private:
    template <class T>
    static asio::awaitable<void> deliver(asio::awaitable<T> op, std::promise<T> done) {
        try {
            done.set_value(co_await std::move(op));
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

}  // namespace kavrin_core::testing
