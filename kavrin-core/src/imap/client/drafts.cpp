/*
 * Removes a message only after confirming that it is a draft, and finds a stored message again by
 * its Message-ID. Both paths let a server search narrow the choice and then check the answer
 * locally, against the UID in one case and the fetched summaries in the other. Each search needs
 * its folder selected first. The deletion itself is left to delete_messages_uids.
 */
#include "imap/client/drafts.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "imap/client/flags.hpp"
#include "imap/client/messages.hpp"
#include "imap/client/uids.hpp"
#include "imap/conn/execution.hpp"

namespace kavrin_core::imap {

namespace {
// Candidates of one Message-ID: more than a handful means the server matched loosely.
constexpr std::uint32_t kMessageIdCandidates = 20;
}  // namespace

std::string draft_search_criteria(std::uint32_t uid) { return fmt::format("UID {} DRAFT", uid); }

ImapCommand message_id_header_search(std::string_view message_id, bool esearch) {
    ImapCommand cmd = command_from_words(esearch ? "UID SEARCH RETURN (ALL)" : "UID SEARCH");
    // HEADER matches substrings, so a hit may carry a longer id; find_message_id compares the
    // fetched ids itself.
    push_text(cmd, " UNDELETED HEADER MESSAGE-ID ");
    push_astring(cmd, fmt::format("<{}>", message_id));
    return cmd;
}

asio::awaitable<Result<bool>> is_stored_draft(ImapSession& session, std::string_view folder, std::uint32_t uid) {
    KC_CO_TRY_VOID(co_await select_folder(session, folder, true));
    KC_CO_TRY(std::vector<std::uint32_t> found, co_await uid_search(session, draft_search_criteria(uid)));
    // Looks for the UID itself instead of trusting that a non-empty answer means a match.
    co_return std::find(found.begin(), found.end(), uid) != found.end();
}

asio::awaitable<Result<bool>> remove_draft(ImapSession& session, std::string_view folder, std::uint32_t uid,
                                           std::optional<std::string> trash) {
    KC_CO_TRY(bool draft, co_await is_stored_draft(session, folder, uid));
    if (!draft) co_return false;
    // not a braced list inside the co_await: g++ 12 cannot initialise it in the frame
    std::vector<std::uint32_t> uids(1, uid);
    KC_CO_TRY_VOID(co_await delete_messages_uids(session, folder, std::move(uids), std::move(trash)));
    co_return true;
}

asio::awaitable<Result<std::optional<std::uint32_t>>> find_message_id(ImapSession& session, std::string_view folder,
                                                                      std::string_view message_id) {
    std::optional<std::uint32_t> none;
    if (message_id.empty()) co_return none;
    KC_CO_TRY_VOID(co_await select_folder(session, folder, true));
    const bool esearch = session.connection.has_capability("ESEARCH");
    KC_CO_TRY(Completion c, co_await run_command(session.connection, message_id_header_search(message_id, esearch),
                                                 keep_search));
    KC_CO_TRY(Completion ok, command_failed_error(std::move(c), "SEARCH"));
    // Only the newest 20 candidates are fetched, so an exact match older than those is not found.
    auto uids = sort_uids_newest(parse_search_uids(ok.untagged), kMessageIdCandidates);
    KC_CO_TRY(std::vector<MessageSummary> found, co_await fetch_summaries(session, folder, std::move(uids)));
    // fetch_summaries returns the highest UID first, so the first exact match is also the newest.
    for (const auto& s : found)
        if (s.message_id && *s.message_id == message_id) co_return s.uid;
    co_return none;
}

}  // namespace kavrin_core::imap
