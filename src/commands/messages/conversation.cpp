/*
 * Gathers the messages that belong with an opened one by following Message-IDs through its folder
 * and the account's Sent folder. The handler runs the search on one mail session: it loads the
 * opened message, searches for its related ids, then searches once more for ids the first matches
 * brought in. The combined list is then stripped of duplicates, ordered and capped, and its
 * senders are remembered before it is answered.
 */
#include <unordered_set>

#include <fmt/format.h>

#include "answers/answer_json.hpp"
#include "commands/handlers.hpp"
#include "state/seen_senders.hpp"
#include "state/mail_session.hpp"
#include "imap/client/conversation.hpp"
#include "imap/client/messages.hpp"
#include "imap/folders/folders.hpp"
#include "imap/search/message_ids.hpp"

namespace pelora_lib::commands {

namespace {

using kavrin_core::CoreError;
using kavrin_core::MessageSummary;
using kavrin_core::Result;

// The first pass looks for the ids of the opened message, the second for new ids found in those
// matches. Ids that first turn up in the second pass are not followed.
constexpr int kPasses = 2;
constexpr std::uint32_t kMatchesPerFolder = 100;
constexpr std::size_t kAnswerSize = 50;

// The first copy of a message wins, then the first of a Message-ID; oldest first; at most 50,
// the opened message always kept.
std::vector<MessageSummary> order_and_cap(std::vector<MessageSummary> found, std::string_view folder,
                                          std::uint32_t uid) {
    std::vector<MessageSummary> kept;
    std::unordered_set<std::string> places, ids;
    for (auto& m : found) {
        // A UID is unique only within its folder, so the key holds both. The UID comes first and
        // is all digits, so the line break ends it clearly whatever the folder name contains.
        if (!places.insert(fmt::format("{}\n{}", m.uid, m.folder)).second) continue;
        // Messages without a Message-ID cannot be compared this way and are all kept.
        if (m.message_id && !ids.insert(*m.message_id).second) continue;
        kept.push_back(std::move(m));
    }
    im::order_conversation(kept);
    if (kept.size() <= kAnswerSize) return kept;
    // With 53 messages, 3 must go, taken from the oldest end. If the opened message is among those
    // three it is passed over and the fourth is dropped instead, so 50 remain.
    std::size_t to_drop = kept.size() - kAnswerSize;
    std::vector<MessageSummary> out;
    out.reserve(kAnswerSize);
    for (auto& m : kept) {
        if (to_drop > 0 && !(m.uid == uid && m.folder == folder)) {
            --to_drop;
            continue;
        }
        out.push_back(std::move(m));
    }
    return out;
}

asio::awaitable<Result<std::vector<MessageSummary>>> find_conversation_on(im::ImapSession& s, std::string_view folder,
                                                                         std::uint32_t uid) {
    KC_CO_TRY_VOID(co_await im::select_folder(s, folder, true));
    std::vector<std::uint32_t> wanted(1, uid);
    KC_CO_TRY(std::vector<MessageSummary> own, co_await im::fetch_summaries(s, folder, std::move(wanted)));
    auto opened = std::find_if(own.begin(), own.end(), [&](const MessageSummary& m) { return m.uid == uid; });
    if (opened == own.end()) co_return CoreError::not_found(fmt::format("message {} not found in \"{}\"", uid, folder));

    // braced lists in coroutine frames trip g++ 12
    std::vector<std::string> folders;
    folders.emplace_back(folder);
    KC_CO_TRY(std::vector<im::Folder> listed, co_await im::list_folders_status(s, true));
    // Only the first selectable Sent folder counts, and it is not added again when it is the
    // opened folder, which would search it twice.
    for (const auto& f : listed)
        if (f.role == im::FolderRole::Sent && f.selectable) {
            if (f.path != folder) folders.push_back(f.path);
            break;
        }

    std::vector<MessageSummary> result;
    // The opened message goes in first so that its copy, not one from Sent with the same
    // Message-ID, survives the duplicate check.
    result.push_back(std::move(*opened));
    std::unordered_set<std::string> searched;
    std::vector<std::string> ids = im::dedupe_message_ids(im::related_message_ids(result.front()));
    for (int pass = 0; pass < kPasses; ++pass) {
        std::vector<std::string> fresh;
        // The set takes its own copy before the id is moved on, so a later pass can still tell
        // that it was searched.
        for (auto& id : ids)
            if (searched.insert(id).second) fresh.push_back(std::move(id));
        if (fresh.empty()) break;
        std::vector<MessageSummary> pass_found;
        for (std::size_t i = 0; i < folders.size(); ++i) {
            auto found = co_await im::search_message_ids(s, folders[i], fresh, kMatchesPerFolder);
            if (!found.ok()) {
                // a Sent folder the server will not open is left out of this pass
                if (i > 0 && found.error().kind == kavrin_core::ErrorKind::NotFound) continue;
                // A failure in the opened folder, at index 0, ends the whole search, and matches
                // already found are discarded.
                co_return std::move(found).error();
            }
            for (auto& m : *found) pass_found.push_back(std::move(m));
        }
        std::vector<std::string> next;
        for (const auto& m : pass_found) {
            auto related = im::related_message_ids(m);
            next.insert(next.end(), related.begin(), related.end());
        }
        ids = im::dedupe_message_ids(next);
        for (auto& m : pass_found) result.push_back(std::move(m));
    }
    co_return order_and_cap(std::move(result), folder, uid);
}

}  // namespace

asio::awaitable<Answer> conversation(CommandContext&, AppState& state, MessageRef args) {
    auto account = find_account(state, args.account_id);
    if (!account) co_return fail(account.error());

    auto found = co_await with_mail_session(state, *account, [&](im::ImapSession& s) {
        return find_conversation_on(s, args.folder, args.uid);
    });
    if (!found.ok()) co_return fail(found.error());
    // Must come before the answer is built, since that moves the messages away.
    co_await remember_senders(state, *found);
    co_return json_answer(summaries_to_json(std::move(*found)));
}

}  // namespace pelora_lib::commands
