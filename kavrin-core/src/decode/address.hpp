#pragma once
// Address-list header values (From, To, Reply-To, ...). The structure is read from the raw value
// before any encoded word is decoded, so a decoded display name can never become the address.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin_core::decode {

struct ParsedAddress {
    std::optional<std::string> name;  // encoded words decoded, white space collapsed; absent when empty
    std::string email;                // trimmed; empty when the entry has none
};

struct ParsedAddressList {
    std::vector<ParsedAddress> entries;  // groups flattened in order
    bool has_group = false;
};

ParsedAddressList parse_address_list(std::string_view value);

}  // namespace kavrin_core::decode
