#pragma once
// One read or write on either kind of stream, raced against a timer. Internal to the connection code.

#include <cerrno>
#include <chrono>
#include <span>
#include <string_view>

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <sys/socket.h>

#include "base/async/strand.hpp"
#include "base/result.hpp"
#include "imap/conn/connection.hpp"

namespace kavrin_core::imap::detail {

struct IoOutcome {
    bool timed_out = false;
    bool cancelled = false;  // the caller abandoned the operation
    asio::error_code ec;
    std::size_t n = 0;
};

using async::use_tuple;

// An abandoned operation is no fault of the peer: the connection is not marked broken here, and the
// command left in flight makes the next one refuse it.
inline CoreError cancelled_error(std::string_view host) {
    return CoreError::network(fmt::format("the operation on {} was cancelled", host));
}

// Runs on a strand even for a caller on none (first_of).
template <class Op>
asio::awaitable<IoOutcome> race(Op op, std::chrono::milliseconds limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto raced = co_await async::first_of(std::move(op), timer.async_wait(use_tuple));
    IoOutcome out;
    if (raced.index() == 1) {
        // A timer that ends with an error was cancelled, not expired.
        if (std::get<0>(std::get<1>(raced))) out.cancelled = true;
        else out.timed_out = true;
        co_return out;
    }
    out.ec = std::get<0>(std::get<0>(raced));
    out.n = std::get<1>(std::get<0>(raced));
    if (out.ec == asio::error::operation_aborted) {
        auto cs = co_await asio::this_coro::cancellation_state;
        if (cs.cancelled() != asio::cancellation_type::none) out.cancelled = true;
    }
    co_return out;
}

inline asio::awaitable<IoOutcome> read_some(ImapStream& stream, std::span<char> room, std::chrono::milliseconds limit) {
    const auto buf = asio::buffer(room.data(), room.size());
    if (auto* tls = stream.tls()) co_return co_await race(tls->async_read_some(buf, use_tuple), limit);
    co_return co_await race(stream.plain()->async_read_some(buf, use_tuple), limit);
}

// What a plain socket already holds, taken without a wait, a timer or a trip through the reactor.
// n 0 and no error: nothing is there yet (or the stream ended, which a waiting read then reports).
// TLS streams are left to their engine.
inline IoOutcome read_ready(ImapStream& stream, std::span<char> room) noexcept {
    IoOutcome out;
    auto* tcp = stream.plain();
    if (!tcp || room.empty()) return out;
    const auto n = ::recv(tcp->native_handle(), room.data(), room.size(), MSG_DONTWAIT);
    if (n > 0) out.n = static_cast<std::size_t>(n);
    else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        out.ec = asio::error_code(errno, asio::error::get_system_category());
    return out;
}

inline asio::awaitable<IoOutcome> write_some(ImapStream& stream, std::string_view bytes, std::chrono::milliseconds limit) {
    const auto buf = asio::buffer(bytes.data(), bytes.size());
    if (auto* tls = stream.tls()) co_return co_await race(tls->async_write_some(buf, use_tuple), limit);
    co_return co_await race(stream.plain()->async_write_some(buf, use_tuple), limit);
}

}  // namespace kavrin_core::imap::detail
