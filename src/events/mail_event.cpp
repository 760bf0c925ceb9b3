/*
 * Builds the payloads of mail events and sends them to the main window. The emit overloads form a
 * chain: ordered JSON becomes plain JSON, that becomes text, and the text goes to the shell. Each
 * stage catches its own exceptions, so a failed event is dropped and the caller carries on. The
 * builders send nothing; they return an object with a "type" and the account id.
 */
#include "events/mail_event.hpp"

namespace pelora_lib {

using nlohmann::json;

void emit_mail_event(shell::Shell& shell, shell::JsonText payload) {
    try {
        shell.emit_text(main_window_label, mail_event_name, std::move(payload));
    } catch (...) {
        // Best effort by contract: the caller's work never depends on delivery.
    }
}

void emit_mail_event(shell::Shell& shell, json payload) {
    shell::JsonText text;
    try {
        // Invalid UTF-8 is replaced, since the library's default handler would throw and the whole
        // event would be lost.
        text.text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (...) {
        return;
    }
    emit_mail_event(shell, std::move(text));
}

void emit_mail_event(shell::Shell& shell, const nlohmann::ordered_json& payload) {
    json sorted;
    try {
        // Plain json sorts its keys, so the insertion order of the ordered payload is not kept.
        sorted = json(payload);
    } catch (...) {
        return;
    }
    emit_mail_event(shell, std::move(sorted));
}

json sync_state_event(std::string_view account_id, std::string_view state, std::optional<std::string_view> error) {
    // Each inner pair starts with a string, which makes the library read the list as an object.
    // "error" is present even without an error, as null, while an empty error text stays an empty
    // string.
    return {{"type", "syncState"},
            {"accountId", account_id},
            {"state", state},
            {"error", error ? json(*error) : json(nullptr)}};
}

json new_mail_event(std::string_view account_id, std::string_view folder, json messages) {
    return {{"type", "newMail"}, {"accountId", account_id}, {"folder", folder}, {"messages", std::move(messages)}};
}

json folder_changed_event(std::string_view account_id, std::string_view folder) {
    return {{"type", "folderChanged"}, {"accountId", account_id}, {"folder", folder}};
}

json scheduled_sent_event(std::string_view account_id, std::string_view subject) {
    return {{"type", "scheduledSent"}, {"accountId", account_id}, {"subject", subject}};
}

json scheduled_failed_event(std::string_view account_id, std::string_view subject, std::string_view error_code,
                            std::string_view message) {
    // Here "error" carries the code, and the readable text travels separately in "message".
    return {{"type", "scheduledFailed"},
            {"accountId", account_id},
            {"subject", subject},
            {"error", error_code},
            {"message", message}};
}

json account_removed_event(std::string_view account_id, std::string_view reason) {
    return {{"type", "accountRemoved"}, {"accountId", account_id}, {"reason", reason}};
}

}  // namespace pelora_lib
