#pragma once
// Text helpers of the outgoing-message code, shared with the decoder, the scheduler and the rules.

#include <optional>
#include <string>
#include <string_view>

#include "decode/models.hpp"  // Address

namespace kavrin_core::compose {

inline constexpr std::string_view kDefaultDomain = "pelora.local";

// Trimmed, every leading "<" and trailing ">" removed, trimmed again; nothing when empty.
std::optional<std::string> strip_angle_brackets(std::string_view text);

// The text after the last "@" (untrimmed, maybe empty); the default domain when there is none.
std::string message_id_domain(std::string_view message_id);

// The message without the header fields of that name (ASCII case ignored) and their continuation
// lines. The header block ends at the first CRLF CRLF (the whole message when there is none).
std::string strip_header(std::string_view message, std::string_view field_name);

// The builder's form of an address: the name trimmed (none when blank), the email trimmed.
struct OutgoingAddress {
    std::optional<std::string> name;
    std::string email;
    bool operator==(const OutgoingAddress&) const = default;
};
OutgoingAddress outgoing_address(const Address& address);

// Free text bound for a header line: CR, LF and NUL become spaces.
std::string header_text(std::string_view text);
// Whether a Message-ID may go into a header: printable ASCII without "<", ">" or space, not empty.
bool is_header_message_id(std::string_view id) noexcept;
// Whether text holds CR, LF or NUL.
bool has_line_break(std::string_view text) noexcept;

}  // namespace kavrin_core::compose
