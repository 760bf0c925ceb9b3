#pragma once
// What an EHLO reply tells the client (RFC 5321 4.1.1.1): the server's name on the first line, one
// extension per following line ("KEYWORD params"). Pure.

#include <cstdint>
#include <optional>
#include <string>

#include "smtp/error.hpp"
#include "smtp/reply.hpp"

namespace kavrin_core::smtp {

struct Extensions {
    std::string server_name;
    bool starttls = false;
    bool auth_plain = false;
    bool auth_login = false;
    bool eight_bit_mime = false;
    bool smtputf8 = false;
    bool operator==(const Extensions&) const = default;
};

// "response error: Could not read server name" when the first line names none.
ClientResult<Extensions> parse_ehlo(const Reply& reply);

// The first line after the greeting line whose keyword is SIZE (any case) with a positive decimal
// parameter that fits 64 bits (one leading "+" allowed); none when no line counts.
std::optional<std::uint64_t> size_from_ehlo(const Reply& reply);

}  // namespace kavrin_core::smtp
