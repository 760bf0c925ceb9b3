/*
 * Drives one SMTP session over a plain or TLS stream, from name resolution to close, as coroutines
 * whose reads and writes each race a timer. Ordinary commands go through exchange, which sends a
 * line with write_bytes and takes the answer from read_reply; AUTH and the message body use those
 * two directly to control what is logged. A failed read or write marks the connection broken,
 * after which write_bytes refuses to send and smtp_quit skips QUIT. EHLO stores the extensions
 * that STARTTLS and AUTH consult, so it must come before them and is repeated after the handshake.
 */
#include "smtp/connection.hpp"

#include <unistd.h>

#include <array>
#include <span>
#include <vector>

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "base/async/strand.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "net/tls_config.hpp"
#include "smtp/auth.hpp"
#include "smtp/data.hpp"

namespace kavrin_core::smtp {

namespace {

using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;
using async::use_tuple;
using ResolveChannel = asio::experimental::concurrent_channel<void(asio::error_code, tcp::resolver::results_type)>;
constexpr std::size_t kWriteChunk = 64 * 1024;

// Outcome of one raced operation. When timed_out or cancelled is set, ec and n keep their
// defaults, so a caller must test both flags as well as ec before it counts the operation as done.
struct Io {
    bool timed_out = false;
    bool cancelled = false;
    asio::error_code ec;
    std::size_t n = 0;
};

// Runs op against a timer and reports which finished first. The operation must complete with a
// tuple that starts with an error code.
template <class Op>
asio::awaitable<Io> race(Op op, std::chrono::milliseconds limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto raced = co_await async::first_of(std::move(op), timer.async_wait(use_tuple));
    Io out;
    if (raced.index() == 1) {
        // A timer that ends with an error was cancelled, not expired.
        if (std::get<0>(std::get<1>(raced))) out.cancelled = true;
        else out.timed_out = true;
        co_return out;
    }
    auto& done = std::get<0>(raced);
    out.ec = std::get<0>(done);
    // Reads and writes also deliver a byte count, while a connect delivers only the error code and
    // leaves n at 0.
    if constexpr (std::tuple_size_v<std::decay_t<decltype(done)>> > 1) out.n = std::get<1>(done);
    co_return out;
}

// Address literals lose their brackets for resolving and for TLS: "[::1]" becomes "::1". A bare
// "[]" stays as it is, since nothing would be left.
std::string unbracketed(std::string_view host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') return std::string(host.substr(1, host.size() - 2));
    return std::string(host);
}

bool tls_name_ok(const std::string& host) { return net::is_ip_literal(host) || net::is_valid_dns_name(host); }

ClientError connection_error(std::string cause, bool timed_out = false) {
    return ClientError{ClientErrorKind::Connection, std::nullopt, std::move(cause), timed_out};
}

// Turns a failed read or write into an error. The flags are looked at before ec, because ec holds
// no error after a timeout or a cancellation.
ClientError io_failure(SmtpConnection& c, const Io& io, bool reading) {
    // After a partial read or write the place in the dialogue is unknown, so no further command
    // may follow on this connection.
    c.broken = true;
    if (io.timed_out)
        return ClientError{ClientErrorKind::Network, std::nullopt,
                           reading ? "timed out waiting for the server" : "timed out sending to the server", true};
    if (io.cancelled) return ClientError{ClientErrorKind::Network, std::nullopt, "the operation was cancelled"};
    if (reading && net::is_end_of_stream(io.ec)) return c.reader.end_of_stream();
    return ClientError{ClientErrorKind::Network, std::nullopt, io.ec.message()};
}

void log_sent(std::string_view line) { KC_LOG(Level::Debug, kLogTarget, "smtp > {}", text::lossy_utf8(line)); }

void log_reply(const Reply& r) { KC_LOG(Level::Debug, kLogTarget, "smtp < {} {}", r.code, r.text()); }

// Completes as soon as some bytes arrive, so the limit bounds one wait and not a whole reply.
asio::awaitable<Io> read_some(SmtpStream& s, std::span<char> room, std::chrono::milliseconds limit) {
    const auto buf = asio::buffer(room.data(), room.size());
    if (auto* tls = s.tls()) co_return co_await race(tls->async_read_some(buf, use_tuple), limit);
    co_return co_await race(s.plain()->async_read_some(buf, use_tuple), limit);
}

// async_write ends without an error only when the whole chunk is written, which lets write_bytes
// advance by the chunk size without looking at n.
asio::awaitable<Io> write_chunk(SmtpStream& s, std::string_view bytes, std::chrono::milliseconds limit) {
    const auto buf = asio::buffer(bytes.data(), bytes.size());
    if (auto* tls = s.tls()) co_return co_await race(asio::async_write(*tls, buf, use_tuple), limit);
    co_return co_await race(asio::async_write(*s.plain(), buf, use_tuple), limit);
}

ClientError shut_down() { return ClientError{ClientErrorKind::TransportShutdown, std::nullopt, {}}; }

// Sends the bytes in pieces of at most 64 KiB, each with its own time limit, so a long message may
// take longer than one limit as long as it keeps moving. For example, 150,000 bytes go out as
// 65,536, 65,536 and 18,928. The caller keeps the bytes alive until this completes.
asio::awaitable<ClientStatus> write_bytes(SmtpConnection& c, std::string_view bytes) {
    if (c.closed || c.broken) co_return shut_down();
    while (!bytes.empty()) {
        const std::string_view chunk = bytes.substr(0, kWriteChunk);
        const Io io = co_await write_chunk(c.stream, chunk, c.options.timeouts.write);
        if (io.timed_out || io.cancelled || io.ec) co_return io_failure(c, io, false);
        bytes.remove_prefix(chunk.size());
    }
    co_return ClientStatus{};
}

// The next reply, negative ones included.
asio::awaitable<ClientResult<Reply>> read_reply(SmtpConnection& c, std::chrono::milliseconds limit, bool quiet) {
    if (c.closed) co_return shut_down();
    std::array<char, 8192> buf{};
    while (true) {
        // The reader is asked before the socket, because one read can bring more than one reply
        // and the rest would otherwise wait for data that never comes.
        auto got = c.reader.next();
        if (!got) {
            c.broken = true;
            co_return std::move(got).error();
        }
        if (*got) {
            if (!quiet) log_reply(**got);
            co_return std::move(**got);
        }
        // Checked only after the reader, so a reply that is already buffered still comes out of a
        // broken connection; just the wait for more bytes is refused.
        if (c.broken) co_return shut_down();
        const Io io = co_await read_some(c.stream, std::span<char>(buf), limit);
        if (io.timed_out || io.cancelled || io.ec) co_return io_failure(c, io, true);
        c.reader.feed(std::string_view(buf.data(), io.n));
    }
}

// Every class other than 4 becomes Permanent, which also covers an unexpected greeting such as a
// 3xx in smtp_open.
ClientError negative(const Reply& r) {
    return ClientError{r.klass() == 4 ? ClientErrorKind::Transient : ClientErrorKind::Permanent, r.code, r.text()};
}

asio::awaitable<ClientResult<Reply>> exchange(SmtpConnection& c, std::string_view line,
                                              std::chrono::milliseconds reply_limit) {
    // The explicit length 3 keeps the NUL in the searched set. A break inside the line would reach
    // the server as a second command and put the replies out of step; here nothing has been sent
    // yet, so the connection stays usable.
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        co_return client_error("a command line holds a line break");
    log_sent(line);
    std::string wire(line);
    wire += "\r\n";
    KC_CO_TRY_VOID(co_await write_bytes(c, wire));
    KC_CO_TRY(Reply reply, co_await read_reply(c, reply_limit, false));
    // 2xx and 3xx both pass; callers that need one of them check it themselves, as EHLO does for 2
    // and DATA for 3.
    if (reply.klass() == 4 || reply.klass() == 5) co_return negative(reply);
    co_return reply;
}

// Tries the addresses in the resolver's order and returns the first that connects, or else the
// error of the last one. The limit starts anew for the resolution and for each address: with 60 s
// and three silent addresses the call can take 240 s.
asio::awaitable<ClientResult<net::TcpStream>> connect_any(std::string host, std::uint16_t port,
                                                          std::chrono::milliseconds limit) {
    auto ex = co_await asio::this_coro::executor;
    std::vector<tcp::endpoint> addresses;
    if (net::is_ip_literal(host)) {
        addresses.emplace_back(asio::ip::make_address(host), port);
    } else {
        // The resolver cannot be cancelled: it reports into a channel, and only the wait races the limit.
        auto channel = std::make_shared<ResolveChannel>(ex, 1);
        auto resolver = std::make_shared<tcp::resolver>(ex);
        resolver->async_resolve(host, std::to_string(port), tcp::resolver::numeric_service,
                                [channel, resolver](asio::error_code ec, tcp::resolver::results_type results) {
                                    // The handler owns the channel and the resolver, so an answer
                                    // that arrives after the timeout still finds both alive. The
                                    // channel has room for one result, so the send does not depend
                                    // on a waiting receiver.
                                    channel->try_send(ec, std::move(results));
                                });
        asio::steady_timer deadline(ex, limit);
        auto raced = co_await async::first_of(channel->async_receive(use_tuple), deadline.async_wait(use_tuple));
        if (raced.index() == 1) co_return connection_error("connection timed out", true);
        auto& resolved = std::get<0>(raced);
        if (std::get<0>(resolved)) co_return connection_error(std::get<0>(resolved).message());
        for (const auto& entry : std::get<1>(resolved)) addresses.push_back(entry.endpoint());
    }
    if (addresses.empty()) co_return connection_error("could not resolve to any supported address");
    ClientError last = connection_error("could not resolve to any supported address");
    for (const auto& address : addresses) {
        // The socket starts unopened, and async_connect opens it for the protocol of this address,
        // IPv4 or IPv6.
        tcp::socket sock(ex);
        const Io io = co_await race(sock.async_connect(address, use_tuple), limit);
        if (!io.timed_out && !io.cancelled && !io.ec) {
            asio::error_code ignored;
            // Short command lines should leave at once instead of being held back to be merged.
            // The connection works without the option, so a failure to set it is ignored.
            sock.set_option(tcp::no_delay(true), ignored);
            co_return std::move(sock);
        }
        asio::error_code ignored;
        sock.close(ignored);
        // Cancellation ends the whole attempt, while a timeout or a refusal moves on to the next
        // address.
        if (io.cancelled) co_return connection_error("the operation was cancelled");
        last = io.timed_out ? connection_error("connection timed out", true) : connection_error(io.ec.message());
    }
    co_return last;
}

}  // namespace

// Needs a plain stream: std::get throws on a TLS one. The socket left behind is moved-from, so the
// caller must put in a new stream or mark the connection closed.
net::TcpStream SmtpStream::take_plain() { return std::move(std::get<0>(s_)); }

// Shuts the TCP socket down directly, under TLS as well, so no TLS closing message is exchanged
// and nothing waits for the peer. Errors are dropped because the socket is given up either way.
void SmtpStream::close() noexcept {
    asio::error_code ignored;
    if (auto* p = plain()) {
        p->shutdown(tcp::socket::shutdown_both, ignored);
        p->close(ignored);
    } else if (auto* t = tls()) {
        t->next_layer().shutdown(tcp::socket::shutdown_both, ignored);
        t->next_layer().close(ignored);
    }
}

std::string client_name() {
    std::array<char, 256> buf{};
    // The last byte of the zeroed buffer is kept out of reach, so the name is terminated even if a
    // long one is cut.
    if (::gethostname(buf.data(), buf.size() - 1) != 0) return "[127.0.0.1]";
    const std::string name(buf.data());
    // Whatever the name holds goes onto the EHLO line: it must be a plain DNS name.
    if (!text::is_valid_utf8(name) || !net::is_valid_dns_name(name)) return "[127.0.0.1]";
    return name;
}

std::string client_name(const ClientOptions& o) { return o.client_name ? *o.client_name : client_name(); }

TlsConfig fresh_tls_config(const ClientOptions& o) { return o.tls_config ? o.tls_config() : net::build_tls_client_config(); }

asio::awaitable<ClientResult<SmtpConnection>> smtp_open(std::string host, std::uint16_t port, bool implicit_tls,
                                                        TlsConfig tls_config, ClientOptions options) {
    const std::string address = unbracketed(host);
    // Checked before connecting, so a name that TLS could not use costs no connection.
    if (implicit_tls && !tls_name_ok(address)) co_return connection_error("domain isn't a valid DNS name");
    KC_CO_TRY(net::TcpStream tcp, co_await connect_any(address, port, options.timeouts.connect));
    std::optional<SmtpStream> stream;
    if (implicit_tls) {
        auto tls = co_await net::tls_handshake(address, std::move(tcp), options.timeouts.tls_handshake, tls_config);
        if (!tls) co_return connection_error(std::move(tls).error().text);
        stream.emplace(std::move(tls).value());
    } else {
        stream.emplace(std::move(tcp));
    }
    SmtpConnection c(std::move(host), std::move(*stream), std::move(options));
    auto greeting = co_await read_reply(c, c.options.timeouts.read, false);
    // Failures of the greeting and of EHLO are collected here so that both leave through
    // smtp_quit, which sends QUIT if the connection still works and closes it in any case.
    std::optional<ClientError> failed;
    if (!greeting) failed = std::move(greeting).error();
    else if (greeting->klass() != 2) failed = negative(*greeting);
    if (!failed) {
        auto ehlo = co_await smtp_ehlo(c);
        if (!ehlo) failed = std::move(ehlo).error();
    }
    if (failed) {
        co_await smtp_quit(c);
        co_return std::move(*failed);
    }
    co_return std::move(c);
}

asio::awaitable<ClientResult<Reply>> smtp_ehlo(SmtpConnection& c) {
    KC_CO_TRY(Reply reply, co_await exchange(c, "EHLO " + client_name(c.options), c.options.timeouts.read));
    if (reply.klass() != 2) co_return response_error("invalid EHLO reply");
    KC_CO_TRY(Extensions ext, parse_ehlo(reply));
    // Stored only once the reply has parsed, so a failed EHLO leaves the earlier extensions in
    // place.
    c.extensions = std::move(ext);
    c.last_ehlo = reply;
    co_return reply;
}

asio::awaitable<ClientStatus> smtp_starttls(SmtpConnection& c, TlsConfig tls_config) {
    if (!c.extensions.starttls) co_return client_error("STARTTLS is not supported on this server");
    const std::string address = unbracketed(c.host);
    if (!tls_name_ok(address)) co_return connection_error("domain isn't a valid DNS name");
    KC_CO_TRY(Reply go_ahead, co_await exchange(c, "STARTTLS", c.options.timeouts.read));
    if (go_ahead.klass() != 2) co_return response_error("invalid STARTTLS reply");
    // Bytes behind the go-ahead were sent before TLS: nothing of them may be read as protected.
    if (c.reader.buffered() != 0) {
        c.broken = true;
        co_return client_error("unexpected data from the server before the TLS handshake");
    }
    c.broken = true;  // until the handshake is through
    auto tls = co_await net::tls_handshake(address, c.stream.take_plain(), c.options.timeouts.tls_handshake, tls_config);
    if (!tls) {
        // The socket went into the handshake and no longer belongs to the stream, so the
        // connection counts as closed and smtp_abort leaves the stream alone.
        c.closed = true;
        co_return connection_error(std::move(tls).error().text);
    }
    c.stream = SmtpStream(std::move(tls).value());
    // A new reader carries over no parsing state from the unencrypted part of the session.
    c.reader = ReplyReader(c.options.limits);
    c.broken = false;
    // What the server offered before TLS no longer counts; many servers offer AUTH only once the
    // connection is encrypted.
    KC_CO_TRY_VOID(co_await smtp_ehlo(c));
    co_return ClientStatus{};
}

asio::awaitable<ClientStatus> smtp_authenticate(SmtpConnection& c, std::string user, std::string password) {
    const auto mechanism = choose_mechanism(c.extensions);
    if (!mechanism) co_return client_error("No compatible authentication mechanism was found");
    AuthExchange auth(*mechanism, std::move(user), std::move(password));
    // The AUTH line, the challenges and every continuation stay out of the log; only the outcome shows.
    std::string line = auth.first_line() + "\r\n";
    // PLAIN normally takes one round; LOGIN takes three: the AUTH line, the user and the password.
    // AuthExchange limits the challenges, so the loop ends even if the server keeps asking. A
    // refusal returns an error without marking the connection broken, so QUIT can still be sent.
    while (true) {
        KC_CO_TRY_VOID(co_await write_bytes(c, line));
        KC_CO_TRY(Reply reply, co_await read_reply(c, c.options.timeouts.read, true));
        KC_CO_TRY(std::optional<std::string> next, auth.on_reply(reply));
        if (!next) {
            log_reply(reply);
            co_return ClientStatus{};
        }
        line = std::move(*next) + "\r\n";
    }
}

// The line is taken by value so that it lives in this coroutine while exchange works on a view of
// it.
asio::awaitable<ClientResult<Reply>> smtp_command(SmtpConnection& c, std::string line) {
    co_return co_await exchange(c, line, c.options.timeouts.read);
}

asio::awaitable<ClientResult<Reply>> smtp_data(SmtpConnection& c, std::string_view message) {
    KC_CO_TRY(Reply go_ahead, co_await exchange(c, "DATA", c.options.timeouts.read));
    // The message may follow only a 3xx reply; after anything else none of it is sent.
    if (go_ahead.klass() != 3) co_return response_error("invalid DATA reply");
    KC_LOG(Level::Debug, kLogTarget, "smtp > ({} bytes of message)", message.size());
    DataWriter writer(message);
    // The writer takes up to 64 KiB of message per chunk, but doubled dots and the ending can make
    // the output longer, and write_bytes then splits it again.
    std::string chunk;
    while (writer.next(chunk, kWriteChunk)) KC_CO_TRY_VOID(co_await write_bytes(c, chunk));
    // The server may process the whole message before it answers, hence the separate, longer
    // limit.
    KC_CO_TRY(Reply reply, co_await read_reply(c, c.options.timeouts.final_reply, false));
    if (reply.klass() == 4 || reply.klass() == 5) co_return negative(reply);
    co_return reply;
}

asio::awaitable<void> smtp_quit(SmtpConnection& c) {
    if (!c.closed && !c.broken) {
        log_sent("QUIT");
        // g++ 12 mishandles a co_await inside a condition: each one gets its own statement.
        ClientStatus wrote = co_await write_bytes(c, "QUIT\r\n");
        // A reply is awaited only if QUIT went out; whatever comes back, the connection is closed
        // below.
        if (wrote.ok()) {
            ClientResult<Reply> ignored = co_await read_reply(c, c.options.timeouts.read, false);
            (void)ignored;
        }
    }
    smtp_abort(c);
}

// Can be called repeatedly: the stream is closed once, and the flag makes later reads and writes
// return the shutdown error.
void smtp_abort(SmtpConnection& c) noexcept {
    if (!c.closed) c.stream.close();
    c.closed = true;
}

}  // namespace kavrin_core::smtp
