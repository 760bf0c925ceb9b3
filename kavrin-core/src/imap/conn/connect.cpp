/*
 * Opens an IMAP connection up to the point where its capabilities are known; no login is sent.
 * imap_connect checks that the endpoint is allowed, connects, adds TLS at once or through
 * STARTTLS, and reads the greeting before any command goes out. Capabilities may come with the
 * greeting, otherwise they are requested. The helpers for server text keep error messages short
 * and on one line.
 */
#include "imap/conn/connect.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/async/strand.hpp"
#include "base/text.hpp"
#include "imap/conn/completion.hpp"
#include "imap/conn/execution.hpp"
#include "net/plain_rule.hpp"

namespace kavrin_core::imap {

namespace {

// Gives the protocol word for error texts; "?" is reached just for a value outside the enum.
std::string_view status_word(ResponseStatus s) {
    switch (s) {
        case ResponseStatus::Ok: return "OK";
        case ResponseStatus::No: return "NO";
        case ResponseStatus::Bad: return "BAD";
        case ResponseStatus::PreAuth: return "PREAUTH";
        case ResponseStatus::Bye: return "BYE";
    }
    return "?";
}

// Server text in an error message: valid UTF-8, no line breaks, bounded.
std::string printable(std::string_view bytes) {
    // The cut comes before the conversion, so a multi-byte character split at byte 200 is still
    // turned into valid UTF-8.
    std::string s = text::lossy_utf8(bytes.substr(0, 200));
    for (char& c : s)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return std::string(text::trim(s));
}

// Takes the plain connection over and returns a new, encrypted one. Every failure ends in an
// error; there is no fallback to continuing unencrypted.
asio::awaitable<Result<ImapConnection>> upgrade_with_starttls(ImapConnection conn, const ConnectOptions& options) {
    // The greeting may already have supplied the list; without one, the STARTTLS test below would
    // fail for lack of data.
    if (conn.capabilities.empty()) KC_CO_TRY_VOID(co_await request_capabilities(conn));
    if (!conn.has_capability("STARTTLS"))
        co_return CoreError::tls_unavailable(fmt::format("{} does not offer STARTTLS", conn.host));
    KC_CO_TRY(Completion done, co_await run_command(conn, command_from_str("STARTTLS"), keep_none));
    if (done.status != CompletionStatus::Ok)
        co_return CoreError::tls(fmt::format("STARTTLS refused: {}", response_text(done)));
    // Bytes behind the go-ahead were sent before TLS: nothing of them may be read as protected.
    if (!conn.read_buf.empty()) co_return CoreError::tls("unexpected data after STARTTLS");
    // The socket moves into the handshake. From here on, conn is used just for its host, limits
    // and tag counter.
    KC_CO_TRY(auto tls, co_await net::tls_handshake(conn.host, conn.stream.take_plain(), options.tls_timeout));
    ImapConnection secured = buffered_stream(ImapStream(std::move(tls)), conn.host, conn.limits);
    // Tags continue from the plain phase instead of starting over, so none is used twice on this
    // connection.
    secured.tag_counter = conn.tag_counter;
    // The list received before TLS is not carried over: it arrived unprotected, and servers may
    // offer different capabilities once encrypted.
    KC_CO_TRY_VOID(co_await request_capabilities(secured));
    co_return std::move(secured);
}

}  // namespace

// Variants that carry free server text pass it through printable; the others are named by kind
// alone. A new variant type lands in the last branch.
std::string describe_response(const ImapResponse& response) {
    return std::visit(
        [](const auto& r) -> std::string {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, UntaggedStatus>) {
                return fmt::format("untagged {} {}", status_word(r.status), printable(r.text.value_or("")));
            } else if constexpr (std::is_same_v<T, Tagged>) {
                return fmt::format("tagged {} {} {}", printable(r.tag), status_word(r.status),
                                   printable(r.text.value_or("")));
            } else if constexpr (std::is_same_v<T, Continuation>) {
                return fmt::format("continuation {}", printable(r.text.value_or("")));
            } else if constexpr (std::is_same_v<T, Raw>) {
                return fmt::format("unparsed {}", printable(r.bytes));
            } else if constexpr (std::is_same_v<T, Capabilities>) {
                return "untagged CAPABILITY";
            } else if constexpr (std::is_same_v<T, Expunge>) {
                return "untagged EXPUNGE";
            } else if constexpr (std::is_same_v<T, Fetch>) {
                return "untagged FETCH";
            } else if constexpr (std::is_same_v<T, MailboxData>) {
                return "untagged mailbox data";
            } else if constexpr (std::is_same_v<T, Vanished>) {
                return "untagged VANISHED";
            } else {
                return "untagged extension data";
            }
        },
        response);
}

