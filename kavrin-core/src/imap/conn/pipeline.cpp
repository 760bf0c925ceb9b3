#include "imap/conn/pipeline.hpp"

#include <algorithm>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "base/async/strand.hpp"
#include "base/log.hpp"
#include "imap/conn/execution.hpp"
#include "imap/conn/io_detail.hpp"

namespace kavrin_core::imap {

asio::awaitable<Result<std::string>> run_pipelined(ImapConnection& conn, ImapCommand command) {
    if (conn.broken)
        co_return CoreError::network(
            fmt::format("connection to {} is closed ({}); reconnect", conn.host, *conn.broken));
    std::string tag = fmt::format("J{}", conn.tag_counter + 1);
    // A refused command changes nothing; the segments point into `command` until the write.
    KC_CO_TRY(std::vector<WireSegment> wire, encode_command(command, tag, conn.literal_plus));
    ++conn.in_flight;
    ++conn.tag_counter;
    KC_LOG_F(Level::Debug, kConnLogTarget, ({{"host", conn.host}}), "imap > {} {} (pipelined)", tag,
             echo_text(command.log_text));

    // A synchronizing literal would have to wait for the server: the batch cannot go on.
    if (std::any_of(wire.begin(), wire.end(), [](const WireSegment& s) { return s.await_continuation; })) {
        conn.mark_broken("pipelined command with a synchronizing literal");
        co_return CoreError::network("pipelined command with a synchronizing literal");
    }
    WireWriter out(conn);
    for (const WireSegment& seg : wire) {
        out.text(seg.text);
        KC_CO_TRY_VOID(co_await out.literal(seg.literal));
    }
    KC_CO_TRY_VOID(co_await out.flush());
    co_return tag;
}

asio::awaitable<void> imap_logout(ImapConnection conn, LogoutLimits limits) {
    auto ex = co_await asio::this_coro::executor;
    if (!conn.broken && conn.in_flight == 0) {
        asio::steady_timer timer(ex, limits.logout);
        (void)co_await async::first_of(run_command(conn, command_from_str("LOGOUT"), keep_none),
                                       timer.async_wait(detail::use_tuple));
    }
    // The TLS closing alert only on a stream in a known state; after a failure or an abandoned
    // LOGOUT the socket is just closed.
    if (auto* tls = conn.stream.tls(); tls && !conn.broken && conn.in_flight == 0) {
        asio::steady_timer timer(ex, limits.shutdown);
        (void)co_await async::first_of(tls->async_shutdown(detail::use_tuple),
                                       timer.async_wait(detail::use_tuple));
    }
    conn.stream.close();
}

}  // namespace kavrin_core::imap
