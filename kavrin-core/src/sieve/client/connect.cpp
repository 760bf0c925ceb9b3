/*
 * Each network step here races its work against a timer through first_of, where index 0 means the
 * work finished and index 1 that the time ran out. sieve_connect runs the steps in a fixed order
 * on one SieveSession, and each step leaves its result in that session's capabilities for the
 * next. A step that loses its place in the reply stream marks the session unusable. An error ends
 * sieve_connect at once, and its local session goes with it.
 */
#include "sieve/client/connect.hpp"

#include <algorithm>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/async/strand.hpp"
#include "base/base64.hpp"
#include "base/text.hpp"
#include "net/plain_rule.hpp"

namespace kavrin_core::sieve {

namespace {

using namespace asio::experimental::awaitable_operators;
using async::use_tuple;

// Splits at Unicode whitespace and folds ASCII case, so that callers can compare with plain
// equality. A run of blanks gives no empty entry: " fileinto  Include" in lower case becomes
// "fileinto" and "include".
std::vector<std::string> words(std::string_view value, bool upper) {
    std::vector<std::string> out;
    std::string word;
    std::size_t pos = 0;
    while (pos < value.size()) {
        const std::size_t start = pos;
        const char32_t c = text::next_scalar(value, pos);
        if (text::is_unicode_whitespace(c)) {
            if (!word.empty()) out.push_back(std::exchange(word, {}));
            continue;
        }
        // The original bytes of the scalar are copied, from start to where next_scalar left pos,
        // so nothing is re-encoded.
        word.append(value.substr(start, pos - start));
    }
    if (!word.empty()) out.push_back(std::move(word));
    for (auto& w : out) w = upper ? text::ascii_uppercase(w) : text::ascii_lowercase(w);
    return out;
}

// Sends both commands in one write and reads until the NOOP reply, known by its TAG code. A server
// that also sends its list unasked may produce an extra OK; the last reply with data lines wins,
// and after TAG no reply is left over to be taken for the answer to a later command.
asio::awaitable<Status> capability_exchange(SieveSession& s) {
    const auto broken = [&](CoreError e) {
        s.unusable = true;
        return e;
    };
    Status written = co_await sieve_socket_write(s, "CAPABILITY\r\nNOOP \"pelora-sync\"\r\n");
    if (!written) co_return broken(std::move(written).error());
    std::optional<SieveCapabilities> listed;
    for (;;) {
        auto r = co_await sieve_read_response(s);
        if (!r) co_return broken(std::move(r).error());
        if (r->status == SieveStatus::Ok) {
            if (r->code == "TAG") break;
            if (!r->lines.empty()) listed = parse_sieve_capabilities(r->lines);
            continue;
        }
        if (r->status == SieveStatus::Bye)
            co_return broken(CoreError::network(fmt::format("server closed the session: {}", text::shorten_text(r->text, "BYE"))));
        // After a NO, the reply to the other command may still be on its way, so the session
        // cannot be used further.
        co_return broken(sieve_reply_error(s, *r));
    }
    // The TAG reply was read, so the stream is still in step and the session is not marked
    // unusable here.
    if (!listed) co_return CoreError::protocol("the server did not send its capabilities");
    s.capabilities = std::move(*listed);
    co_return Status{};
}

// Takes the session by value: on success a new one replaces it, on failure it is destroyed along
// with its socket.
asio::awaitable<Result<SieveSession>> upgrade(SieveSession s) {
    if (!s.capabilities.starttls)
        co_return CoreError::tls_unavailable(fmt::format(
            "{} does not offer STARTTLS; the password is not sent over an unencrypted connection", s.host));
    auto go_ahead = co_await sieve_simple_command(s, "STARTTLS\r\n");
    if (!go_ahead) {
        // sieve_reply_error gives a plain NO the kind Protocol; it is turned into a TLS error
        // here. Network failures keep their own kind.
        if (go_ahead.error().kind == ErrorKind::Protocol)
            co_return CoreError::tls(fmt::format("the server refused STARTTLS: {}", go_ahead.error().text));
        co_return std::move(go_ahead).error();
    }
    // Bytes behind the go-ahead came before TLS: none of them may pass as protected.
    if (!s.input.empty()) co_return CoreError::tls("unexpected data from the server before the TLS handshake");
    // The socket moves out of s, so from here on s serves only for its host and timeouts.
    KC_CO_TRY(auto tls, co_await sieve_tls_handshake(s.stream.take_plain(), s.host, s.timeouts.tls));
    // A new session starts with its own input, reader and capabilities, which is how everything
    // read in plain text is left behind.
    SieveSession secured = sieve_buffered_stream(SieveStream(std::move(tls)), s.host, s.timeouts);

    // The server is expected to send its capabilities unasked after the handshake; this timer
    // bounds how long that is awaited.
    asio::steady_timer wait(co_await asio::this_coro::executor, s.timeouts.capability_wait);
    auto raced = co_await async::first_of(sieve_read_response(secured), wait.async_wait(use_tuple));
    if (raced.index() == 0) {
        KC_CO_TRY(SieveResponse r, std::move(std::get<0>(raced)));
        if (r.status != SieveStatus::Ok)
            co_return CoreError::protocol(fmt::format("unexpected reply after STARTTLS: {}", text::shorten_text(r.text, "NO")));
        secured.capabilities = parse_sieve_capabilities(r.lines);
        co_return std::move(secured);
    }
    // total_bytes counts all that arrived on the new session. If it is not zero, part of a
    // response came before the timer, and a CAPABILITY sent now would have its reply mixed up with
    // the rest.
    if (secured.input.total_bytes() != 0 || !secured.input.empty()) {
        secured.unusable = true;
        co_return CoreError::network(fmt::format("{} stopped in the middle of its capability list", secured.host));
    }
    // A silent server: ask.
    secured.reader.reset();
    KC_CO_TRY_VOID(co_await sieve_read_capabilities(secured));
    co_return std::move(secured);
}

asio::awaitable<Status> login(SieveSession& s, const std::string& user, std::string& password) {
    const auto& sasl = s.capabilities.sasl;
    // An empty SASL list does not stop the login; PLAIN is then tried anyway. The list was folded
    // to upper case, so an exact match is enough.
    if (!sasl.empty() && std::find(sasl.begin(), sasl.end(), "PLAIN") == sasl.end())
        co_return CoreError::protocol("the server does not offer PLAIN authentication");
    // NUL separates the fields of the PLAIN message, so one inside the name or password would
    // shift the field boundaries.
    if (user.find('\0') != std::string::npos || password.find('\0') != std::string::npos)
        co_return CoreError::auth("the email address or password contains an invalid character");
    std::string plain;
    // Reserves the exact size, two NULs included, so that appending never reallocates and leaves a
    // stray copy of the password in freed memory.
    plain.reserve(user.size() + password.size() + 2);
    plain += '\0';
    plain += user;
    plain += '\0';
    plain += password;
    std::string line = "AUTHENTICATE \"PLAIN\" \"";
    base64_encode_append(line, plain);
    wipe(plain);
    line += "\"\r\n";
    // The line holds the encoded password; it is moved in because the command code wipes it once
    // written.
    KC_CO_TRY(SieveResponse r, co_await sieve_command_timed(s, std::move(line)));
    switch (r.status) {
        case SieveStatus::Ok:
            // No Sieve extensions are known yet, so the server is asked again now that the login
            // has succeeded.
            if (s.capabilities.sieve.empty()) KC_CO_TRY_VOID(co_await sieve_read_capabilities(s));
            co_return Status{};
        case SieveStatus::No:
            // Kept apart from a rejected password, so the caller sees a TLS error and not an
            // authentication one.
            if (r.code == "ENCRYPT-NEEDED")
                co_return CoreError::tls(text::shorten_text(r.text, "the server requires an encrypted connection"));
            co_return CoreError::auth(text::shorten_text(r.text, "authentication failed"));
        case SieveStatus::Bye: break;
    }
    co_return CoreError::network(fmt::format("{}: {}", s.host, text::shorten_text(r.text, "the server ended the session")));
}

}  // namespace

// For example " +2000 " gives 2000, while "+", "++1", "0" and "70000" all give the default.
std::uint16_t sieve_port_from_setting(std::optional<std::string_view> setting) {
    if (!setting || !text::is_valid_utf8(*setting)) return kDefaultSievePort;
    std::string_view t = text::trim(*setting);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return kDefaultSievePort;
    std::uint32_t value = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return kDefaultSievePort;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after every digit, so value is at most 65535 before the next multiplication and
        // cannot overflow 32 bits, however long the text is.
        if (value > 65535) return kDefaultSievePort;
    }
    return value == 0 ? kDefaultSievePort : static_cast<std::uint16_t>(value);
}

