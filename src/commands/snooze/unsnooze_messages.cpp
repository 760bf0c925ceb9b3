// unsnooze_messages: brings chosen snoozed messages back to the inbox at once, unread.
#include <set>

#include "commands/handlers.hpp"
#include "state/mail_session.hpp"
#include "keywords.hpp"
#include "snooze/snooze.hpp"

namespace pelora_lib::commands {

namespace sz = kavrin_core::snooze;

namespace {

asio::awaitable<kavrin_core::Status> unsnooze(im::ImapSession& s, const std::vector<std::uint32_t>& uids) {
    // An empty request succeeds without touching the server, even when the snoozed folder does not
    // exist.
    if (uids.empty()) co_return kavrin_core::Status{};
    KC_CO_TRY(std::optional<std::string> snoozed, co_await sz::ensure_snoozed_folder(s, false));
    if (!snoozed)
        co_return kavrin_core::CoreError::not_found(
            fmt::format("the mailbox has no \"{}\" folder", sz::kSnoozedFolderName));
    KC_CO_TRY(std::vector<sz::FlagRow> rows, co_await sz::fetch_flag_rows(s, *snoozed, uids));
    // Rows are matched against the request, so only asked-for messages move, and a uid without a
    // row is skipped without an error: asking for 4, 7 and 9 and getting rows 4, 8 and 9 wakes 4
    // and 9.
    const std::set<std::uint32_t> asked(uids.begin(), uids.end());
    std::vector<sz::WakeItem> items;
    for (sz::FlagRow& row : rows)
        if (asked.count(row.uid)) items.push_back({row.uid, kavrin_core::snooze_keywords(row.keywords)});
    co_return co_await sz::wake_snoozed(s, *snoozed, "INBOX", std::move(items));
}

}  // namespace

asio::awaitable<Answer> unsnooze_messages(CommandContext&, AppState& state, UnsnoozeMessagesArgs args) {
    auto account = find_account(state, args.account_id);
    if (!account) co_return fail(account.error());
    // The lambda may run a second time after a network failure, so unsnooze reads the uids by
    // const reference and does not consume them. Borrowing args is sound because it stays in this
    // coroutine's frame during the await.
    auto woken = co_await with_mail_session(state, *account, [&](im::ImapSession& s) { return unsnooze(s, args.uids); });
    if (!woken.ok()) co_return fail(woken.error());
    co_return null_answer();
}

}  // namespace pelora_lib::commands
