#include "store/accessors.hpp"

#include <array>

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
    return palette[store.accounts.size() % palette.size()];
}

CommandResult<std::optional<AccountRecord>> remove_account_record(Store& store, std::string_view id) {
    std::optional<AccountRecord> removed;
    {
        std::unique_lock lock(store.accounts_lock);
        for (auto it = store.accounts.begin(); it != store.accounts.end(); ++it) {
            if (it->id == id) {
                removed = std::move(*it);
                store.accounts.erase(it);
                break;
            }
        }
    }
    auto saved = save_accounts(store);
    if (!saved) return std::move(saved).error();
    return removed;
}

CommandResult<void> save_accounts(const Store& store) {
    std::shared_lock lock(store.accounts_lock);
    return write_file_atomically(store.data_dir / "accounts.json", accounts_file_text(store.accounts));
}

CommandResult<void> write_contacts_file(const std::filesystem::path& path, const ContactMap& contacts) {
    return write_file_atomically(path, contacts_file_text(contacts));
}

CommandError unknown_account_error() { return command_error("notFound", "Unknown account"); }

}  // namespace pelora_lib
