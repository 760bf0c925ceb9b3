#pragma once
// "mail-event" to the window labelled "main": the only way background work tells the front end.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/shell.hpp"

namespace pelora_lib {

inline constexpr std::string_view mail_event_name = "mail-event";
inline constexpr std::string_view main_window_label = "main";

// Takes over the payload (an object with "type"). Members come out sorted by key at every level,
// records built in field order included. Every failure is dropped: no main window, a shell that
// refuses, a payload that cannot be written.
void emit_mail_event(shell::Shell& shell, nlohmann::json payload);
void emit_mail_event(shell::Shell& shell, const nlohmann::ordered_json& payload);
// A payload already written as the page receives it (an object with "type", keys sorted).
void emit_mail_event(shell::Shell& shell, shell::JsonText payload);

// Payload builders for the event types.
nlohmann::json sync_state_event(std::string_view account_id, std::string_view state,
                                std::optional<std::string_view> error);
nlohmann::json new_mail_event(std::string_view account_id, std::string_view folder, nlohmann::json messages);
nlohmann::json folder_changed_event(std::string_view account_id, std::string_view folder);
nlohmann::json scheduled_sent_event(std::string_view account_id, std::string_view subject);
nlohmann::json scheduled_failed_event(std::string_view account_id, std::string_view subject,
                                      std::string_view error_code, std::string_view message);
nlohmann::json account_removed_event(std::string_view account_id, std::string_view reason);

}  // namespace pelora_lib
