/*
 * Runs one query over a named folder or over a filtered list of the account's folders, and merges
 * the matches into a single capped list. Folders are searched one after another, each with its own
 * session call and its own match limit, before the merged list is sorted and cut.
 */
#include "commands/messages/folder_search.hpp"

#include <algorithm>

#include "commands/folders/folder_records.hpp"
#include "state/mail_session.hpp"

namespace pelora_lib::commands {

using kavrin_core::MessageSummary;

std::vector<std::string> search_folder_list(const FolderList& folders) {
    std::vector<std::string> out;
    for (const auto& f : folders) {
        // Counts accepted folders only, so skipped ones do not use up the limit.
        if (out.size() >= kMaxSearchedFolders) break;
        if (!f.selectable || f.role == im::FolderRole::Trash || f.role == im::FolderRole::Junk) continue;
        out.push_back(f.path);
    }
    return out;
}

asio::awaitable<CommandResult<std::vector<MessageSummary>>> search_account(AppState& state,
                                                                           const AccountRecord& account,
                                                                           const im::SearchQuery& query,
                                                                           const std::optional<std::string>& folder,
                                                                           SearchLimits limits) {
    std::vector<std::string> paths;
    if (folder) {
        // A named folder bypasses the filter, so trash or junk can still be searched by name.
        paths.push_back(*folder);
    } else {
        auto folders = co_await cached_folder_list(state, account, folder_lister());
        if (!folders.ok()) co_return std::move(folders).error();
        paths = search_folder_list(*folders);
    }

    std::vector<MessageSummary> merged;
    for (const std::string& path : paths) {
        auto found = co_await with_mail_session(state, account, [&](im::ImapSession& s) {
            return im::search_folder(s, path, query, limits.per_folder);
        });
        if (!found.ok()) {
            if (found.error().code == "notFound") continue;
            co_return std::move(found).error();
        }
        for (auto& m : *found) merged.push_back(std::move(m));
    }
    // the texts are compared, not the times they stand for
    std::stable_sort(merged.begin(), merged.end(),
                     [](const MessageSummary& a, const MessageSummary& b) { return a.date > b.date; });
    // Sorting has to come first so the cut removes the lowest date texts. With the text limits, 12
    // folders of 60 matches give 720, of which 150 stay.
    if (merged.size() > limits.answer) merged.resize(limits.answer);
    co_return merged;
}

}  // namespace pelora_lib::commands
