/*
 * Moves and closes the transport under a connection, and keeps the capability list in a form that
 * can be searched. Names from a parsed response are normalised to upper case first, then
 * set_capabilities stores them and derives literal_plus, which run_command hands to the encoder.
 */
#include "imap/conn/connection.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace kavrin_core::imap {

net::TcpStream& ImapStream::tcp() noexcept {
    if (auto* p = plain()) return *p;
    // With two alternatives in the variant, not plain means TLS, whose next layer is the TCP
    // socket.
    return std::get<1>(s_)->next_layer();
}

net::TcpStream ImapStream::take_plain() {
    // std::get throws std::bad_variant_access when the stream is already TLS, so this needs a
    // plain one.
    return std::move(std::get<0>(s_));
}

void ImapStream::close() noexcept {
    asio::error_code ignored;
    auto& sock = tcp();
    if (sock.is_open()) {
        sock.shutdown(net::TcpStream::shutdown_both, ignored);
        sock.close(ignored);
    }
}

ImapConnection::ImapConnection(ImapStream s, std::string h, ConnectionLimits l)
    : host(std::move(h)),
      stream(std::move(s)),
      framer(l.max_response_len, default_literal_sink_min, l.max_response_text_len),
      limits(l) {}

bool ImapConnection::has_capability(std::string_view name) const noexcept {
    return std::any_of(capabilities.begin(), capabilities.end(),
                       [&](const std::string& c) { return text::iequals_ascii(c, name); });
}

void ImapConnection::mark_broken(std::string why) {
    // Later failures keep the first cause, which begin_command quotes when it refuses the
    // connection.
    if (!broken) broken = std::move(why);
}

ImapConnection buffered_stream(ImapStream stream, std::string host, ConnectionLimits limits) {
    return ImapConnection(std::move(stream), std::move(host), limits);
}

std::vector<std::string> capabilities_from_response(const std::vector<Capability>& caps) {
    std::vector<std::string> out;
    out.reserve(caps.size());
    for (const auto& c : caps) {
        switch (c.kind) {
            case Capability::Kind::Imap4rev1: out.emplace_back("IMAP4REV1"); break;
            case Capability::Kind::Auth: out.push_back("AUTH=" + text::ascii_uppercase(c.text)); break;
            case Capability::Kind::Atom: out.push_back(text::ascii_uppercase(c.text)); break;
        }
    }
    return out;
}

void set_capabilities(ImapConnection& conn, std::vector<std::string> caps) {
    conn.capabilities = std::move(caps);
    // This search is case-sensitive, unlike has_capability, so the names must arrive in upper
    // case.
    conn.literal_plus = std::find(conn.capabilities.begin(), conn.capabilities.end(), "LITERAL+") !=
                        conn.capabilities.end();
}

}  // namespace kavrin_core::imap
