#pragma once
// One IMAP connection: the transport, the bytes received and not yet consumed, the server's
// capabilities and the state of the command engine. Owned by one holder, driven by one task at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "imap/conn/reader.hpp"
#include "imap/conn/records.hpp"
#include "net/transport.hpp"

namespace kavrin_core::imap {

// Plain TCP, or TLS over TCP in its own allocation (so the record stays cheap to move).
class ImapStream {
public:
    explicit ImapStream(net::TcpStream tcp) : s_(std::move(tcp)) {}
    explicit ImapStream(std::unique_ptr<net::TlsStream> tls) : s_(std::move(tls)) {}

    bool is_tls() const noexcept { return s_.index() == 1; }
    net::TcpStream* plain() noexcept { return std::get_if<0>(&s_); }
    net::TlsStream* tls() noexcept { auto* p = std::get_if<1>(&s_); return p ? p->get() : nullptr; }
    net::TcpStream& tcp() noexcept;  // the socket under either kind
    // Hands the TCP stream over (STARTTLS); the ImapStream is left without a usable socket.
    net::TcpStream take_plain();
    // Closes the socket without sending anything.
    void close() noexcept;

private:
    std::variant<net::TcpStream, std::unique_ptr<net::TlsStream>> s_;
};

// The time limits and the response cap of a connection; tests shrink them.
struct ConnectionLimits {
    // A write fails when no byte has gone out for this long (a large APPEND that keeps moving never does).
    std::chrono::milliseconds write_timeout{60'000};
    // Each wait for more response data.
    std::chrono::milliseconds read_timeout{60'000};
    std::uint64_t max_response_len = default_max_response_len;
    // Of one response, the bytes outside its literals.
    std::uint64_t max_response_text_len = default_max_response_text_len;
};

struct ImapConnection {
    std::string host;
    ImapStream stream;
    ReadBuffer read_buf{default_read_buffer_capacity};
    ResponseFramer framer;  // holds min_frame_len, the response cap and the text bound
    std::vector<std::string> capabilities;  // ASCII upper case, the server's order
    bool literal_plus = false;
    std::uint32_t tag_counter = 0;
    std::size_t in_flight = 0;
    std::optional<std::string> broken;
    std::optional<std::string> bye_text;
    ConnectionLimits limits;

    ImapConnection(ImapStream s, std::string h, ConnectionLimits l = {});
    ImapConnection(ImapConnection&&) noexcept = default;
    ImapConnection& operator=(ImapConnection&&) noexcept = default;
    ImapConnection(const ImapConnection&) = delete;
    ImapConnection& operator=(const ImapConnection&) = delete;

    std::size_t min_frame_len() const noexcept { return framer.min_frame_len(); }
    // Compared without regard to ASCII case.
    bool has_capability(std::string_view name) const noexcept;
    // Records the first failure only.
    void mark_broken(std::string why);
};

ImapConnection buffered_stream(ImapStream stream, std::string host, ConnectionLimits limits = {});

// IMAP4rev1 -> "IMAP4REV1", a mechanism -> "AUTH=" and its name, any other atom upper-cased.
std::vector<std::string> capabilities_from_response(const std::vector<Capability>& caps);
// Replaces the list; literal_plus follows whether "LITERAL+" is in it.
void set_capabilities(ImapConnection& conn, std::vector<std::string> caps);

}  // namespace kavrin_core::imap
