#pragma once
// One ManageSieve connection and the byte layer on it: writing command lines, reading one response
// through the sans-I/O reader, one command under its deadline, NO and BYE as errors.
//
//   SieveSession s = sieve_buffered_stream(SieveStream(std::move(tcp)), host, timeouts);
//   Result<SieveResponse> r = co_await sieve_command_timed(s, "LISTSCRIPTS\r\n");  // any status
//   Result<SieveResponse> ok = co_await sieve_simple_command(s, "...\r\n");       // OK only
// A session belongs to one task, one command at a time, and every coroutine here that races a
// timer must run on a strand. After a deadline, a transport failure or a BYE the session is
// unusable: it refuses every further command and sieve_logout only closes the socket.
// Nothing here writes a log line: command lines carry passwords and scripts.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "net/transport.hpp"
#include "sieve/client/reader.hpp"

namespace kavrin_core::sieve {

// The time limits of a connection, with the system's values; tests shrink them.
struct SieveTimeouts {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds greeting{10'000};
    std::chrono::milliseconds tls{10'000};
    // For the capabilities the server must send by itself after STARTTLS.
    std::chrono::milliseconds capability_wait{5'000};
    // The explicit CAPABILITY exchange, as a whole.
    std::chrono::milliseconds capabilities{30'000};
    // One command: its write and its reply.
    std::chrono::milliseconds command{30'000};
    // The TLS close-notify exchange at logout.
    std::chrono::milliseconds shutdown{2'000};
};

// Plain TCP, or TLS over TCP.
class SieveStream {
public:
    explicit SieveStream(net::TcpStream tcp) : s_(std::move(tcp)) {}
    explicit SieveStream(std::unique_ptr<net::TlsStream> tls) : s_(std::move(tls)) {}

    bool is_tls() const noexcept { return s_.index() == 1; }
    net::TcpStream* plain() noexcept { return std::get_if<0>(&s_); }
    net::TlsStream* tls() noexcept;
    net::TcpStream& tcp() noexcept;
    // Hands the TCP stream over (STARTTLS).
    net::TcpStream take_plain();
    // Shuts the socket down and closes it, sending nothing.
    void close() noexcept;

private:
    std::variant<net::TcpStream, std::unique_ptr<net::TlsStream>> s_;
};

struct SieveCapabilities {
    std::vector<std::string> sieve;  // extensions, ASCII lower case
    std::vector<std::string> sasl;   // mechanisms, ASCII upper case
    bool starttls = false;
    bool operator==(const SieveCapabilities&) const = default;
};

struct SieveSession {
    std::string host;
    SieveStream stream;
    SieveInput input;
    SieveResponseReader reader;
    SieveCapabilities capabilities;
    bool unusable = false;
    SieveTimeouts timeouts;

    SieveSession(SieveStream s, std::string h, SieveTimeouts t) : host(std::move(h)), stream(std::move(s)), timeouts(t) {}
    SieveSession(SieveSession&&) noexcept = default;
    SieveSession& operator=(SieveSession&&) noexcept = default;
};

// A fresh session: empty buffer and counters, no capabilities.
SieveSession sieve_buffered_stream(SieveStream stream, std::string host, SieveTimeouts timeouts = {});

// Writes every byte; Network "write failed: ..." on a failure.
asio::awaitable<Status> sieve_socket_write(SieveSession& s, std::string_view bytes);
// One read of at most 8192 bytes into the input buffer.
asio::awaitable<Status> sieve_socket_read(SieveSession& s);
// One whole response, reading as needed; no deadline of its own.
asio::awaitable<Result<SieveResponse>> sieve_read_response(SieveSession& s);
// Writes the command bytes and reads one response within the command limit; any status.
asio::awaitable<Result<SieveResponse>> sieve_command_timed(SieveSession& s, std::string bytes);
// The same, with NO (Tls for ENCRYPT-NEEDED, NotFound for NONEXISTENT, else Protocol) and BYE
// (Network "{host}: {text}") as errors.
asio::awaitable<Result<SieveResponse>> sieve_simple_command(SieveSession& s, std::string bytes);

// The error of a NO or BYE reply as sieve_simple_command gives it.
CoreError sieve_reply_error(const SieveSession& s, const SieveResponse& r);
// "{} did not answer within {} s", the limit in seconds.
std::string sieve_timeout_text(std::string_view host, std::chrono::milliseconds limit);
// Overwrites a text that held a secret before it is released.
void wipe(std::string& secret) noexcept;

}  // namespace kavrin_core::sieve
