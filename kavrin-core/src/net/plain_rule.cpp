/*
 * Decides whether an endpoint may be used without encryption. The host is judged by its text
 * alone, with no name lookup, so a name that merely resolves to this machine is refused.
 */
#include "net/plain_rule.hpp"

#include <asio/ip/address.hpp>
#include <fmt/format.h>

#include "base/text.hpp"

namespace kavrin_core::net {

namespace {

bool is_local_host(std::string_view host) {
    // Brackets come off as well, so "[::1]" is read as "::1".
    std::string_view h = text::trim(host);
    while (!h.empty() && h.front() == '[') h.remove_prefix(1);
    while (!h.empty() && h.back() == ']') h.remove_suffix(1);
    if (text::iequals_ascii(h, "localhost")) return true;
    // Only the plain numeric forms: no zone ids, no mapped addresses.
    if (h.empty() || h.find('%') != std::string_view::npos) return false;
    asio::error_code ec;
    const auto addr = asio::ip::make_address(std::string(h), ec);
    if (ec) return false;
    if (addr.is_v4()) return addr.to_v4().to_bytes()[0] == 127;
    return addr.to_v6() == asio::ip::address_v6::loopback();
}

}  // namespace

Status check_plain_allowed(const Endpoint& endpoint) {
    if (endpoint.security != Security::Plain) return {};
    if (is_local_host(endpoint.host)) return {};
    return CoreError::tls(
        fmt::format("unencrypted connections are only allowed to localhost, not {}", endpoint.host));
}

}  // namespace kavrin_core::net
