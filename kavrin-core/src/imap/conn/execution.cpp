/*
 * Carries commands out and responses in over one connection. A command gets its tag from
 * begin_command, its encoded segments leave through WireWriter, and await_tagged then reads until
 * the reply with that tag. Incoming bytes pass through fill_and_parse, which parses what is
 * buffered before it reads more. Two pieces of shared state guard the order: in_flight stays
 * raised from begin_command until the tagged reply, and broken, once set, makes begin_command
 * refuse further commands.
 */
#include "imap/conn/execution.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "imap/conn/io_detail.hpp"

namespace kavrin_core::imap {

namespace {

// Outside a streaming literal, the buffer is asked for more room once less than this is free.
constexpr std::size_t kGrowBelowFree = 32 * 1024;
constexpr std::size_t kCopyLiteralBelow = 64 * 1024;
constexpr std::size_t kMinGrowth = 64 * 1024;
constexpr std::size_t kMaxGrowth = 64 * 1024 * 1024;
// While a large literal streams past the buffer into its own string, each read may take this much:
// a message body then costs a few hundred reads (each one raced against its timer) instead of thousands.
constexpr std::size_t kSinkingRoom = 256 * 1024;
// Reads taken from what the socket already holds between two waits: the literal keeps arriving
// without a reactor turn per read, and other work still gets the thread every few MiB.
constexpr int kReadyReadsPerWait = 16;

// Whole seconds print without a fraction: 60000 ms gives "60", while 1500 ms gives "1.5".
std::string seconds_text(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return fmt::format("{}", limit.count() / 1000);
    return fmt::format("{}", static_cast<double>(limit.count()) / 1000.0);
}

bool is_bye(const ImapResponse& r) {
    const auto* s = std::get_if<UntaggedStatus>(&r);
    return s && s->status == ResponseStatus::Bye;
}

void lower_in_flight(ImapConnection& conn) {
    // The counter is unsigned, so lowering it at zero would wrap and block every later command.
    if (conn.in_flight > 0) --conn.in_flight;
}

Completion completion_of(Tagged&& reply, std::vector<ImapResponse> collected) {
    return completion_from_reply(reply.status, std::move(reply.code), std::move(reply.text), std::move(collected));
}

// Accepts only printable ASCII without a space, quote, brace or backslash, so the start of a
// quoted string or a literal fails the test. An empty word fails too.
bool is_atom_word(std::string_view w) {
    return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7F && c != '"' && c != '{' && c != '\\';
    });
}

}  // namespace

asio::awaitable<Status> WireWriter::literal(std::string_view bytes) {
    if (bytes.size() < kCopyLiteralBelow) {
        staged_ += bytes;
        co_return Status{};
    }
    // The staged text precedes this literal on the wire, so it must go out first. The large
    // literal is then written straight from the caller's memory, which has to stay valid until the
    // write ends.
    KC_CO_TRY_VOID(co_await flush());
    co_return co_await write_with_deadline(conn_, bytes);
}

asio::awaitable<Status> WireWriter::flush() {
    if (staged_.empty()) co_return Status{};
    // The bytes move into the coroutine's own frame, where they outlive every suspension of the
    // write, and staged_ is empty again before the first wait.
    std::string out = std::move(staged_);
    staged_.clear();
    co_return co_await write_with_deadline(conn_, out);
}

// "UID FETCH 1:5" becomes "UID FETCH" and "NOOP" stays as it is. A second word that is not a plain
// atom is dropped, leaving the verb alone.
std::string echo_text(std::string_view log_text) {
    const std::size_t sp = log_text.find(' ');
    const std::string_view verb = log_text.substr(0, sp);
    if (sp == std::string_view::npos || text::iequals_ascii(verb, "LOGIN")) return std::string(verb);
    std::string_view second = log_text.substr(sp + 1);
    second = second.substr(0, second.find(' '));
    if (!is_atom_word(second)) return std::string(verb);
    return fmt::format("{} {}", verb, second);
}

