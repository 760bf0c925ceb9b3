/*
 * Turns the addresses found in mail into contact entries dated with the message they came from. A
 * list of summaries contributes senders only, while a message detail adds its To and Cc addresses.
 */
#include "commands/messages/seen_senders.hpp"

#include "store/contacts.hpp"

namespace pelora_lib::commands {

namespace {
SeenSender seen(const kavrin_core::Address& a, const std::string& date) { return {a.email, a.name, date}; }
}  // namespace

void remember_senders(AppState& state, const std::vector<kavrin_core::MessageSummary>& messages) {
    std::vector<SeenSender> senders;
    senders.reserve(messages.size());
    for (const auto& m : messages)
        if (m.from) senders.push_back(seen(*m.from, m.date));
    remember_contacts(state.store(), senders);
}

void remember_correspondents(AppState& state, const kavrin_core::MessageDetail& message) {
    // An address that stands in several headers is listed once for each, as nothing here removes
    // duplicates.
    std::vector<SeenSender> seen_list;
    if (message.from) seen_list.push_back(seen(*message.from, message.date));
    for (const auto& a : message.to) seen_list.push_back(seen(a, message.date));
    for (const auto& a : message.cc) seen_list.push_back(seen(a, message.date));
    remember_contacts(state.store(), seen_list);
}

}  // namespace pelora_lib::commands