// The result never has Security::Tls: an IMAP endpoint with TLS from the first byte also becomes
// StartTls here.
Endpoint sieve_endpoint(const Endpoint& imap, std::optional<std::string_view> port_setting) {
    return Endpoint{imap.host, sieve_port_from_setting(port_setting),
                    imap.security == Security::Plain ? Security::Plain : Security::StartTls};
}

// Unknown names are ignored and a repeated name replaces the earlier value. A missing value, or
// one that is not a string, counts as empty.
SieveCapabilities parse_sieve_capabilities(const std::vector<SieveLine>& lines) {
    SieveCapabilities caps;
    for (const auto& line : lines) {
        if (line.empty() || line.front().kind != SieveItem::Kind::String) continue;
        const std::string name = text::ascii_uppercase(line.front().text);
        const std::string_view value =
            line.size() > 1 && line[1].kind == SieveItem::Kind::String ? std::string_view(line[1].text) : "";
        if (name == "STARTTLS") caps.starttls = true;
        else if (name == "SIEVE") caps.sieve = words(value, false);
        else if (name == "SASL") caps.sasl = words(value, true);
    }
    return caps;
}

// Relies on parse_sieve_capabilities having put the extension names in lower case.
bool has_sieve_include(const SieveCapabilities& caps) {
    return std::find(caps.sieve.begin(), caps.sieve.end(), "include") != caps.sieve.end();
}