Result<std::string> begin_command(ImapConnection& conn) {
    if (conn.broken)
        return CoreError::network(fmt::format("connection to {} is closed ({}); reconnect", conn.host, *conn.broken));
    // Replies to the unfinished command may still be on their way, or part of it may be unsent, so
    // the stream cannot be reused. Breaking it here makes later calls fail at the check above.
    if (conn.in_flight != 0) {
        conn.mark_broken("a previous command was interrupted");
        return CoreError::network("a previous command was interrupted");
    }
    ++conn.in_flight;
    // Raised before use, so the first command on a connection is tagged J1.
    ++conn.tag_counter;
    return fmt::format("J{}", conn.tag_counter);
}

asio::awaitable<Status> write_with_deadline(ImapConnection& conn, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Each pass starts a new timer for the bytes still unsent. The limit therefore bounds a
        // stall, not the whole transfer.
        const detail::IoOutcome io =
            co_await detail::write_some(conn.stream, bytes.substr(done), conn.limits.write_timeout);
        // Returns without setting broken. The command's in_flight count stays raised, and that is
        // what stops the next begin_command.
        if (io.cancelled) co_return detail::cancelled_error(conn.host);
        std::string why;
        if (io.timed_out) {
            why = fmt::format("write to {} timed out", conn.host);
        } else if (io.ec) {
            why = fmt::format("write to {} failed: {}", conn.host, io.ec.message());
        } else if (io.n == 0) {
            // A write that takes nothing and reports no error would otherwise repeat this loop
            // without progress.
            why = fmt::format("write to {} failed: {}", conn.host, "no bytes were accepted");
        } else {
            done += io.n;
            continue;
        }
        conn.mark_broken(why);
        co_return CoreError::network(std::move(why));
    }
    co_return Status{};
}

asio::awaitable<Result<std::optional<ImapResponse>>> fill_and_parse(ImapConnection& conn,
                                                                    std::chrono::milliseconds limit) {
    int ready_reads = 0;
    while (true) {
        // Parsing comes first because one read can bring several responses; waiting for the socket
        // while a complete one is buffered could stall until the time-out.
        auto got = read_imap_response(conn.read_buf, conn.framer, conn.host);
        if (!got.ok()) {
            // A response over the cap can never be taken whole: the stream is out of step for good.
            conn.mark_broken(got.error().text);
            co_return std::move(got).error();
        }
        if (got->has_value()) {
            // The BYE is still returned like any other response. Its text is kept so that a later
            // end of stream can be reported with the server's reason.
            if (is_bye(**got)) conn.bye_text = std::get<UntaggedStatus>(**got).text.value_or(std::string());
            co_return std::move(*got);
        }

        std::size_t min_room = 1;
        if (conn.framer.sinking()) {
            min_room = kSinkingRoom;
        } else if (conn.read_buf.free_room() < kGrowBelowFree) {
            const std::size_t buffered = conn.read_buf.size();
            // With a 300000-byte frame expected and 100000 bytes buffered, need is 200000 and
            // becomes min_room. With nothing known to be missing, need is 0 and min_room is 64
            // KiB; a huge frame is capped at 64 MiB per step.
            const std::size_t need = conn.min_frame_len() > buffered ? conn.min_frame_len() - buffered : 0;
            min_room = std::min(std::max(kMinGrowth, need), kMaxGrowth);
        }
        const std::span<char> room = conn.read_buf.prepare(min_room);
        detail::IoOutcome io;
        // The direct read never suspends, so it would not notice a cancellation. Once one is
        // requested, control goes to the waiting read instead.
        if (conn.framer.sinking() && ready_reads < kReadyReadsPerWait &&
            (co_await asio::this_coro::cancellation_state).cancelled() == asio::cancellation_type::none) {
            io = detail::read_ready(conn.stream, room);
            ++ready_reads;
        }
        // Reached when the direct read was skipped or found nothing. The waiting read gives other
        // work a turn, so the count of direct reads starts again.
        if (io.n == 0 && !io.ec) {
            io = co_await detail::read_some(conn.stream, room, limit);
            ready_reads = 0;
        }
        if (io.cancelled) co_return detail::cancelled_error(conn.host);
        // The connection is not marked broken: a quiet server may be normal for the caller, who
        // decides what the time-out means.
        if (io.timed_out) co_return std::optional<ImapResponse>{};
        // Received bytes are taken before any error is looked at, so data that arrives together
        // with an error still gets parsed.
        if (io.n > 0) {
            conn.read_buf.commit(io.n);
            continue;
        }
        std::string why;
        // A real error reports its own message. A plain end of stream is described by the stored
        // BYE text, if there was one.
        if (io.ec && !net::is_end_of_stream(io.ec)) {
            why = fmt::format("read from {} failed: {}", conn.host, io.ec.message());
        } else if (conn.bye_text) {
            why = fmt::format("{} closed the connection: {}", conn.host, *conn.bye_text);
        } else {
            why = fmt::format("{} closed the connection", conn.host);
        }
        conn.mark_broken(why);
        co_return CoreError::network(std::move(why));
    }
}

