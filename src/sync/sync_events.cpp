/*
 * Builds the sync events and hands them to emit_mail_event; the newMail text is appended piece by
 * piece to one string, the other two payloads come from the event builders.
 */
#include "sync/sync_events.hpp"

#include "answers/answer_json.hpp"
#include "events/mail_event.hpp"

namespace pelora_lib {

shell::JsonText new_mail_payload(std::string_view account_id, std::string_view folder,
                                 const std::vector<kavrin_core::MessageSummary>& summaries) {
    shell::JsonText payload;
    std::string& out = payload.text;
    // A guess at the final size, so that a long list seldom makes the string grow: ten summaries
    // reserve 7096 bytes plus the two names.
    out.reserve(96 + account_id.size() + folder.size() + summaries.size() * 700);
    // The literals carry the sorted order themselves, so a new member has to go in at its
    // alphabetical place.
    out += "{\"accountId\":";
    append_json_string(out, account_id);
    out += ",\"folder\":";
    append_json_string(out, folder);
    out += ",\"messages\":[";
    for (std::size_t i = 0; i < summaries.size(); ++i) {
        if (i) out += ',';
        append_summary(out, summaries[i], KeyOrder::Sorted);
    }
    out += "],\"type\":\"newMail\"}";
    return payload;
}

void emit_sync_state(shell::Shell& shell, std::string_view account_id, std::string_view state,
                     std::optional<std::string_view> error) {
    emit_mail_event(shell, sync_state_event(account_id, state, error));
}

void emit_new_mail(shell::Shell& shell, std::string_view account_id,
                   const std::vector<kavrin_core::MessageSummary>& summaries) {
    emit_mail_event(shell, new_mail_payload(account_id, watched_folder, summaries));
}

void emit_folder_changed(shell::Shell& shell, std::string_view account_id, std::string_view folder) {
    emit_mail_event(shell, folder_changed_event(account_id, folder));
}

}  // namespace pelora_lib
