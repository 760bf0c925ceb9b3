#include "sync/sync_events.hpp"

#include "answers/answer_json.hpp"
#include "events/mail_event.hpp"

namespace pelora_lib {

using nlohmann::json;

nlohmann::json summaries_json(const std::vector<kavrin_core::MessageSummary>& summaries) {
    // Read back from the commands' own writer: one definition of a summary's members and values.
    // That writer replaces ill-formed UTF-8, so its text always parses.
    std::string text = "[";
    for (std::size_t i = 0; i < summaries.size(); ++i) {
        if (i) text += ',';
        append_summary(text, summaries[i]);
    }
    text += ']';
    return json::parse(text, nullptr, false);
}

void emit_sync_state(shell::Shell& shell, std::string_view account_id, std::string_view state,
                     std::optional<std::string_view> error) {
    emit_mail_event(shell, sync_state_event(account_id, state, error));
}

void emit_new_mail(shell::Shell& shell, std::string_view account_id,
                   const std::vector<kavrin_core::MessageSummary>& summaries) {
    json messages = summaries_json(summaries);
    if (messages.is_discarded()) return;
    emit_mail_event(shell, new_mail_event(account_id, watched_folder, std::move(messages)));
}

void emit_folder_changed(shell::Shell& shell, std::string_view account_id, std::string_view folder) {
    emit_mail_event(shell, folder_changed_event(account_id, folder));
}

}  // namespace pelora_lib
