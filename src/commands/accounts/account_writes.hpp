#pragma once
// The store operations of the account commands: insert-or-replace, patch, and taking a record back
// out of memory when its first save failed.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_reader.hpp"
#include "errors/command_error.hpp"
#include "store/store.hpp"

namespace pelora_lib {

// Replaces the first record with the same id in place (keeping its position), else appends; then saves.
CommandResult<void> upsert_account(Store& store, AccountRecord record);

// Removes the record with this id from memory only (the file is not written).
void forget_account_record(Store& store, std::string_view id);

// A change to the user's settings of an account. Texts: none keeps. JSON members: none keeps, an
// empty inner value clears, a value replaces.
struct AccountPatch {
    std::optional<std::string> display_name;
    std::optional<std::string> signature;
    std::optional<std::string> color;
    std::optional<std::optional<nlohmann::json>> signatures;
    std::optional<std::optional<nlohmann::json>> templates;
    std::optional<std::optional<nlohmann::json>> categories;
};

inline constexpr std::size_t max_signatures_bytes = 2'097'152;
inline constexpr std::size_t max_templates_bytes = 1'048'576;
inline constexpr std::size_t max_categories_bytes = 65'536;

// An object by member name, or an array of three to six values in member order.
kavrin_core::json::ReadResult<AccountPatch> read_account_patch(kavrin_core::json::JsonRef value);

// The size and shape checks, in order; the first that fails.
std::optional<CommandError> check_account_patch(const AccountPatch& patch);

// Applies the patch to the first record with this id under the write lock, then saves in every case.
// None when no record has the id.
CommandResult<std::optional<AccountRecord>> apply_account_patch(Store& store, std::string_view id,
                                                                const AccountPatch& patch);

}  // namespace pelora_lib

namespace kavrin_core::json {

template <>
struct Reader<pelora_lib::AccountPatch> {
    static ReadResult<pelora_lib::AccountPatch> read(JsonRef v) { return pelora_lib::read_account_patch(v); }
};

}  // namespace kavrin_core::json
