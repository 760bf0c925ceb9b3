#pragma once
// What the front end sees of an account: never the endpoints, the provider id or the password.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/records.hpp"

namespace pelora_lib {

struct AccountView {
    std::string id;
    std::string email;
    std::string display_name;
    std::string provider_name;
    std::string color;
    std::string signature;
    std::optional<nlohmann::json> signatures;
    std::optional<nlohmann::json> templates;
    std::optional<nlohmann::json> categories;
};

AccountView account_view_from_record(const AccountRecord& record);
// Members in field order; an absent JSON field is null, never left out.
nlohmann::ordered_json serialize_account_view(const AccountView& view);
// Compact text of serialize_account_view.
std::string account_view_json(const AccountView& view);
// list_accounts' answer: the views of all records, in stored order, as a compact array.
std::string account_views_json(const std::vector<AccountRecord>& records);

}  // namespace pelora_lib
