#pragma once
// The sync events of "mail-event": syncState, newMail and folderChanged, members sorted by key at
// every depth. syncState and folderChanged are plain json; newMail, which can carry a thousand
// summaries after a reconnect, is written straight to its text.
//
//   emit_sync_state(app.shell, id, sync_state::offline, "network error: ...");
//   emit_new_mail(app.shell, id, summaries);          // "INBOX"
//   emit_folder_changed(app.shell, id, "INBOX");      // the watcher's and the scheduler's form

#include <optional>
#include <string_view>
#include <vector>

#include "decode/models.hpp"
#include "shell/shell.hpp"

namespace pelora_lib {

namespace sync_state {
inline constexpr std::string_view idle = "idle";        // the watcher's connection is open
inline constexpr std::string_view offline = "offline";  // it will try again after its pause
inline constexpr std::string_view error = "error";      // it has stopped
}  // namespace sync_state

inline constexpr std::string_view watched_folder = "INBOX";

// The newMail payload as the page receives it, written once: the summaries with the same members and
// values as a command's answer, in list order, keys sorted at every depth.
shell::JsonText new_mail_payload(std::string_view account_id, std::string_view folder,
                                 const std::vector<kavrin_core::MessageSummary>& summaries);

// error: null when none.
void emit_sync_state(shell::Shell& shell, std::string_view account_id, std::string_view state,
                     std::optional<std::string_view> error);
void emit_new_mail(shell::Shell& shell, std::string_view account_id,
                   const std::vector<kavrin_core::MessageSummary>& summaries);
void emit_folder_changed(shell::Shell& shell, std::string_view account_id, std::string_view folder);

}  // namespace pelora_lib
