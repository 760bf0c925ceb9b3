#pragma once
// Snoozing over IMAP: the snoozed folder, moving messages into it with their wake time as a
// "$snz_" keyword, and bringing them back. The keyword on the server is the only record of a
// snooze. Every operation runs on a borrowed session whose slot the caller holds throughout.
//
//   SnoozeProgress progress;
//   co_await snooze_uids(s, "INBOX", {12, 15}, 30, &progress);   // progress.moving: the move began
//   co_await ensure_snoozed_folder(s, false)                     // path, or none without creating
//   co_await wake_snoozed(s, "Snoozed", "INBOX", items)          // unread, moved, keywords off

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "imap/client/session.hpp"
#include "snooze/plan.hpp"

namespace kavrin_core::snooze {

inline constexpr std::string_view kSnoozedFolderName = "Snoozed";

// Set once the messages start to leave their folder: a failure from then on must not be rerun,
// since a second run would find nothing left to snooze while the moved copies lack their keyword.
struct SnoozeProgress {
    bool moving = false;
};

// The first selectable folder with the snoozed role (roles only, no counts); with create, makes and
// subscribes "Snoozed" under the personal namespace when there is none.
asio::awaitable<Result<std::optional<std::string>>> ensure_snoozed_folder(imap::ImapSession& session, bool create);

// The UIDNEXT of a folder from STATUS.
asio::awaitable<Result<std::uint32_t>> read_uidnext(imap::ImapSession& session, std::string_view folder);

asio::awaitable<Result<std::vector<FlagRow>>> fetch_flag_rows(imap::ImapSession& session, std::string_view folder,
                                                              std::vector<std::uint32_t> uids);

// Stores the keyword and reads the flags back; every row must carry it.
asio::awaitable<Result<std::vector<FlagRow>>> store_snooze_keyword(imap::ImapSession& session, std::string_view folder,
                                                                   std::vector<std::uint32_t> uids,
                                                                   std::string keyword);
// Takes every other snooze time off the rows, one STORE per distinct list.
asio::awaitable<Status> remove_stale_snooze_keywords(imap::ImapSession& session, std::string_view folder,
                                                     const std::vector<FlagRow>& rows, std::string_view keyword);

asio::awaitable<Status> snooze_uids(imap::ImapSession& session, std::string source, std::vector<std::uint32_t> uids,
                                    std::int64_t minutes, SnoozeProgress* progress = nullptr);

// Marks the messages unread, moves them and takes their snooze keywords off the moved copies (best
// effort: a failure there is only logged).
asio::awaitable<Status> wake_snoozed(imap::ImapSession& session, std::string from, std::string to,
                                     std::vector<WakeItem> items);

}  // namespace kavrin_core::snooze
