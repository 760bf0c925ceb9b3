#include "store/contacts.hpp"

#include <algorithm>
#include <limits>

#include "base/text.hpp"
#include "store/accessors.hpp"
#include "store/lowercase.hpp"

namespace pelora_lib {

bool is_automated_sender(std::string_view address) {
    const auto at = address.find('@');
    const std::string_view local = at == std::string_view::npos ? address : address.substr(0, at);
    std::string reduced;
    for (char c : local) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) reduced += c;
        else if (c >= 'A' && c <= 'Z') reduced += kavrin_core::text::ascii_lower(c);
    }
    if (reduced.empty()) return false;
    return reduced.find("noreply") != std::string::npos || reduced.find("donotreply") != std::string::npos ||
           reduced == "mailerdaemon";
}

std::optional<std::string> contact_key_for(std::string_view address, const std::vector<std::string>& own_addresses) {
    std::string key = unicode_lowercase(kavrin_core::text::trim(address));
    const auto at = key.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == key.size()) return std::nullopt;
    if (std::find(own_addresses.begin(), own_addresses.end(), key) != own_addresses.end()) return std::nullopt;
    if (is_automated_sender(key)) return std::nullopt;
    return key;
}

namespace {

std::vector<std::string> own_addresses(const Store& store) {
    std::shared_lock lock(store.accounts_lock);
    std::vector<std::string> out;
    out.reserve(store.accounts.size());
    for (const auto& a : store.accounts) out.push_back(unicode_lowercase(a.email));
    return out;
}

// Steps of one sighting; the caller holds the contacts mutex.
void merge(ContactMap& contacts, std::string key, const SeenSender& s) {
    auto [it, inserted] = contacts.try_emplace(key);
    Contact& c = it->second;
    if (inserted) c.email = std::move(key);
    if (c.count != std::numeric_limits<std::uint32_t>::max()) ++c.count;
    if (!c.name && s.name && !kavrin_core::text::trim(*s.name).empty()) c.name = *s.name;
    if (s.date > c.last_used) c.last_used = s.date;
}

}  // namespace

void remember_contacts(Store& store, std::span<const SeenSender> senders) {
    if (senders.empty()) return;
    const auto own = own_addresses(store);  // accounts lock released before the contacts mutex
    std::vector<std::pair<std::string, const SeenSender*>> keyed;
    keyed.reserve(senders.size());
    for (const auto& s : senders)
        if (auto key = contact_key_for(s.email, own)) keyed.emplace_back(std::move(*key), &s);
    if (keyed.empty()) return;

    // Merge and write under one hold of the mutex: the file then carries every merge so far,
    // and a page of senders costs one rewrite instead of one per message.
    std::lock_guard lock(store.contacts_lock);
    for (auto& [key, s] : keyed) merge(store.contacts, std::move(key), *s);
    [[maybe_unused]] auto written = write_contacts_file(store.data_dir / "contacts.json", store.contacts);
}

void remember_contacts(Store& store, const SeenSender& sender) {
    remember_contacts(store, std::span<const SeenSender>(&sender, 1));
}

}  // namespace pelora_lib
