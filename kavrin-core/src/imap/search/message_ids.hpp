#pragma once
// The header search of a conversation: the undeleted messages of one folder whose Message-ID,
// References or In-Reply-To holds one of the ids.
//
//   auto found = co_await search_message_ids(s, "Sent", {"a@x", "b@y"}, 100);

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "decode/models.hpp"
#include "imap/client/session.hpp"
#include "imap/conn/command.hpp"

namespace kavrin_core::imap {

inline constexpr std::size_t kIdsPerSearch = 5;
inline constexpr std::size_t kIdBytesPerSearch = 1200;

// Groups in order: an id joins the last group while it holds at most 4 ids and their bytes stay
// within 1200.
std::vector<std::vector<std::string>> message_id_groups(const std::vector<std::string>& ids);

// One SEARCH for a group: three HEADER terms per id, ORed to the right, each id quoted as "<id>".
ImapCommand message_id_search_command(const std::vector<std::string>& group, bool esearch);

// At most `limit` matches (the highest UIDs), their summaries highest UID first. The ids must be
// checked already (printable ASCII, 1 to 500 bytes).
asio::awaitable<Result<std::vector<MessageSummary>>> search_message_ids(ImapSession& session, std::string_view folder,
                                                                        const std::vector<std::string>& ids,
                                                                        std::uint32_t limit);

}  // namespace kavrin_core::imap
