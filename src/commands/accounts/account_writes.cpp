/*
 * Changes the records in store.accounts and has them saved. Each change to the list is made under
 * a unique lock on accounts_lock, which is released before save_accounts runs. A patch is read and
 * checked by functions of its own; apply_account_patch does not repeat the size and shape checks,
 * so its caller has to run check_account_patch first.
 */
#include "commands/accounts/account_writes.hpp"

#include <mutex>

#include "store/accessors.hpp"

namespace pelora_lib {

namespace kj = kavrin_core::json;

CommandResult<void> upsert_account(Store& store, AccountRecord record) {
    // Comes before the list is touched, so a refused record changes nothing.
    if (auto refused = account_record_refusal(record)) return std::move(*refused);
    {
        std::unique_lock lock(store.accounts_lock);
        bool replaced = false;
        for (auto& r : store.accounts) {
            if (r.id == record.id) {
                // The record is moved from here, so its id must not be compared again; the break
                // sees to that.
                r = std::move(record);
                replaced = true;
                break;
            }
        }
        if (!replaced) store.accounts.push_back(std::move(record));
    }
    return save_accounts(store);
}

void forget_account_record(Store& store, std::string_view id) {
    std::unique_lock lock(store.accounts_lock);
    for (auto it = store.accounts.begin(); it != store.accounts.end(); ++it) {
        if (it->id == id) {
            // Erasing invalidates the iterator, so the loop cannot go on. An unknown id leaves the
            // list as it was.
            store.accounts.erase(it);
            return;
        }
    }
}

kj::ReadResult<AccountPatch> read_account_patch(kj::JsonRef value) {
    AccountPatch p;
    // The two-level members need absent and null kept apart: absent leaves the outer optional
    // empty, null sets it around an empty inner one.
    KC_TRY_VOID(kj::Record("struct AccountPatch")
                    .optional("displayName", p.display_name)
                    .optional("signature", p.signature)
                    .optional("color", p.color)
                    .nullable("signatures", p.signatures)
                    .nullable("templates", p.templates)
                    .nullable("categories", p.categories)
                    .read(value));
    return p;
}

namespace {

std::size_t compact_size(const nlohmann::json& v) { return kj::dump(v).size(); }

// A value that is given (not absent, not null).
const nlohmann::json* given(const std::optional<std::optional<nlohmann::json>>& m) {
    return m && *m ? &**m : nullptr;
}

void apply(std::optional<nlohmann::json>& field, const std::optional<std::optional<nlohmann::json>>& m) {
    if (m) field = *m;
}

}  // namespace

// Sizes are those of the dumped text, not of the text as it was sent, and a size equal to the
// limit passes. A null, which clears the member, passes every check.
std::optional<CommandError> check_account_patch(const AccountPatch& p) {
    if (auto* s = given(p.signatures); s && compact_size(*s) > max_signatures_bytes)
        return command_error("tooLarge", "The signatures are too large");
    if (auto* t = given(p.templates)) {
        if (!t->is_array()) return command_error("badRequest", "templates must be an array or null");
        if (compact_size(*t) > max_templates_bytes) return command_error("tooLarge", "The templates are too large");
    }
    if (auto* c = given(p.categories)) {
        if (!c->is_array()) return command_error("badRequest", "categories must be an array or null");
        if (compact_size(*c) > max_categories_bytes) return command_error("tooLarge", "The categories are too large");
    }
    return std::nullopt;
}

namespace {

void apply(AccountRecord& r, const AccountPatch& p) {
    // An empty string counts as given and replaces the text.
    if (p.display_name) r.display_name = *p.display_name;
    if (p.signature) r.signature = *p.signature;
    if (p.color) r.color = *p.color;
    apply(r.signatures, p.signatures);
    apply(r.templates, p.templates);
    apply(r.categories, p.categories);
}

}  // namespace

CommandResult<std::optional<AccountRecord>> apply_account_patch(Store& store, std::string_view id,
                                                                const AccountPatch& p) {
    // A patch whose record the file could not hold changes nothing, in memory or on disk.
    if (auto copy = account_by_id(store, id)) {
        apply(*copy, p);
        if (auto refused = account_record_refusal(*copy)) return std::move(*refused);
    }
    std::optional<AccountRecord> updated;
    {
        std::unique_lock lock(store.accounts_lock);
        for (auto& r : store.accounts) {
            if (r.id != id) continue;
            // The patch goes onto the live record instead of the checked copy being stored, so a
            // change made to other fields in between is kept.
            apply(r, p);
            updated = r;
            break;
        }
    }
    auto saved = save_accounts(store);
    if (!saved) return std::move(saved).error();
    return updated;
}

}  // namespace pelora_lib
