/*
 * Fetches mail that arrived in the watched folder above a known UID and announces it to the page.
 * The work runs on the account's mail session, and both functions yield a UID that can serve as
 * the next lower bound.
 */
#include "sync/new_mail.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "state/seen_senders.hpp"
#include "state/mail_session.hpp"
#include "imap/client/messages.hpp"
#include "imap/client/uids.hpp"
#include "sync/aborted.hpp"
#include "sync/sync_events.hpp"

namespace pelora_lib {

namespace im = kavrin_core::imap;
using kavrin_core::MessageSummary;
using kavrin_core::Result;

// None covers both a failure and no new mail, so a caller keeps its old last_uid in either case.
asio::awaitable<std::optional<std::uint32_t>> fetch_new(shell::Shell& shell, AppState& state,
                                                        const AccountRecord& account, std::uint32_t last_uid) {
    auto fetched = co_await with_mail_session(
        state, account, [last_uid](im::ImapSession& s) -> asio::awaitable<Result<std::vector<MessageSummary>>> {
            // With INBOX already selected the refresh is a NOOP, which lets the server report arrivals.
            KC_CO_TRY_VOID(co_await im::select_folder(s, watched_folder, true));
            KC_CO_TRY(std::vector<std::uint32_t> uids, co_await im::uids_above(s, last_uid));
            co_return co_await im::fetch_summaries(s, watched_folder, std::move(uids));
        });
    if (!fetched.ok()) {
        // Must precede the log line: an abort also shows up as a failed fetch and would be logged
        // as a server error.
        co_await end_if_aborted();
        KC_LOG(Level::Warn, sync_log_target, "fetch_new failed: {}: {}", fetched.error().code, fetched.error().message);
        co_return std::nullopt;
    }
    const std::vector<MessageSummary>& summaries = *fetched;
    if (summaries.empty()) co_return std::nullopt;
    // The order of the summaries is not relied on: UIDs 104 and 101 give 104.
    std::uint32_t highest = 0;
    for (const auto& m : summaries) highest = std::max(highest, m.uid);
    co_await remember_senders(state, summaries);
    emit_new_mail(shell, account.id, summaries);
    co_return highest;
}

asio::awaitable<CommandResult<std::uint32_t>> fetch_inbox_baseline(AppState& state, const AccountRecord& account) {
    auto page = co_await with_mail_session(
        state, account, [](im::ImapSession& s) { return im::list_message_page(s, watched_folder, std::nullopt, 1); });
    if (!page.ok()) co_return std::move(page).error();
    // An empty folder gives 0, which lies below every valid IMAP UID, so the first message to
    // arrive counts as new.
    co_return page->empty() ? 0u : page->front().uid;
}

}  // namespace pelora_lib