// Succeeds on OK and PREAUTH. BYE and a missing greeting are network errors, anything else is a
// protocol error.
asio::awaitable<Status> read_greeting(ImapConnection& conn, std::chrono::milliseconds limit) {
    // One limit for the whole greeting: a server that trickles bytes must not hold the set-up open.
    asio::steady_timer deadline(co_await asio::this_coro::executor, limit);
    // as_tuple delivers the timer's error code as a value, so a cancelled wait does not throw.
    auto raced = co_await async::first_of(fill_and_parse(conn, limit),
                                          deadline.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    std::optional<ImapResponse> got;
    // Index 0 means the read finished first. If the timer wins, got stays empty and the "no
    // greeting" error below is returned.
    if (raced.index() == 0) {
        KC_CO_TRY(auto read, std::move(std::get<0>(raced)));
        got = std::move(read);
    }
    if (!got) co_return CoreError::network(fmt::format("no greeting from {} (does the port expect TLS?)", conn.host));
    if (const auto* s = std::get_if<UntaggedStatus>(&*got)) {
        if (s->status == ResponseStatus::Ok || s->status == ResponseStatus::PreAuth) {
            // Capabilities sent along with the greeting are stored here, which spares imap_connect
            // the extra request.
            if (s->code && s->code->kind == ResponseCode::Kind::Capabilities)
                set_capabilities(conn, capabilities_from_response(s->code->capabilities));
            co_return Status{};
        }
        if (s->status == ResponseStatus::Bye)
            co_return CoreError::network(fmt::format("server refused the connection: {}", s->text.value_or("")));
    }
    co_return CoreError::protocol(fmt::format("unexpected greeting: {}", describe_response(*got)));
}

// Keeps what request_capabilities looks at; other untagged responses during the command are
// dropped.
Keep keep_capabilities(const ImapResponse& r) {
    return {std::holds_alternative<Capabilities>(r) ? Keep::How::Each : Keep::How::Drop};
}

asio::awaitable<Status> request_capabilities(ImapConnection& conn) {
    KC_CO_TRY(Completion reply, co_await run_command(conn, command_from_str("CAPABILITY"), keep_capabilities));
    // A NO or BAD returns here, before set_capabilities is called, so a failed request leaves the
    // known list as it was.
    KC_CO_TRY(Completion done, command_failed_error(std::move(reply), "CAPABILITY"));
    // A server may split its answer over several CAPABILITY responses, so all are gathered before
    // the list is set once.
    std::vector<std::string> caps;
    for (const auto& r : done.untagged) {
        if (const auto* c = std::get_if<Capabilities>(&r)) {
            auto more = capabilities_from_response(c->capabilities);
            caps.insert(caps.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        }
    }
    set_capabilities(conn, std::move(caps));
    co_return Status{};
}

asio::awaitable<Result<ImapConnection>> imap_connect(Endpoint endpoint, ConnectOptions options) {
    // Runs before any socket is opened, so a refused endpoint causes no network traffic.
    KC_CO_TRY_VOID(net::check_plain_allowed(endpoint));
    KC_CO_TRY(net::TcpStream tcp, co_await net::tcp_connect(endpoint.host, endpoint.port, options.connect_timeout));
    // Optional because the connection is built in one of two branches, from different stream
    // types.
    std::optional<ImapConnection> conn;
    if (endpoint.security == Security::Tls) {
        // With direct TLS the handshake precedes the greeting, so the greeting is already
        // encrypted.
        KC_CO_TRY(auto tls, co_await net::tls_handshake(endpoint.host, std::move(tcp), options.tls_timeout));
        conn.emplace(buffered_stream(ImapStream(std::move(tls)), endpoint.host, options.limits));
    } else {
        // Plain and STARTTLS endpoints both start here; the upgrade follows once the greeting has
        // been read.
        conn.emplace(buffered_stream(ImapStream(std::move(tcp)), endpoint.host, options.limits));
    }
    KC_CO_TRY_VOID(co_await read_greeting(*conn, options.greeting_timeout));
    // The upgrade asks for capabilities itself, after the handshake, so the check below is not
    // needed on this path.
    if (endpoint.security == Security::StartTls) co_return co_await upgrade_with_starttls(std::move(*conn), options);
    if (conn->capabilities.empty()) KC_CO_TRY_VOID(co_await request_capabilities(*conn));
    co_return std::move(*conn);
}

}  // namespace kavrin_core::imap
