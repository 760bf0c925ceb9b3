#pragma once
// Lookups and writers of the Store after start-up. Lookups copy under the accounts read lock;
// writers rewrite a whole file through write_file_atomically.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/command_error.hpp"
#include "store/store.hpp"

namespace pelora_lib {

std::vector<AccountRecord> list_account_records(const Store& store);
// Exact, case-sensitive id match.
std::optional<AccountRecord> account_by_id(const Store& store, std::string_view id);
// Same length, ASCII letters compared without case, every other byte identical.
std::optional<AccountRecord> account_by_email(const Store& store, std::string_view email);
std::string default_account_color(const Store& store);

// Removes the first record with this id and saves (also when nothing was removed).
CommandResult<std::optional<AccountRecord>> remove_account_record(Store& store, std::string_view id);
// Holds the accounts read lock through the whole write.
CommandResult<void> save_accounts(const Store& store);
// The caller holds the contacts mutex and passes the map it guards.
CommandResult<void> write_contacts_file(const std::filesystem::path& path, const ContactMap& contacts);

// Whether this record could be stored: the answer save_accounts would give for a file holding it,
// asked before the record changes in memory.
std::optional<CommandError> account_record_refusal(const AccountRecord& record);

// {"notFound", "Unknown account"}, the answer for an id that is not stored.
CommandError unknown_account_error();

}  // namespace pelora_lib
