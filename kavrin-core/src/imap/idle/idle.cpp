// The watcher's connection: the change rule, EXAMINE, IDLE and NOOP polling, and the end of IDLE.
#include "imap/idle/idle.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/log.hpp"
#include "imap/conn/command.hpp"
#include "imap/conn/execution.hpp"
#include "imap/conn/login.hpp"

namespace kavrin_core::imap {

// Watches one examined folder for changes, either with IDLE or by sending NOOP at intervals.
// open_idle_connection prepares the connection, then wait_for_change is called again and again on
// it. Untagged responses pass through one change rule that also keeps the stored message count
// current, so an answer that merely repeats the known count is no change. The state variant is set
// to Interrupted before a command goes out and is set back once the conversation is in a known
// place. An early return or an abandoned coroutine in between therefore leaves a mark that makes
// later waits refuse the connection.
bool idle_response_changed(const ImapResponse& r, std::optional<std::uint32_t>& exists) {
    if (std::holds_alternative<Expunge>(r)) {
        // The guard keeps the unsigned count from wrapping when an expunge arrives at zero.
        if (exists && *exists > 0) --*exists;
        return true;
    }
    if (std::holds_alternative<Vanished>(r) || std::holds_alternative<Fetch>(r)) return true;
    if (const auto* md = std::get_if<MailboxData>(&r)) {
        if (const auto* e = std::get_if<MailboxExists>(&md->datum)) {
            // With 10 known, an EXPUNGE lowers the count to 9, and a following "9 EXISTS" then
            // does not differ. Without a known count the first EXISTS counts as a change.
            const bool differs = !exists || *exists != e->count;
            exists = e->count;
            return differs;
        }
    }
    return false;
}

bool idle_responses_changed(const std::vector<ImapResponse>& responses, std::optional<std::uint32_t>& exists,
                            bool changed) {
    // The call stands left of || so that it runs for each response. With the operands swapped, the
    // first change would short-circuit the rest and the count would go stale.
    for (const ImapResponse& r : responses) changed = idle_response_changed(r, exists) || changed;
    return changed;
}

bool set_tcp_keepalive(net::TcpStream& socket, const TcpKeepAlive& keepalive) {
    const int fd = socket.native_handle();
    const int on = 1;
    // Zero or negative settings are raised to 1, since the system refuses such values for the
    // probe options. With the default settings a silent peer is given up after 60 + 15 * 4 = 120
    // seconds.
    const int idle = static_cast<int>(std::max<std::int64_t>(1, keepalive.idle.count()));
    const int interval = static_cast<int>(std::max<std::int64_t>(1, keepalive.interval.count()));
    const int count = std::max(1, keepalive.count);
    bool ok = ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
    // The call comes before "&& ok", so a refused option does not keep the later ones from being
    // set.
    ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 && ok;
    ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 && ok;
    ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0 && ok;
    return ok;
}

namespace {

// What idle_responses_changed reads: expunges and counts in order, one of each other change.
Keep keep_idle_changes(const ImapResponse& r) {
    // Each expunge lowers the count by one, so dropping or merging them would leave the count too
    // high. For the other changes a single example is enough to answer Changed.
    if (std::holds_alternative<Expunge>(r)) return {Keep::How::Each};
    if (std::holds_alternative<Vanished>(r)) return {Keep::How::Latest, 0};
    if (std::holds_alternative<Fetch>(r)) return {Keep::How::Latest, 1};
    const auto* md = std::get_if<MailboxData>(&r);
    return {md && std::holds_alternative<MailboxExists>(md->datum) ? Keep::How::Each : Keep::How::Drop};
}

// EXAMINE keeps the count alone (the latest of a flood).
Keep keep_exists(const ImapResponse& r) {
    const auto* md = std::get_if<MailboxData>(&r);
    return {md && std::holds_alternative<MailboxExists>(md->datum) ? Keep::How::Latest : Keep::How::Drop};
}

// Takes the first count in the list, so it relies on keep_exists having reduced a series of EXISTS
// to the latest.
std::optional<std::uint32_t> exists_of(const std::vector<ImapResponse>& untagged) {
    for (const ImapResponse& r : untagged)
        if (const auto* md = std::get_if<MailboxData>(&r))
            if (const auto* e = std::get_if<MailboxExists>(&md->datum)) return e->count;
    return std::nullopt;
}

// For the places that read the tagged reply of IDLE themselves instead of through a completion.
// The check keeps the counter from dropping below zero.
void command_finished(ImapConnection& conn) {
    if (conn.in_flight > 0) --conn.in_flight;
}

bool is_bye(const ImapResponse& r) {
    const auto* s = std::get_if<UntaggedStatus>(&r);
    return s && s->status == ResponseStatus::Bye;
}

// Builds a completion from a tagged reply read by hand, so that its error text is worded by
// response_text like that of other commands.
std::string reply_text(Tagged t) {
    return response_text(completion_from_reply(t.status, std::move(t.code), std::move(t.text), {}));
}

// Issues IDLE and reads up to the server's go-ahead; a change reported before it ends IDLE at once.
asio::awaitable<Result<std::optional<IdleOutcome>>> start_idle(IdleConnection& c) {
    ImapConnection& conn = c.connection;
    // Set before the first byte is sent: a failed write or read below returns early and leaves the
    // connection marked as unusable.
    c.state = IdleInterrupted{};
    KC_CO_TRY(std::string tag, begin_command(conn));
    KC_LOG_F(Level::Debug, kConnLogTarget, ({{"host", conn.host}}), "imap > {} IDLE", tag);
    KC_CO_TRY_VOID(co_await write_with_deadline(conn, tag + " IDLE\r\n"));
    UntaggedCollector before(keep_idle_changes);
    while (true) {
        KC_CO_TRY(ImapResponse r, co_await read_response(conn));
        if (std::holds_alternative<Continuation>(r)) break;
        // A tagged reply with our tag in place of the go-ahead means that IDLE was refused. The
        // command is over and the conversation is in step, so the state goes back to NotIdling
        // rather than staying Interrupted.
        if (auto* t = std::get_if<Tagged>(&r); t && t->tag == tag) {
            command_finished(conn);
            c.state = IdleNotIdling{};
            co_return CoreError::protocol(fmt::format("IDLE refused: {}", reply_text(std::move(*t))));
        }
        // Responses that arrive ahead of the go-ahead are collected, as they may already report a
        // change that would otherwise be lost.
        before.offer(std::move(r));
    }
    // The cycle is counted from the go-ahead, not from the moment the command was sent. The
    // deadline is stored with the tag so that a resumed wait keeps both.
    c.state = IdleIdling{tag, std::chrono::steady_clock::now() + c.settings.cycle};
    if (idle_responses_changed(std::move(before).take(), c.exists, false)) {
        KC_CO_TRY(IdleOutcome o, co_await idle_done(c, std::move(tag), true));
        co_return o;
    }
    co_return std::nullopt;
}

asio::awaitable<Result<IdleOutcome>> wait_idling(IdleConnection& c) {
    ImapConnection& conn = c.connection;
    // A copy, because idle_done and the branches below assign a new state, which destroys the tag
    // and deadline held in the variant.
    const IdleIdling idling = std::get<IdleIdling>(c.state);
    while (true) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= idling.ends) co_return co_await idle_done(c, idling.tag, false);
        // Rounded up, so that a remainder of 0.4 ms becomes a wait of 1 ms and not of zero.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(idling.ends - now);
        KC_CO_TRY(std::optional<ImapResponse> got, co_await fill_and_parse(conn, left));
        // No response within the remaining time means that the cycle is over, and IDLE is ended in
        // the regular way with DONE.
        if (!got) co_return co_await idle_done(c, idling.tag, false);
        ImapResponse& r = *got;
        if (std::holds_alternative<Raw>(r)) continue;
        if (is_bye(r)) {
            // After BYE there is nothing left to resume, so the state must not stay Idling, or the
            // next wait would go on reading from this connection.
            c.state = IdleInterrupted{};
            co_return CoreError::network(fmt::format("server closed the IDLE connection: {}",
                                                     std::get<UntaggedStatus>(r).text.value_or(std::string())));
        }
        if (const auto* t = std::get_if<Tagged>(&r)) {
            // A reply with another tag does not end this IDLE.
            if (t->tag != idling.tag) continue;
            // The server ended IDLE itself: the command is over, and the next wait may issue another.
            command_finished(conn);
            c.state = IdleNotIdling{};
            co_return IdleOutcome::Unchanged;
        }
        // The first change ends the wait. Others that arrive before the tagged reply are folded in
        // by idle_done, which keeps the count right.
        if (idle_response_changed(r, c.exists)) co_return co_await idle_done(c, idling.tag, true);
    }
}

