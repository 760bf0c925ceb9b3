#include "store/records.hpp"

#include <array>
#include <limits>

#include "store/json_doc.hpp"

namespace pelora_lib {

using nlohmann::json;
using nlohmann::ordered_json;
using store::StoreDocument;

std::string_view security_name(Security s) {
    switch (s) {
        case Security::Tls: return "tls";
        case Security::StartTls: return "starttls";
        case Security::Plain: return "plain";
    }
    return "tls";
}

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

std::string accounts_file_text(const std::vector<AccountRecord>& accounts) {
    ordered_json arr = ordered_json::array();
    for (const auto& r : accounts) arr.push_back(account_record_to_json(r));
    return pretty_json(arr);
}

std::string contacts_file_text(const ContactMap& contacts) {
    ordered_json obj = ordered_json::object();
    for (const auto& [key, c] : contacts) obj[key] = contact_to_json(c);
    return pretty_json(obj);
}

std::string address_book_file_text(const json& book) { return pretty_json(book); }

namespace {

// Reads one record by member name, or by position when given as an array of its values.
// Members are visited in declared order; `required` counts how many must be present.
class RecordReader {
public:
    RecordReader(const StoreDocument& doc, const json& value, std::size_t members, std::size_t required)
        : doc_(doc), value_(value), members_(members), required_(required) {}

    // False when the record's shape is refused before any member is read.
    bool usable() const {
        if (value_.is_object()) return !doc_.repeats_a_member(value_);
        if (value_.is_array()) return value_.size() >= required_ && value_.size() <= members_;
        return false;
    }

    // The member's value, or null when it is absent.
    const json* member(std::size_t index, const char* name) const {
        if (value_.is_array()) return index < value_.size() ? &value_[index] : nullptr;
        auto it = value_.find(name);
        return it == value_.end() ? nullptr : &*it;
    }

private:
    const StoreDocument& doc_;
    const json& value_;
    std::size_t members_;
    std::size_t required_;
};

bool take_string(const json* v, std::string& out) {
    if (v == nullptr || !v->is_string()) return false;
    out = v->get<std::string>();
    return true;
}

// Whole numbers written without fraction or exponent land in number_unsigned (or number_integer
// when negative); anything else is a float and refused.
template <class U>
bool take_unsigned(const json* v, U& out) {
    if (v == nullptr || !v->is_number_unsigned()) return false;
    const auto n = v->get<json::number_unsigned_t>();
    if (n > std::numeric_limits<U>::max()) return false;
    out = static_cast<U>(n);
    return true;
}

std::optional<Endpoint> read_endpoint(const StoreDocument& doc, const json* v) {
    if (v == nullptr) return std::nullopt;
    RecordReader r(doc, *v, 3, 3);
    if (!r.usable()) return std::nullopt;
    Endpoint e;
    std::string security;
    if (!take_string(r.member(0, "host"), e.host)) return std::nullopt;
    if (!take_unsigned(r.member(1, "port"), e.port)) return std::nullopt;
    if (!take_string(r.member(2, "security"), security)) return std::nullopt;
    auto s = security_from_name(security);
    if (!s) return std::nullopt;
    e.security = *s;
    return e;
}

std::optional<json> take_opaque(const json* v) {
    if (v == nullptr || v->is_null()) return std::nullopt;
    return *v;
}

std::optional<AccountRecord> read_account(const StoreDocument& doc, const json& v) {
    RecordReader r(doc, v, 12, 8);
    if (!r.usable()) return std::nullopt;
    AccountRecord a;
    if (!take_string(r.member(0, "id"), a.id)) return std::nullopt;
    if (!take_string(r.member(1, "email"), a.email)) return std::nullopt;
    if (!take_string(r.member(2, "displayName"), a.display_name)) return std::nullopt;
    if (!take_string(r.member(3, "providerId"), a.provider_id)) return std::nullopt;
    if (!take_string(r.member(4, "providerName"), a.provider_name)) return std::nullopt;
    auto imap = read_endpoint(doc, r.member(5, "imap"));
    auto smtp = read_endpoint(doc, r.member(6, "smtp"));
    if (!imap || !smtp) return std::nullopt;
    a.imap = std::move(*imap);
    a.smtp = std::move(*smtp);
    if (!take_string(r.member(7, "color"), a.color)) return std::nullopt;
    if (const json* sig = r.member(8, "signature"); sig != nullptr && !take_string(sig, a.signature))
        return std::nullopt;
    a.signatures = take_opaque(r.member(9, "signatures"));
    a.templates = take_opaque(r.member(10, "templates"));
    a.categories = take_opaque(r.member(11, "categories"));
    return a;
}

std::optional<Contact> read_contact(const StoreDocument& doc, const json& v) {
    RecordReader r(doc, v, 4, 4);
    if (!r.usable()) return std::nullopt;
    Contact c;
    if (!take_string(r.member(0, "email"), c.email)) return std::nullopt;
    if (const json* name = r.member(1, "name"); name != nullptr && !name->is_null()) {
        if (!name->is_string()) return std::nullopt;
        c.name = name->get<std::string>();
    }
    if (!take_unsigned(r.member(2, "count"), c.count)) return std::nullopt;
    if (!take_string(r.member(3, "lastUsed"), c.last_used)) return std::nullopt;
    return c;
}

}  // namespace

std::optional<std::vector<AccountRecord>> parse_accounts_file(std::string_view bytes) {
    auto doc = store::parse_store_document(bytes);
    if (!doc || !doc->value.is_array()) return std::nullopt;
    std::vector<AccountRecord> out;
    out.reserve(doc->value.size());
    for (const auto& v : doc->value) {
        auto rec = read_account(*doc, v);
        if (!rec) return std::nullopt;
        out.push_back(std::move(*rec));
    }
    return out;
}

std::optional<ContactMap> parse_contacts_file(std::string_view bytes) {
    auto doc = store::parse_store_document(bytes);
    if (!doc || !doc->value.is_object()) return std::nullopt;
    ContactMap out;
    out.reserve(doc->value.size());
    // A key given twice already holds its last record here.
    for (const auto& [key, v] : doc->value.items()) {
        auto c = read_contact(*doc, v);
        if (!c) return std::nullopt;
        out.emplace(key, std::move(*c));
    }
    return out;
}

bool is_address_book(const json& value) {
    if (!value.is_object()) return false;
    auto people = value.find("people");
    auto groups = value.find("groups");
    return people != value.end() && people->is_array() && groups != value.end() && groups->is_array();
}

json default_address_book() { return json{{"groups", json::array()}, {"people", json::array()}}; }

std::optional<json> parse_address_book_file(std::string_view bytes) {
    auto doc = store::parse_store_document(bytes);
    if (!doc || !is_address_book(doc->value)) return std::nullopt;
    return std::move(doc->value);
}

}  // namespace pelora_lib
