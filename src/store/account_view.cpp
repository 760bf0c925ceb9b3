/*
 * Copies the fields meant for the front end out of account records and dumps them as compact JSON.
 * ordered_json keeps members in the order they are added, where plain nlohmann::json would sort
 * them by key.
 */
#include "store/account_view.hpp"

namespace pelora_lib {

using nlohmann::ordered_json;

AccountView account_view_from_record(const AccountRecord& r) {
    // Filled by position: the order must match the members of AccountView, as two swapped strings
    // would still compile.
    return {r.id, r.email, r.display_name, r.provider_name, r.color, r.signature, r.signatures, r.templates, r.categories};
}

namespace {

ordered_json opaque(const std::optional<nlohmann::json>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

}  // namespace

ordered_json serialize_account_view(const AccountView& v) {
    ordered_json o = ordered_json::object();
    o["id"] = v.id;
    o["email"] = v.email;
    o["displayName"] = v.display_name;
    o["providerName"] = v.provider_name;
    o["color"] = v.color;
    o["signature"] = v.signature;
    o["signatures"] = opaque(v.signatures);
    o["templates"] = opaque(v.templates);
    o["categories"] = opaque(v.categories);
    return o;
}

std::string account_view_json(const AccountView& view) {
    // Invalid UTF-8 in a field becomes U+FFFD; with the default handler dump would throw.
    return serialize_account_view(view).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string account_views_json(const std::vector<AccountRecord>& records) {
    ordered_json arr = ordered_json::array();
    for (const auto& r : records) arr.push_back(serialize_account_view(account_view_from_record(r)));
    return arr.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace pelora_lib