asio::awaitable<Result<ImapResponse>> read_response(ImapConnection& conn) {
    // An empty result means the time-out passed. Here a reply is owed, so unlike in fill_and_parse
    // the silence breaks the connection.
    KC_CO_TRY(auto got, co_await fill_and_parse(conn, conn.limits.read_timeout));
    if (got) co_return std::move(*got);
    std::string why = fmt::format("{} did not answer within {}s", conn.host, seconds_text(conn.limits.read_timeout));
    conn.mark_broken(why);
    co_return CoreError::network(std::move(why));
}

namespace {

// Returns a Completion for NO and BAD as well as OK; only transport or parse failures become
// errors, and those leave in_flight raised.
asio::awaitable<Result<Completion>> await_tagged(ImapConnection& conn, std::string tag, UntaggedCollector kept) {
    while (true) {
        KC_CO_TRY(auto resp, co_await read_response(conn));
        if (auto* t = std::get_if<Tagged>(&resp)) {
            if (t->tag == tag) {
                lower_in_flight(conn);
                co_return completion_of(std::move(*t), std::move(kept).take());
            }
            KC_LOG_F(Level::Warn, kConnLogTarget, ({{"host", conn.host}}), "ignoring completion for unknown tag {}", t->tag);
            continue;
        }
        // A continuation request arriving at this point is offered like an untagged response and
        // does not end the wait.
        kept.offer(std::move(resp));
    }
}

}  // namespace

asio::awaitable<Result<Completion>> await_completion(ImapConnection& conn, std::string tag,
                                                     std::vector<ImapResponse> collected, KeepRule keep) {
    co_return co_await await_tagged(conn, std::move(tag), UntaggedCollector(keep, std::move(collected)));
}

asio::awaitable<Result<Completion>> run_command(ImapConnection& conn, ImapCommand command, KeepRule keep) {
    KC_CO_TRY(std::string tag, begin_command(conn));
    // The segments point into `command`, which stays untouched until the last write.
    auto wire = encode_command(command, tag, conn.literal_plus);
    if (!wire.ok()) {
        // Nothing went out: the tag is given back.
        lower_in_flight(conn);
        --conn.tag_counter;
        co_return std::move(wire).error();
    }
    KC_LOG_F(Level::Debug, kConnLogTarget, ({{"host", conn.host}}), "imap > {} {}", tag, echo_text(command.log_text));

    UntaggedCollector collected(keep);
    WireWriter out(conn);
    for (const WireSegment& seg : *wire) {
        out.text(seg.text);
        if (seg.await_continuation) {
            // The server answers only after it has seen the announced literal, so the staged text
            // must leave before the wait begins.
            KC_CO_TRY_VOID(co_await out.flush());
            bool go_ahead = false;
            while (!go_ahead) {
                KC_CO_TRY(auto resp, co_await read_response(conn));
                if (std::holds_alternative<Continuation>(resp)) {
                    go_ahead = true;
                } else if (auto* t = std::get_if<Tagged>(&resp); t && t->tag == tag) {
                    // The server refused the literal; the rest of the command is never sent.
                    lower_in_flight(conn);
                    co_return completion_of(std::move(*t), std::move(collected).take());
                } else {
                    // Untagged data may arrive ahead of the go-ahead. It belongs to this command's
                    // result, so it is offered to the same collector that await_tagged continues
                    // with.
                    collected.offer(std::move(resp));
                }
            }
        }
        // A small literal is only staged here and leaves with the text of the next segment or with
        // the final flush.
        KC_CO_TRY_VOID(co_await out.literal(seg.literal));
    }
    KC_CO_TRY_VOID(co_await out.flush());
    co_return co_await await_tagged(conn, std::move(tag), std::move(collected));
}

}  // namespace kavrin_core::imap