asio::awaitable<Result<IdleOutcome>> wait_with_idle(IdleConnection& c) {
    if (std::holds_alternative<IdleInterrupted>(c.state))
        co_return CoreError::network("the IDLE connection was interrupted; start a new watcher");
    // A state of Idling skips this step: an earlier wait was cut off while reading, and
    // wait_idling carries on under the same tag and deadline without a second IDLE.
    if (std::holds_alternative<IdleNotIdling>(c.state)) {
        KC_CO_TRY(std::optional<IdleOutcome> ended, co_await start_idle(c));
        if (ended) co_return *ended;
    }
    co_return co_await wait_idling(c);
}

asio::awaitable<Result<IdleOutcome>> wait_by_polling(IdleConnection& c) {
    if (std::holds_alternative<IdleInterrupted>(c.state))
        co_return CoreError::network("the connection was interrupted; start a new watcher");
    const auto ends = std::chrono::steady_clock::now() + c.settings.cycle;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (true) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= ends) co_return IdleOutcome::Unchanged;
        // Sleeps for one poll interval or for what is left of the cycle, whichever is shorter.
        // With the defaults of 1,500,000 ms and 60,000 ms that gives about 25 polls per cycle.
        timer.expires_after(std::min<std::chrono::steady_clock::duration>(ends - now, c.settings.poll));
        auto [ec] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        if (ec) co_return CoreError::network(fmt::format("the wait on {} was cancelled", c.connection.host));
        // Marked after the sleep, not before it: a wait cancelled while sleeping has no command
        // under way, so the connection stays usable.
        c.state = IdleInterrupted{};
        KC_CO_TRY(Completion done, co_await run_command(c.connection, command_from_str("NOOP"), keep_idle_changes));
        c.state = IdleNotIdling{};
        // A NO or BAD still ends the poll: only what the server reported matters.
        if (idle_responses_changed(done.untagged, c.exists, false)) co_return IdleOutcome::Changed;
    }
}

}  // namespace

