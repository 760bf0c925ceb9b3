#pragma once
// What search and search_query share: the folders to search, one slot per folder, the merge.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "decode/models.hpp"
#include "errors/command_error.hpp"
#include "imap/search/search.hpp"
#include "state/app_state.hpp"

namespace pelora_lib::commands {

inline constexpr std::size_t kMaxSearchedFolders = 12;

struct SearchLimits {
    std::uint32_t per_folder;
    std::size_t answer;
};
inline constexpr SearchLimits kTextSearchLimits{60, 150};
inline constexpr SearchLimits kQuerySearchLimits{100, 100};

// Selectable folders other than trash and junk, in list order, at most 12.
std::vector<std::string> search_folder_list(const FolderList& folders);

// The named folder, or the account's folders; each searched on a slot of its own. A folder the
// server will not open is skipped; any other failure ends the search. Newest date text first.
asio::awaitable<CommandResult<std::vector<kavrin_core::MessageSummary>>> search_account(
    AppState& state, const AccountRecord& account, const kavrin_core::imap::SearchQuery& query,
    const std::optional<std::string>& folder, SearchLimits limits);

}  // namespace pelora_lib::commands
