#pragma once
// What send_message and save_draft share: attachments taken from stored messages, the folders of a
// role, the recipients' time text, and the removal of a draft the page names.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "compose/records.hpp"
#include "state/app_state.hpp"
#include "store/records.hpp"

namespace pelora_lib::commands {

// Every attachment that names an ImapPart fetched (one slot hold and one retry each) and carried as
// base64 in dataBase64; the others as given. The first failure ends it.
asio::awaitable<CommandResult<kavrin_core::compose::OutgoingMessage>> resolve_imap_part_attachments(
    AppState& state, const AccountRecord& account, kavrin_core::compose::UiOutgoing message);

// The path of the first folder of the list with that role.
std::optional<std::string> folder_with_role(const FolderList& folders, kavrin_core::imap::FolderRole role);

// RFC 3339 in UTC with "+00:00": the fraction with 3, 6 or 9 digits, the fewest that show it exactly;
// none when it is zero.
std::string recipient_time_text(std::chrono::system_clock::time_point now);

// To, then Cc, then Bcc into the recent contacts, with the time text.
asio::awaitable<void> remember_recipients(AppState& state, const kavrin_core::compose::OutgoingMessage& message,
                                          std::string time_text);

// The draft removed only when the server holds a draft at that UID (moved to the trash when one is
// given); every failure is ignored.
asio::awaitable<void> remove_named_draft(AppState& state, const AccountRecord& account,
                                         kavrin_core::compose::DraftRef draft, std::optional<std::string> trash);

}  // namespace pelora_lib::commands
