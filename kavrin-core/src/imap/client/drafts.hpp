#pragma once
// Finding and removing stored drafts. A reference from the page only names a folder and a UID, so a
// removal first checks that the server holds a draft there; a new copy whose UID the APPEND did not
// report is found by its Message-ID.
//
//   auto gone = co_await remove_draft(s, "Drafts", 42, std::nullopt);   // false: no draft there
//   auto uid  = co_await find_message_id(s, "Drafts", "1f0c...@example.org");

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "imap/client/session.hpp"
#include "imap/conn/command.hpp"

namespace kavrin_core::imap {

// "UID {} DRAFT" and "UNDELETED HEADER Message-ID <id>", as the search commands send them.
std::string draft_search_criteria(std::uint32_t uid);
ImapCommand message_id_header_search(std::string_view message_id, bool esearch);

// Whether the folder holds a message with this UID flagged \Draft.
asio::awaitable<Result<bool>> is_stored_draft(ImapSession& session, std::string_view folder, std::uint32_t uid);

// When the UID names a draft: delete_messages_uids with the trash (moved there, or flagged and
// expunged without one). Answers whether a draft was there.
asio::awaitable<Result<bool>> remove_draft(ImapSession& session, std::string_view folder, std::uint32_t uid,
                                           std::optional<std::string> trash);

// The newest undeleted message whose Message-ID (envelope, without angle brackets) equals the id
// byte for byte; the server's HEADER search only narrows the candidates.
asio::awaitable<Result<std::optional<std::uint32_t>>> find_message_id(ImapSession& session, std::string_view folder,
                                                                      std::string_view message_id);

}  // namespace kavrin_core::imap
