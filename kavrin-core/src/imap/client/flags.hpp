#pragma once
// Flags and keywords of messages, and moving, deleting, expunging and appending them.
//
//   auto left_out = co_await store_flags(s, "INBOX", uids, {MessageFlag::Seen}, {MessageFlag::Flagged});
//   auto refused  = co_await store_keywords(s, "INBOX", uids, {"$Pinned"}, {});
//   auto pairs    = co_await move_messages_uids(s, "INBOX", uids, "Archive");   // MOVE, or COPY+STORE+EXPUNGE
//   auto uid      = co_await append_to_folder(s, "Sent", {MessageFlag::Seen}, raw);

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "imap/client/session.hpp"
#include "imap/conn/command.hpp"
#include "imap/conn/completion.hpp"
#include "mail/flags.hpp"

namespace kavrin_core::imap {

enum class MessageFlag { Seen, Flagged, Answered, Draft, Forwarded, MdnSent, Deleted };

std::string_view message_flag_name(MessageFlag flag) noexcept;

Status validate_keyword(std::string_view keyword);
Status validate_keywords(const std::vector<std::string>& keywords);

asio::awaitable<Result<std::vector<MessageFlag>>> store_flags(ImapSession& session, std::string_view folder,
                                                              std::vector<std::uint32_t> uids,
                                                              std::vector<MessageFlag> set,
                                                              std::vector<MessageFlag> clear);
asio::awaitable<Result<std::vector<std::string>>> store_keywords(ImapSession& session, std::string_view folder,
                                                                 std::vector<std::uint32_t> uids,
                                                                 std::vector<std::string> add,
                                                                 std::vector<std::string> remove);
asio::awaitable<Result<std::vector<std::pair<std::uint32_t, mail::Flags>>>> fetch_flags(ImapSession& session,
                                                                                  std::string_view folder,
                                                                                  std::vector<std::uint32_t> uids);

using UidPair = std::pair<std::uint32_t, std::uint32_t>;  // source, destination

// What MOVE and COPY keep: the untagged status responses with a COPYUID code.
Keep keep_copyuid(const ImapResponse& response);
// COPYUID codes of the tagged reply, then of untagged status responses.
std::vector<UidPair> copyuid_pairs(const Completion& completion);

asio::awaitable<Result<std::vector<UidPair>>> move_messages_uids(ImapSession& session, std::string_view source,
                                                                 std::vector<std::uint32_t> uids,
                                                                 std::string_view destination);
asio::awaitable<Status> move_uids_to(ImapSession& session, std::string_view source, std::vector<std::uint32_t> uids,
                                     std::string_view destination);
// The folder must be selected. Without UIDPLUS this is a plain EXPUNGE: every message of the folder
// marked \Deleted goes, also ones outside the set.
asio::awaitable<Status> expunge_uids(ImapSession& session, std::string_view uid_set);
asio::awaitable<Status> delete_messages_uids(ImapSession& session, std::string_view folder,
                                             std::vector<std::uint32_t> uids, std::optional<std::string> trash);

// The UTC seconds written as an APPEND date: "05-Mar-2024 14:07:09 +0000".
std::string append_date_text(std::int64_t unix_seconds);
asio::awaitable<Result<std::optional<std::uint32_t>>> append_message(ImapSession& session, std::string_view folder,
                                                                      std::vector<MessageFlag> flags,
                                                                      std::optional<std::int64_t> internal_date,
                                                                      std::string message);
asio::awaitable<Result<std::optional<std::uint32_t>>> append_to_folder(ImapSession& session, std::string_view folder,
                                                                       std::vector<MessageFlag> flags,
                                                                       std::string message);

}  // namespace kavrin_core::imap
