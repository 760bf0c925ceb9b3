/*
 * Stores a draft in the account's Drafts folder and answers with its folder and UID. The message
 * is completed and built first, then the folder is found and the bytes are appended; the UID comes
 * from the append or from a lookup. The previous draft is removed only after that, so a failure
 * before then leaves it in place.
 */
#include "answers/answer_json.hpp"
#include "commands/folders/folder_records.hpp"
#include "commands/handlers.hpp"
#include "commands/sending/outgoing_parts.hpp"
#include "state/mail_session.hpp"
#include "compose/sending.hpp"
#include "imap/client/drafts.hpp"
#include "imap/client/flags.hpp"
#include "imap/client/messages.hpp"

namespace pelora_lib::commands {

namespace {
// The newest undeleted drafts the lookup of a copy without APPENDUID reads first.
constexpr std::uint32_t kDraftScan = 10;

// The new copy among the newest drafts; when they do not hold it (other drafts came in since), by
// its Message-ID.
asio::awaitable<kavrin_core::Result<std::optional<std::uint32_t>>> find_new_copy(im::ImapSession& s,
                                                                                  const std::string& folder,
                                                                                  const std::string& message_id) {
    auto page = co_await im::list_message_page(s, folder, std::nullopt, kDraftScan);
    if (!page.ok()) co_return std::move(page).error();
    for (const auto& m : *page)
        if (m.message_id && *m.message_id == message_id) co_return std::optional(m.uid);
    // An empty result means that no copy was found, which save_draft does not treat as a failure.
    co_return co_await im::find_message_id(s, folder, message_id);
}
}  // namespace

asio::awaitable<Answer> save_draft(CommandContext&, AppState& state, SaveDraftArgs args) {
    auto account = find_account(state, args.account_id);
    if (!account) co_return fail(account.error());

    auto message = co_await resolve_imap_part_attachments(state, *account, std::move(args.message));
    if (!message.ok()) co_return fail(message.error());
    auto built = co_await build_draft_message(state, *account, std::move(*message));
    if (!built.ok()) co_return fail(command_error_from_core(std::move(built).error()));
    // Both names refer into built, which must outlive them. Emptying bytes later leaves message_id
    // usable for the lookup.
    std::string& bytes = built->first;
    const std::string& message_id = built->second;

    auto folders = co_await cached_folder_list(state, *account, folder_lister());
    if (!folders.ok()) co_return fail(folders.error());
    auto drafts = folder_with_role(*folders, im::FolderRole::Drafts);
    if (!drafts) co_return fail(command_error("notFound", "No Drafts folder"));

    auto appended = co_await with_mail_session(state, *account, [&](im::ImapSession& s) {
        return im::append_to_folder(s, *drafts, {im::MessageFlag::Seen, im::MessageFlag::Draft}, bytes);
    });
    if (!appended.ok()) co_return fail(appended.error());
    // clear alone keeps the capacity; shrink_to_fit asks for the memory back before more server
    // work, which counts when attachments are large.
    bytes.clear();
    bytes.shrink_to_fit();

    std::optional<std::uint32_t> uid = *appended;
    if (!uid) {
        auto found = co_await with_mail_session(state, *account, [&](im::ImapSession& s) {
            return find_new_copy(s, *drafts, message_id);
        });
        if (!found.ok()) co_return fail(found.error());
        uid = *found;
    }

    // No trash folder is passed, because the new copy has already been stored by now.
    if (args.previous) co_await remove_named_draft(state, *account, std::move(*args.previous), std::nullopt);
    // The append succeeded even though its UID is unknown, so the answer is null and not an error.
    if (!uid) co_return null_answer();
    co_return json_answer(draft_ref_to_json(*drafts, *uid));
}

}  // namespace pelora_lib::commands
