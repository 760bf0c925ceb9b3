#pragma once
// The records of the store files and their file forms: "accounts.json", "contacts.json",
// "address_book.json". Readers refuse a whole file for one bad record; writers emit the pretty layout.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/endpoint.hpp"

namespace pelora_lib {

// The connection layer's endpoint: host, port and security ("tls", "starttls", "plain" on disk).
using Endpoint = kavrin_core::Endpoint;
using Security = kavrin_core::Security;

std::string_view security_name(Security s);
std::optional<Security> security_from_name(std::string_view name);

struct AccountRecord {
    std::string id;
    std::string email;
    std::string display_name;
    std::string provider_id;
    std::string provider_name;
    Endpoint imap;
    Endpoint smtp;
    std::string color;
    std::string signature;
    // Opaque to the back end; plain json keeps object members in byte order of their names.
    std::optional<nlohmann::json> signatures;
    std::optional<nlohmann::json> templates;
    std::optional<nlohmann::json> categories;

    bool operator==(const AccountRecord&) const = default;
};

struct Contact {
    std::string email;
    std::optional<std::string> name;
    std::uint32_t count = 0;
    std::string last_used;  // RFC 3339 text or empty, compared as text

    bool operator==(const Contact&) const = default;
};

using ContactMap = std::unordered_map<std::string, Contact>;

// The file forms.
nlohmann::ordered_json endpoint_to_json(const Endpoint& e);
nlohmann::ordered_json account_record_to_json(const AccountRecord& r);
nlohmann::ordered_json contact_to_json(const Contact& c);

std::string accounts_file_text(const std::vector<AccountRecord>& accounts);
std::string contacts_file_text(const ContactMap& contacts);
std::string address_book_file_text(const nlohmann::json& book);
// Two-space indent, ": " after names, no line break at the end, invalid UTF-8 replaced.
std::string pretty_json(const nlohmann::ordered_json& value);
std::string pretty_json(const nlohmann::json& value);

// None when the file's bytes are refused by the store rules.
std::optional<std::vector<AccountRecord>> parse_accounts_file(std::string_view bytes);
std::optional<ContactMap> parse_contacts_file(std::string_view bytes);
std::optional<nlohmann::json> parse_address_book_file(std::string_view bytes);

// The reader's refusal of an accounts file's text, none when it reads. The accounts carry the front
// end's opaque values, so their writer asks before it replaces the file: a file that would be set
// aside at the next start is never written.
std::optional<std::string> accounts_file_refusal(std::string_view bytes);

// An object with the array members "people" and "groups".
bool is_address_book(const nlohmann::json& value);
nlohmann::json default_address_book();

}  // namespace pelora_lib
