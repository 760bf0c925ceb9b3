/*
 * Lists the recent contacts that match an optional query. The query is trimmed and lower-cased
 * once, as contact_matches expects, and only matches are copied under contacts_lock; sorting and
 * writing JSON wait until the lock is released.
 */
#include "base/text.hpp"
#include "commands/handlers.hpp"
#include "commands/people/people.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> list_contacts(CommandContext&, AppState& state, ListContactsArgs args) {
    namespace text = kavrin_core::text;
    const std::string query = args.query ? text::unicode_lowercase(text::trim(*args.query)) : std::string();
    std::vector<Contact> kept;
    {
        const Store& store = state.store();
        std::lock_guard lock(store.contacts_lock);
        for (const auto& [key, contact] : store.contacts)
            if (contact_matches(contact, query)) kept.push_back(contact);
    }
    sort_contacts(kept);
    co_return json_answer(contacts_json(kept));
}

}  // namespace pelora_lib::commands
