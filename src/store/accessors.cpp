/*
 * Reads and changes the store's account list under its reader-writer lock and writes it to
 * accounts.json. Lookups return copies, which stay valid after the lock is released but may by
 * then be out of date. Both the save and the check of a single record pass the generated text
 * through accounts_file_refusal, so they judge a record by the same rules.
 */
#include "store/accessors.hpp"

#include <array>

#include <fmt/format.h>

#include "base/text.hpp"
#include "store/atomic_file.hpp"

namespace pelora_lib {

std::vector<AccountRecord> list_account_records(const Store& store) {
    std::shared_lock lock(store.accounts_lock);
    return store.accounts;
}

std::optional<AccountRecord> account_by_id(const Store& store, std::string_view id) {
    std::shared_lock lock(store.accounts_lock);
    for (const auto& r : store.accounts)
        if (r.id == id) return r;
    return std::nullopt;
}

std::optional<AccountRecord> account_by_email(const Store& store, std::string_view email) {
    std::shared_lock lock(store.accounts_lock);
    for (const auto& r : store.accounts)
        if (kavrin_core::text::iequals_ascii(r.email, email)) return r;
    return std::nullopt;
}

std::string default_account_color(const Store& store) {
    static constexpr std::array<const char*, 6> palette = {"#0F6CBD", "#8764B8", "#038387",
                                                           "#CA5010", "#4F6BED", "#C239B3"};
    std::shared_lock lock(store.accounts_lock);
    // The colour follows the current number of accounts: with 7 stored, 7 % 6 = 1 picks "#8764B8".
    // After a removal the next colour may be one that is already in use.
    return palette[store.accounts.size() % palette.size()];
}

CommandResult<std::optional<AccountRecord>> remove_account_record(Store& store, std::string_view id) {
    std::optional<AccountRecord> removed;
    {
        // This exclusive hold must end before save_accounts, which takes the same lock shared;
        // keeping it would block the thread on itself.
        std::unique_lock lock(store.accounts_lock);
        for (auto it = store.accounts.begin(); it != store.accounts.end(); ++it) {
            if (it->id == id) {
                removed = std::move(*it);
                store.accounts.erase(it);
                // The erase invalidates the iterator, so the loop must not go on.
                break;
            }
        }
    }
    auto saved = save_accounts(store);
    if (!saved) return std::move(saved).error();
    return removed;
}

namespace {

CommandError refused_text(const std::filesystem::path& target, std::string_view reason) {
    return command_error_fmt("parse", fmt::format("{} was left as it was: its new text would not read back ({}).",
                                                  kavrin_core::text::lossy_utf8(target.filename().native()), reason));
}

}  // namespace

CommandResult<void> save_accounts(const Store& store) {
    // Shared, so lookups continue during the write while the list cannot change between building
    // the text and replacing the file.
    std::shared_lock lock(store.accounts_lock);
    const std::filesystem::path target = store.data_dir / "accounts.json";
    const std::string text = accounts_file_text(store.accounts);
    // The text replaces the file only when the file's own reader takes it.
    if (auto reason = accounts_file_refusal(text)) return refused_text(target, *reason);
    return write_file_atomically(target, text);
}

// Contacts are records of fixed shape whose texts are written escaped and valid: their file always
// reads back, and checking it would double the cost of every page of senders.
CommandResult<void> write_contacts_file(const std::filesystem::path& path, const ContactMap& contacts) {
    return write_file_atomically(path, contacts_file_text(contacts));
}

// Builds the text of a file holding this record alone, so a refusal is about this record and not
// about others already stored. It touches neither the store nor the disk, hence no lock.
std::optional<CommandError> account_record_refusal(const AccountRecord& record) {
    if (auto reason = accounts_file_refusal(accounts_file_text({record}))) return refused_text("accounts.json", *reason);
    return std::nullopt;
}

CommandError unknown_account_error() { return command_error("notFound", "Unknown account"); }

}  // namespace pelora_lib
