// The due snooze wake-up of one account, one session step at a time so the slots stay free for the
// user's commands between steps.
#include "schedule/wake_due_snoozed.hpp"

#include <mutex>

#include "base/log.hpp"
#include "state/mail_session.hpp"
#include "imap/client/uids.hpp"
#include "snooze/snooze.hpp"

namespace pelora_lib {

namespace {

namespace im = kavrin_core::imap;
namespace sz = kavrin_core::snooze;
using kavrin_core::Result;

template <class T, class Op>
asio::awaitable<Result<T>> session_step(const SchedulerContext& ctx, Op op) {
    return scheduler_phase<T>(ctx, std::move(op));
}

// Messages already flagged as deleted are left out. The sort has to precede the unique step, which
// drops only neighbouring duplicates.
asio::awaitable<Result<std::vector<sz::FlagRow>>> snoozed_rows(im::ImapSession& s, const std::string& folder) {
    KC_CO_TRY_VOID(co_await im::select_folder(s, folder, true));
    KC_CO_TRY(std::vector<std::uint32_t> uids, co_await im::uid_search(s, "UNDELETED"));
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    co_return co_await sz::fetch_flag_rows(s, folder, std::move(uids));
}

// Looks up the snoozed folder, reads its flag rows and moves the due groups to INBOX, each in its
// own session step. Groups of 2 and 3 messages give one entry, the snoozed folder with 5. A
// missing folder is a normal empty result.
asio::awaitable<Result<WokenFolders>> wake_pass(const SchedulerContext& ctx, const std::atomic<bool>& stop,
                                                std::int64_t now) {
    KC_CO_TRY(std::optional<std::string> found,
              co_await session_step<std::optional<std::string>>(
                  ctx, [](im::ImapSession& s) { return sz::ensure_snoozed_folder(s, false); }));
    if (!found) co_return WokenFolders{};
    const std::string snoozed = std::move(*found);
    KC_CO_TRY(std::vector<sz::FlagRow> rows,
              co_await session_step<std::vector<sz::FlagRow>>(
                  ctx, [&snoozed](im::ImapSession& s) { return snoozed_rows(s, snoozed); }));
    std::uint64_t woken = 0;
    for (const sz::WakeGroup& group : sz::due_wake_groups(rows, now)) {
        // A stop takes effect between groups; those already woken are still counted and reported.
        if (stop.load()) break;
        std::vector<sz::WakeItem> items;
        items.reserve(group.uids.size());
        for (std::uint32_t uid : group.uids) items.push_back({uid, group.keywords});
        KC_CO_TRY_VOID(co_await session_step<void>(ctx, [&snoozed, &items](im::ImapSession& s) {
            return sz::wake_snoozed(s, snoozed, "INBOX", items);
        }));
        woken += group.uids.size();
    }
    // An empty result, rather than an entry with 0, keeps the caller from emitting folder events.
    if (woken == 0) co_return WokenFolders{};
    co_return WokenFolders{{snoozed, woken}};
}

}  // namespace

// Returns empty without touching the server if another pass holds the guard, a stop was asked for
// or the retry is not yet due. None of these changes the retry state; only a finished pass does.
asio::awaitable<Result<WokenFolders>> wake_due_snoozed(WakeRetry& retry, const SchedulerContext& context,
                                                       const std::atomic<bool>& stop, std::int64_t now) {
    BusyGuard busy(retry.busy);
    if (!busy.held() || stop.load() || !retry.due(now)) co_return WokenFolders{};
    auto woken = co_await wake_pass(context, stop, now);
    if (!woken.ok()) {
        KC_LOG(Level::Debug, kSnoozeTarget, "waking snoozed messages failed: {}", woken.error().display());
        retry.failed(now);
        co_return std::move(woken).error();
    }
    // Also reached when nothing was due: what counts is that the pass ran without an error.
    retry.succeeded();
    co_return std::move(woken).value();
}

}  // namespace pelora_lib