asio::awaitable<Result<IdleConnection>> open_idle_connection(ConnectionSettings settings, std::string password,
                                                             std::string folder, IdleSettings idle,
                                                             ConnectOptions options) {
    KC_CO_TRY(ImapConnection conn, co_await imap_connect(settings.imap, options));
    // Best effort: without the probes a dead peer is still found when the cycle ends.
    (void)set_tcp_keepalive(conn.stream.tcp(), idle.keepalive);
    // From here on, each failure closes the stream before the error is returned. The password is
    // moved into the login and is not used again here.
    Status in = co_await imap_login(conn, settings.user, std::move(password));
    if (!in.ok()) {
        conn.stream.close();
        co_return std::move(in).error();
    }
    ImapCommand examine = command_from_str("EXAMINE ");
    push_mailbox(examine, folder);
    Result<Completion> done = co_await run_command(conn, std::move(examine), keep_exists);
    if (!done.ok()) {
        conn.stream.close();
        co_return std::move(done).error();
    }
    if (done->status != CompletionStatus::Ok) {
        conn.stream.close();
        if (done->status == CompletionStatus::No)
            co_return CoreError::not_found(
                fmt::format("folder \"{}\" cannot be opened: {}", folder, response_text(*done)));
        co_return CoreError::protocol(fmt::format("EXAMINE failed: {}", response_text(*done)));
    }
    // Stays empty when the server sent no EXISTS, in which case the first one seen by a later wait
    // counts as a change.
    const auto exists = exists_of(done->untagged);
    co_return IdleConnection{std::move(conn), IdleNotIdling{}, exists, std::move(folder), idle};
}

asio::awaitable<Result<IdleOutcome>> wait_for_change(IdleConnection& idle) {
    if (idle.connection.has_capability("IDLE")) co_return co_await wait_with_idle(idle);
    co_return co_await wait_by_polling(idle);
}

asio::awaitable<Result<IdleOutcome>> idle_done(IdleConnection& idle, std::string tag, bool changed) {
    // Between DONE and the tagged reply the conversation is half finished, so a failure on either
    // step leaves the connection Interrupted.
    idle.state = IdleInterrupted{};
    KC_CO_TRY_VOID(co_await write_with_deadline(idle.connection, "DONE\r\n"));
    KC_CO_TRY(Completion c, co_await await_completion(idle.connection, std::move(tag), {}, keep_idle_changes));
    // Late responses still update the count, and they can turn an expired cycle into Changed. The
    // incoming flag is kept if it was already true.
    changed = idle_responses_changed(c.untagged, idle.exists, changed);
    idle.state = IdleNotIdling{};
    co_return changed ? IdleOutcome::Changed : IdleOutcome::Unchanged;
}

}  // namespace kavrin_core::imap
