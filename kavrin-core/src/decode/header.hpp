#pragma once
// Header blocks, RFC 2047 encoded words and message-id lists. Pure, never fails.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin_core::decode {

struct HeaderField {
    std::string name;   // as written, trimmed
    std::string value;  // continuation lines joined, trimmed; encoded words left as they are
    bool operator==(const HeaderField&) const = default;
};

// Stops at the first empty line after a field, so a whole message may be passed.
std::vector<HeaderField> parse_header_fields(std::string_view block);
inline std::vector<HeaderField> split_header_fields(std::string_view block) { return parse_header_fields(block); }

// The first / last field of that name (ASCII case-insensitive), or nullptr.
const HeaderField* first_field(const std::vector<HeaderField>& fields, std::string_view name) noexcept;
const HeaderField* last_field(const std::vector<HeaderField>& fields, std::string_view name) noexcept;

std::string decode_encoded_words(std::string_view text);
// Header bytes of unknown charset: UTF-8 when valid, else by the hint (windows-1252 without one);
// then encoded words decoded and white space collapsed.
std::string decode_header_text(std::string_view raw, std::optional<std::string_view> hint);

// Message ids of an In-Reply-To or References value, without angle brackets.
std::vector<std::string> parse_message_id_list(std::string_view value);

}  // namespace kavrin_core::decode
