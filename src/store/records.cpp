/*
 * Turns accounts, contacts and the address book into the text of their files and back. Writers
 * build ordered JSON so that members keep a fixed order, except for contacts, whose text is
 * appended piece by piece. Readers go through the Reader specialisations, which tie each JSON name
 * to a field, and parsing yields either a complete value or none. The member names thus stand on
 * both sides and have to be changed together. The address book has no record type and is only
 * checked for its outer shape.
 */
#include "store/records.hpp"

#include <array>
#include <limits>

#include "base/json_reader.hpp"

namespace pelora_lib {

using nlohmann::json;
using nlohmann::ordered_json;

std::string_view security_name(Security s) {
    switch (s) {
        case Security::Tls: return "tls";
        case Security::StartTls: return "starttls";
        case Security::Plain: return "plain";
    }
    // Reached only by a value outside the three enumerators, which is then written as "tls".
    return "tls";
}

// Inverse of security_name. The match is exact, so "TLS" or an empty name gives none.
std::optional<Security> security_from_name(std::string_view name) {
    if (name == "tls") return Security::Tls;
    if (name == "starttls") return Security::StartTls;
    if (name == "plain") return Security::Plain;
    return std::nullopt;
}

ordered_json endpoint_to_json(const Endpoint& e) {
    ordered_json o = ordered_json::object();
    o["host"] = e.host;
    o["port"] = e.port;
    o["security"] = security_name(e.security);
    return o;
}

// Members come out in the order they are assigned here, because ordered_json keeps insertion
// order. The names must stay those that Reader<AccountRecord> asks for.
ordered_json account_record_to_json(const AccountRecord& r) {
    ordered_json o = ordered_json::object();
    o["id"] = r.id;
    o["email"] = r.email;
    o["displayName"] = r.display_name;
    o["providerId"] = r.provider_id;
    o["providerName"] = r.provider_name;
    o["imap"] = endpoint_to_json(r.imap);
    o["smtp"] = endpoint_to_json(r.smtp);
    o["color"] = r.color;
    o["signature"] = r.signature;
    // An unset opaque value leaves its member out altogether, unlike a contact's missing name,
    // which is written as null. The copy into ordered_json keeps the byte order the plain json
    // already had.
    if (r.signatures) o["signatures"] = ordered_json(*r.signatures);
    if (r.templates) o["templates"] = ordered_json(*r.templates);
    if (r.categories) o["categories"] = ordered_json(*r.categories);
    return o;
}

ordered_json contact_to_json(const Contact& c) {
    ordered_json o = ordered_json::object();
    o["email"] = c.email;
    o["name"] = c.name ? ordered_json(*c.name) : ordered_json(nullptr);
    o["count"] = c.count;
    o["lastUsed"] = c.last_used;
    return o;
}

std::string pretty_json(const ordered_json& value) {
    return value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::string pretty_json(const json& value) {
    return value.dump(2, ' ', false, json::error_handler_t::replace);
}

// Accounts keep the order of the vector, and an empty vector gives "[]".
std::string accounts_file_text(const std::vector<AccountRecord>& accounts) {
    ordered_json arr = ordered_json::array();
    for (const auto& r : accounts) arr.push_back(account_record_to_json(r));
    return pretty_json(arr);
}

namespace {

// Dumping the string as a JSON value adds the quotes and escapes, so a quote or line break in a
// name cannot break the hand-written layout.
void append_json_string(std::string& out, const std::string& s) {
    out += json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// Written by hand in the pretty layout: an ordered_json object looks each key up linearly, which
// makes a map of thousands of contacts quadratic to serialise.
std::string contacts_file_text(const ContactMap& contacts) {
    // The pretty layout writes an empty object as "{}", while the code below would put a line
    // break between the braces.
    if (contacts.empty()) return "{}";
    std::string out;
    // 128 bytes a contact is only an estimate that saves reallocations; longer contacts still fit,
    // as the string grows.
    out.reserve(contacts.size() * 128);
    out += "{";
    bool first = true;
    // The order is that of the hash map, so equal maps may give differently ordered texts. The
    // members written below repeat those of contact_to_json by hand, so a change to one needs the
    // same change in the other.
    for (const auto& [key, c] : contacts) {
        // The separator goes before each entry, so two contacts give "{", entry, ",", entry, "}"
        // and no comma trails the last one.
        out += first ? "\n  " : ",\n  ";
        first = false;
        append_json_string(out, key);
        out += ": {\n    \"email\": ";
        append_json_string(out, c.email);
        out += ",\n    \"name\": ";
        if (c.name) append_json_string(out, *c.name);
        else out += "null";
        out += ",\n    \"count\": ";
        out += std::to_string(c.count);
        out += ",\n    \"lastUsed\": ";
        append_json_string(out, c.last_used);
        out += "\n  }";
    }
    out += "\n}";
    return out;
}

std::string address_book_file_text(const json& book) { return pretty_json(book); }

namespace kj = kavrin_core::json;

namespace {

// The reading side of security_name: a spelling added or changed there has to appear here too, or
// files written with it would be refused.
constexpr kj::Variant<Security> security_variants[] = {
    {"tls", Security::Tls}, {"starttls", Security::StartTls}, {"plain", Security::Plain}};

kj::ReadResult<Security> read_security(kj::JsonRef v) { return kj::read_unit_variant<Security>(v, security_variants); }

// Opaque front-end values: null reads as none, objects keep the last of a repeated name.
kj::ReadResult<std::optional<json>> read_opaque(kj::JsonRef v) {
    if (v.is_null()) return std::optional<json>{};
    return std::optional<json>(v.to_json());
}

}  // namespace

}  // namespace pelora_lib

namespace kavrin_core::json {

template <>
struct Reader<pelora_lib::Endpoint> {
    static ReadResult<pelora_lib::Endpoint> read(JsonRef v) {
        pelora_lib::Endpoint e;
        KC_TRY_VOID(Record("struct Endpoint")
                        .required("host", e.host)
                        .required("port", e.port)
                        .required("security", e.security, pelora_lib::read_security)
                        .read(v));
        return e;
    }
};

// The three opaque members are defaulted because account_record_to_json omits them when unset;
// were they required, the writer's own files would be refused. They go through read_opaque, so an
// explicit null and an absent member both end as an empty optional.
template <>
struct Reader<pelora_lib::AccountRecord> {
    static ReadResult<pelora_lib::AccountRecord> read(JsonRef v) {
        pelora_lib::AccountRecord a;
        KC_TRY_VOID(Record("struct AccountRecord")
                        .required("id", a.id)
                        .required("email", a.email)
                        .required("displayName", a.display_name)
                        .required("providerId", a.provider_id)
                        .required("providerName", a.provider_name)
                        .required("imap", a.imap)
                        .required("smtp", a.smtp)
                        .required("color", a.color)
                        .defaulted("signature", a.signature)
                        .defaulted("signatures", a.signatures, pelora_lib::read_opaque)
                        .defaulted("templates", a.templates, pelora_lib::read_opaque)
                        .defaulted("categories", a.categories, pelora_lib::read_opaque)
                        .read(v));
        return a;
    }
};

// The name is the one optional member, matching the null that the writers put down for a contact
// without a name.
template <>
struct Reader<pelora_lib::Contact> {
    static ReadResult<pelora_lib::Contact> read(JsonRef v) {
        pelora_lib::Contact c;
        KC_TRY_VOID(Record("struct Contact")
                        .required("email", c.email)
                        .optional("name", c.name)
                        .required("count", c.count)
                        .required("lastUsed", c.last_used)
                        .read(v));
        return c;
    }
};

}  // namespace kavrin_core::json

namespace pelora_lib {

// The reader's refusal texts are not shown or logged for store files: any refusal is "unreadable".
std::optional<std::vector<AccountRecord>> parse_accounts_file(std::string_view bytes) {
    auto r = kj::read_text<std::vector<AccountRecord>>(bytes);
    if (!r) return std::nullopt;
    return std::move(*r);
}

std::optional<ContactMap> parse_contacts_file(std::string_view bytes) {
    auto r = kj::read_text<ContactMap>(bytes);
    if (!r) return std::nullopt;
    return std::move(*r);
}

// Runs the same read as parse_accounts_file and throws the records away, so its answer agrees with
// what loading these bytes would do.
std::optional<std::string> accounts_file_refusal(std::string_view bytes) {
    auto r = kj::read_text<std::vector<AccountRecord>>(bytes);
    if (r) return std::nullopt;
    return r.error().text();
}

// Elements of the two arrays are not looked at and further members are allowed. For example
// {"people": [], "groups": {}} fails, since "groups" is an object.
bool is_address_book(const json& value) {
    if (!value.is_object()) return false;
    auto people = value.find("people");
    auto groups = value.find("groups");
    // Each comparison with end() has to come before the dereference beside it.
    return people != value.end() && people->is_array() && groups != value.end() && groups->is_array();
}

json default_address_book() { return json{{"groups", json::array()}, {"people", json::array()}}; }

// The parsed value is kept as it is, so members this code does not know survive a load and a later
// write.
std::optional<json> parse_address_book_file(std::string_view bytes) {
    auto value = kj::parse_value(bytes);
    if (!value || !is_address_book(*value)) return std::nullopt;
    return std::move(*value);
}

}  // namespace pelora_lib
