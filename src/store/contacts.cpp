#include "store/contacts.hpp"

#include <algorithm>
#include <limits>

#include "base/log.hpp"
#include "base/text.hpp"
#include "decode/classify.hpp"
#include "store/accessors.hpp"

namespace pelora_lib {

std::optional<std::string> contact_address_for_recipient(std::string_view address, const std::vector<std::string>& own_addresses) {
    std::string key = kavrin_core::text::unicode_lowercase(kavrin_core::text::trim(address));
    const auto at = key.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == key.size()) return std::nullopt;
    if (std::find(own_addresses.begin(), own_addresses.end(), key) != own_addresses.end()) return std::nullopt;
    if (kavrin_core::decode::is_automated_sender(key)) return std::nullopt;
    return key;
}

namespace {

std::vector<std::string> own_addresses(const Store& store) {
    std::shared_lock lock(store.accounts_lock);
    std::vector<std::string> out;
    out.reserve(store.accounts.size());
    for (const auto& a : store.accounts) out.push_back(kavrin_core::text::unicode_lowercase(a.email));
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
        if (auto key = contact_address_for_recipient(s.email, own)) keyed.emplace_back(std::move(*key), &s);
    if (keyed.empty()) return;

    // Merge and write under one hold of the mutex: the file then carries every merge so far,
    // and a page of senders costs one rewrite instead of one per message.
    std::lock_guard lock(store.contacts_lock);
    for (auto& [key, s] : keyed) merge(store.contacts, std::move(key), *s);
    auto written = write_contacts_file(store.data_dir / "contacts.json", store.contacts);
    if (!written)
        KC_LOG(Level::Warn, "pelora_lib::store", "contacts.json could not be written: {}", written.error().message);
}

void remember_contacts(Store& store, const SeenSender& sender) {
    remember_contacts(store, std::span<const SeenSender>(&sender, 1));
}

}  // namespace pelora_lib
