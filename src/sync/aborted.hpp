#pragma once
// An abort of a background task first shows as an operation that failed ("cancelled"); such a
// failure must end the task by unwinding, never be reported as one of the server's.

#include <system_error>

#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/this_coro.hpp>

namespace pelora_lib {

// Throws operation_aborted when the running task was aborted; otherwise does nothing.
inline asio::awaitable<void> end_if_aborted() {
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none)
        throw std::system_error(make_error_code(asio::error::operation_aborted));
}

}  // namespace pelora_lib
