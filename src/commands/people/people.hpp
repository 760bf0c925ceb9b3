#pragma once
// The address book's checks and the recent contacts' filter and order.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/records.hpp"

namespace pelora_lib::commands {

inline constexpr std::size_t kMaxAddressBookBytes = 5u * 1024u * 1024u;

// The deepest nesting of arrays and objects (a scalar is 0), counted without recursion.
std::size_t json_nesting_depth(const nlohmann::json& value);

// Kept when the e-mail or the lower-cased name holds the query (trimmed, lower-cased; empty: all),
// ordered by count, then lastUsed (both descending), then e-mail.
std::vector<Contact> filter_contacts(std::vector<Contact> contacts, const std::optional<std::string>& query);
// Without copying what the filter drops.
bool contact_matches(const Contact& contact, std::string_view lowered_query);
void sort_contacts(std::vector<Contact>& contacts);

std::string contacts_json(const std::vector<Contact>& contacts);

}  // namespace pelora_lib::commands