asio::awaitable<Status> sieve_open_greeting(SieveSession& s) {
    asio::steady_timer deadline(co_await asio::this_coro::executor, s.timeouts.greeting);
    auto raced = co_await async::first_of(sieve_read_response(s), deadline.async_wait(use_tuple));
    // The message hints at TLS because a port that expects a TLS handshake first sends nothing to
    // a plain client.
    if (raced.index() == 1) {
        s.unusable = true;
        co_return CoreError::network(fmt::format("no greeting from {} (does the port expect TLS?)", s.host));
    }
    KC_CO_TRY(SieveResponse r, std::move(std::get<0>(raced)));
    switch (r.status) {
        case SieveStatus::Ok: s.capabilities = parse_sieve_capabilities(r.lines); co_return Status{};
        case SieveStatus::Bye:
            co_return CoreError::network(fmt::format("server refused the connection: {}", text::shorten_text(r.text, "BYE")));
        case SieveStatus::No: break;
    }
    co_return CoreError::protocol(fmt::format("unexpected greeting: {}", text::shorten_text(r.text, "NO")));
}

asio::awaitable<Result<std::unique_ptr<net::TlsStream>>> sieve_tls_handshake(net::TcpStream tcp, std::string host,
                                                                           std::chrono::milliseconds limit) {
    co_return co_await net::tls_handshake(std::move(host), std::move(tcp), limit);
}

// One deadline covers the whole exchange, not each reply. On a timeout replies may still arrive,
// so the session becomes unusable.
asio::awaitable<Status> sieve_read_capabilities(SieveSession& s) {
    asio::steady_timer deadline(co_await asio::this_coro::executor, s.timeouts.capabilities);
    auto raced = co_await async::first_of(capability_exchange(s), deadline.async_wait(use_tuple));
    if (raced.index() == 1) {
        s.unusable = true;
        co_return CoreError::network(sieve_timeout_text(s.host, s.timeouts.capabilities));
    }
    co_return std::move(std::get<0>(raced));
}

asio::awaitable<Result<SieveSession>> sieve_connect(Endpoint endpoint, std::string user, std::string password,
                                                    SieveTimeouts timeouts) {
    // Clears the password on every way out of the coroutine, early error returns included.
    struct Wiped {
        std::string& s;
        ~Wiped() { wipe(s); }
    } wiped{password};
    // Runs before the connection is opened, so a refused plain endpoint causes no network traffic.
    KC_CO_TRY_VOID(net::check_plain_allowed(endpoint));
    KC_CO_TRY(net::TcpStream tcp, co_await net::tcp_connect(endpoint.host, endpoint.port, timeouts.connect));
    std::optional<SieveSession> s;
    if (endpoint.security == Security::Tls) {
        KC_CO_TRY(auto tls, co_await sieve_tls_handshake(std::move(tcp), endpoint.host, timeouts.tls));
        s.emplace(sieve_buffered_stream(SieveStream(std::move(tls)), endpoint.host, timeouts));
    } else {
        s.emplace(sieve_buffered_stream(SieveStream(std::move(tcp)), endpoint.host, timeouts));
    }
    KC_CO_TRY_VOID(co_await sieve_open_greeting(*s));
    if (endpoint.security == Security::StartTls) {
        KC_CO_TRY(SieveSession secured, co_await upgrade(std::move(*s)));
        s.emplace(std::move(secured));
    }
    // Comes last, so after an upgrade it uses the capabilities received over TLS.
    KC_CO_TRY_VOID(co_await login(*s, user, password));
    co_return std::move(*s);
}

}  // namespace kavrin_core::sieve
