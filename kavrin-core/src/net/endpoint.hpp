#pragma once
// A server endpoint as an account stores it.

#include <cstdint>
#include <string>

namespace kavrin_core {

enum class Security {
    Tls,       // implicit TLS
    StartTls,  // plain greeting, then STARTTLS before anything else
    Plain,     // only to the local machine (check_plain_allowed)
};

struct Endpoint {
    std::string host;  // used exactly as configured: never trimmed or lower-cased
    std::uint16_t port = 0;
    Security security = Security::Tls;

    bool operator==(const Endpoint&) const = default;
};

}  // namespace kavrin_core
