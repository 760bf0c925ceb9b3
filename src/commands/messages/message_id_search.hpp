#pragma once
// The header search of a conversation: the undeleted messages of one folder whose Message-ID,
// References or In-Reply-To holds one of the ids. Belongs with the mailbox layer's operations.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "decode/models.hpp"
#include "imap/client/session.hpp"
#include "imap/conn/command.hpp"

namespace pelora_lib::commands {

inline constexpr std::size_t kIdsPerSearch = 5;
inline constexpr std::size_t kIdBytesPerSearch = 1200;

// Groups in order: an id joins the last group while it holds at most 4 ids and their bytes stay
// within 1200.
std::vector<std::vector<std::string>> message_id_groups(const std::vector<std::string>& ids);

// One SEARCH for a group: three HEADER terms per id, ORed to the right, each id quoted as "<id>".
kavrin_core::imap::ImapCommand message_id_search_command(const std::vector<std::string>& group, bool esearch);

// At most `limit` matches (the highest UIDs), their summaries highest UID first. The ids must be
// checked already (printable ASCII, 1 to 500 bytes).
asio::awaitable<kavrin_core::Result<std::vector<kavrin_core::MessageSummary>>> search_message_ids(
    kavrin_core::imap::ImapSession& session, std::string_view folder, const std::vector<std::string>& ids,
    std::uint32_t limit);

}  // namespace pelora_lib::commands
