#pragma once
// Runs a coroutine of the library on a strand of a multi-threaded io_context, as the program's run
// time does: races of the awaitable operators are only safe there, and only there do their faults show.

#include <chrono>
#include <exception>
#include <future>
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
    explicit StrandRunner(unsigned threads = 4) : guard_(io_.get_executor()) {
        for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { io_.run(); });
    }
    ~StrandRunner() {
        guard_.reset();
        io_.stop();
        for (auto& w : workers_) w.join();
    }
    StrandRunner(const StrandRunner&) = delete;
    StrandRunner& operator=(const StrandRunner&) = delete;

    asio::io_context& io() { return io_; }

    // Throws when the coroutine has not finished within the limit.
    template <class T>
    T run(asio::awaitable<T> op, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::promise<T> done;
        auto result = done.get_future();
        asio::co_spawn(asio::make_strand(io_), deliver(std::move(op), std::move(done)), asio::detached);
        if (result.wait_for(limit) != std::future_status::ready) throw std::runtime_error("coroutine did not finish in time");
        return result.get();
    }

private:
    template <class T>
    static asio::awaitable<void> deliver(asio::awaitable<T> op, std::promise<T> done) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(op);
                done.set_value();
            } else {
                done.set_value(co_await std::move(op));
            }
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> workers_;
};

}  // namespace kavrin_core::testing
