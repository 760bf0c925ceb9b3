#pragma once
// Recent correspondents learnt from the mail the user reads.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.hpp"

namespace pelora_lib {

// One sender seen in a message: its address, display name (if any) and the message's date text.
struct SeenSender {
    std::string email;
    std::optional<std::string> name;
    std::string date;
};

// The contact key for an address: trimmed and lower-cased; none for an address without a usable
// at sign, one of the own (lower-cased) addresses, or an automated sender.
std::optional<std::string> contact_address_for_recipient(std::string_view address, const std::vector<std::string>& own_addresses);

// Merges every usable sender of the batch (in order) and rewrites "contacts.json" once when at
// least one was recorded. Blocks on the file: callers on the run time go through the blocking pool.
// Never fails towards the caller; a failed write is logged and keeps the change in memory.
void remember_contacts(Store& store, std::span<const SeenSender> senders);
void remember_contacts(Store& store, const SeenSender& sender);

}  // namespace pelora_lib
