// Searching one folder for the messages that name any of a list of Message-IDs.
#include "imap/search/message_ids.hpp"

#include "imap/client/messages.hpp"
#include "imap/client/uids.hpp"
#include "imap/conn/execution.hpp"

namespace kavrin_core::imap {

// Finds the messages of a conversation by splitting the ids into small groups and running one UID
// SEARCH per group on the selected folder. The UIDs of all groups are gathered first and cut to
// the limit afterwards, so the newest matches win whichever group found them.
std::vector<std::vector<std::string>> message_id_groups(const std::vector<std::string>& ids) {
    std::vector<std::vector<std::string>> groups;
    std::size_t bytes = 0;
    for (const std::string& id : ids) {
        // With ids of 500 bytes, two fit (1000) and the third would make 1500, so it opens a new
        // group. A single id above the limit still gets a group of its own.
        if (!groups.empty() && groups.back().size() < kIdsPerSearch && bytes + id.size() <= kIdBytesPerSearch) {
            groups.back().push_back(id);
            bytes += id.size();
            continue;
        }
        groups.push_back({id});
        bytes = id.size();
    }
    return groups;
}

ImapCommand message_id_search_command(const std::vector<std::string>& group, bool esearch) {
    static constexpr std::string_view kHeaders[] = {"MESSAGE-ID", "REFERENCES", "IN-REPLY-TO"};
    ImapCommand cmd = command_from_words(esearch ? "UID SEARCH RETURN (ALL)" : "UID SEARCH");
    push_text(cmd, " UNDELETED");
    const std::size_t terms = group.size() * 3;
    std::size_t n = 0;
    for (const std::string& id : group)
        for (std::string_view header : kHeaders) {
            // OR takes exactly two keys, so every term but the last is preceded by one. A single
            // id gives three terms: OR HEADER, OR HEADER, HEADER. The group must not be empty, or
            // UNDELETED alone would match the whole folder.
            push_text(cmd, ++n < terms ? " OR HEADER " : " HEADER ");
            push_text(cmd, header);
            push_text(cmd, " ");
            push_astring(cmd, "<" + id + ">");
        }
    return cmd;
}

asio::awaitable<Result<std::vector<MessageSummary>>> search_message_ids(ImapSession& session, std::string_view folder,
                                                                        const std::vector<std::string>& ids,
                                                                        std::uint32_t limit) {
    std::vector<MessageSummary> none;
    if (ids.empty() || limit == 0) co_return none;
    KC_CO_TRY_VOID(co_await select_folder(session, folder, true));
    const bool esearch = session.connection.has_capability("ESEARCH");
    std::vector<std::uint32_t> uids;
    for (const auto& group : message_id_groups(ids)) {
        KC_CO_TRY(Completion c, co_await run_command(session.connection, message_id_search_command(group, esearch), keep_search));
        // One refused group fails the whole search instead of giving a partial result.
        KC_CO_TRY(Completion ok, command_failed_error(std::move(c), "SEARCH"));
        auto found = parse_search_uids(ok.untagged);
        uids.insert(uids.end(), found.begin(), found.end());
    }
    co_return co_await fetch_summaries(session, folder, sort_uids_newest(std::move(uids), limit));
}

}  // namespace kavrin_core::imap
