/*
 * Measures how deep a JSON value nests, and selects, ranks and serialises contacts.
 * filter_contacts prepares the query itself, whereas contact_matches needs one that is already
 * trimmed and lower-cased.
 */
#include "commands/people/people.hpp"

#include <algorithm>
#include <utility>

#include "base/json_reader.hpp"
#include "base/text.hpp"

namespace pelora_lib::commands {

namespace text = kavrin_core::text;
using nlohmann::json;

std::size_t json_nesting_depth(const json& value) {
    std::size_t deepest = 0;
    // The explicit stack keeps deep input from exhausting the call stack. For {"a":[1]} the object
    // is taken at depth 1 and the array at depth 2; the number is never pushed, so the result is
    // 2.
    std::vector<std::pair<const json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        auto [v, depth] = pending.back();
        pending.pop_back();
        if (!v->is_structured()) continue;
        deepest = std::max(deepest, depth);
        for (const auto& child : *v)
            if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}

bool contact_matches(const Contact& c, std::string_view q) {
    if (q.empty()) return true;
    // The e-mail is compared as stored; only the name is lower-cased here.
    if (c.email.find(q) != std::string::npos) return true;
    return c.name && text::unicode_lowercase(*c.name).find(q) != std::string::npos;
}

void sort_contacts(std::vector<Contact>& contacts) {
    std::stable_sort(contacts.begin(), contacts.end(), [](const Contact& a, const Contact& b) {
        if (a.count != b.count) return a.count > b.count;
        if (a.last_used != b.last_used) return a.last_used > b.last_used;
        // The e-mail settles what is still equal, so contacts with different addresses have a
        // fixed order.
        return a.email < b.email;
    });
}

std::vector<Contact> filter_contacts(std::vector<Contact> contacts, const std::optional<std::string>& query) {
    const std::string q = query ? text::unicode_lowercase(text::trim(*query)) : std::string();
    std::erase_if(contacts, [&](const Contact& c) { return !contact_matches(c, q); });
    sort_contacts(contacts);
    return contacts;
}

std::string contacts_json(const std::vector<Contact>& contacts) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& c : contacts) out.push_back(contact_to_json(c));
    return kavrin_core::json::dump(out);
}

}  // namespace pelora_lib::commands
