/*
 * Worker threads run one io_context, which a work guard keeps from returning while idle; stop()
 * joins them before the blocking pool.
 */
#include "lib/runtime.hpp"

namespace pelora_lib {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : guard_(asio::make_work_guard(io_)), blocking_(blocking_threads) {
    // hardware_concurrency() may return 0 when the number is unknown, so at least one worker is
    // started.
    if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    guard_.reset();
    io_.stop();
    for (auto& t : workers_)
        if (t.joinable()) t.join();
    workers_.clear();
    blocking_.stop();
    blocking_.join();
}

}  // namespace pelora_lib
