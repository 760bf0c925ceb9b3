/*
 * Runs one account's scheduler as a coroutine that waits for a tick or a wake-up, reads the
 * account afresh, then runs the send step and after it the wake step. A step turns its results
 * into mail events for the page; a failed step logs at debug level and emits none, and the loop
 * goes on. The stop flag is shared with the passes, so a stop also reaches a tick that is already
 * under way.
 */
#include "schedule/scheduler_loop.hpp"

#include <algorithm>

#include <asio/this_coro.hpp>

#include "base/async/interval.hpp"
#include "base/async/strand.hpp"
#include "base/log.hpp"
#include "state/seen_senders.hpp"
#include "commands/sending/outgoing_parts.hpp"
#include "compose/sending.hpp"
#include "events/mail_event.hpp"
#include "schedule/send_due_scheduled.hpp"
#include "schedule/wake_due_snoozed.hpp"
#include "store/accessors.hpp"

namespace pelora_lib {

namespace {

namespace ks = kavrin_core::schedule;
constexpr std::string_view kTarget = "pelora_lib::schedule";

// Keeps the order of first appearance, which becomes the order of the folder events.
void add_once(std::vector<std::string>& folders, const std::string& folder) {
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
}

// Only sent outcomes add recipients, and they share one timestamp for the whole step. With none
// sent, the store of seen senders is not touched.
asio::awaitable<void> remember_sent_recipients(AppState& state, const std::vector<ks::ScheduledOutcome>& outcomes) {
    const std::string when = commands::recipient_time_text(std::chrono::system_clock::now());
    std::vector<SeenSender> seen;
    for (const ks::ScheduledOutcome& o : outcomes)
        if (const auto* sent = std::get_if<ks::SentOutcome>(&o))
            for (const kavrin_core::Address& a : sent->recipients) seen.push_back({a.email, a.name, when});
    if (!seen.empty()) co_await remember_seen(state, std::move(seen));
}

asio::awaitable<void> send_step(shell::Shell& shell, ks::SchedulerMemory& memory, const SchedulerContext& ctx,
                                const SchedulerTimings& timings, const std::atomic<bool>& stop) {
    auto outcomes = co_await send_due_scheduled(memory, ctx, timings.now(), stop);
    if (!outcomes.ok()) {
        KC_LOG(Level::Debug, kTarget, "looking for scheduled messages failed: {}", outcomes.error().display());
        co_return;
    }
    if (outcomes->empty()) co_return;
    co_await remember_sent_recipients(ctx.state, *outcomes);
    for (nlohmann::json& event : scheduled_events(ctx.account.id, *outcomes)) emit_mail_event(shell, std::move(event));
}

asio::awaitable<void> wake_step(shell::Shell& shell, const SchedulerContext& ctx, const SchedulerTimings& timings,
                                const std::atomic<bool>& stop) {
    auto retry = ctx.state.schedulers.wake_retry(ctx.account.id);
    auto woken = co_await wake_due_snoozed(*retry, ctx, stop, timings.now());
    if (!woken.ok()) {
        KC_LOG(Level::Debug, kTarget, "waking snoozed messages failed: {}", woken.error().display());
        co_return;
    }
    if (woken->empty()) co_return;
    // INBOX comes first because the woken messages arrive there; the map names the folder they
    // left. An entry for "Snoozed" therefore gives two events, INBOX and then Snoozed.
    std::vector<std::string> folders{"INBOX"};
    for (const auto& [folder, count] : *woken) add_once(folders, folder);
    for (const std::string& folder : folders) emit_mail_event(shell, folder_changed_event(ctx.account.id, folder));
}

}  // namespace

// Two drafts sent from "Drafts" with copies for "Sent" give four events: two for the sent
// messages, then one for each folder.
std::vector<nlohmann::json> scheduled_events(std::string_view account_id,
                                             const std::vector<ks::ScheduledOutcome>& outcomes) {
    std::vector<nlohmann::json> events;
    std::vector<std::string> folders;
    for (const ks::ScheduledOutcome& o : outcomes) {
        if (const auto* sent = std::get_if<ks::SentOutcome>(&o)) {
            events.push_back(scheduled_sent_event(account_id, sent->subject));
            add_once(folders, sent->drafts_folder);
            if (sent->sent_folder) add_once(folders, *sent->sent_folder);
        } else {
            const auto& failed = std::get<ks::FailedOutcome>(o);
            events.push_back(scheduled_failed_event(account_id, failed.subject, kavrin_core::error_code(failed.kind),
                                                    failed.message));
            // When no ordinary draft was saved, the scheduled one was not removed either, so there
            // is no folder change to report.
            if (failed.saved_as_draft) add_once(folders, failed.drafts_folder);
        }
    }
    for (const std::string& folder : folders) events.push_back(folder_changed_event(account_id, folder));
    return events;
}

// The shared pointers are taken by value so that the coroutine frame keeps the state, memory and
// flags alive between ticks. The shell is only a reference and must outlive the loop.
asio::awaitable<void> scheduler_loop(shell::Shell& shell, std::shared_ptr<AppState> state, std::string account_id,
                                     std::shared_ptr<ks::SchedulerMemory> memory, SchedulerTimings timings,
                                     std::shared_ptr<std::atomic<bool>> stop,
                                     std::shared_ptr<kavrin_core::async::Notify> wake) {
    kavrin_core::async::Interval interval(co_await asio::this_coro::executor,
                                          std::chrono::duration_cast<kavrin_core::async::Interval::duration>(timings.period));
    for (;;) {
        // A cancelled tick keeps its deadline, so a wake-up does not move the schedule.
        co_await kavrin_core::async::first_of(interval.tick(), wake->notified());
        // Checked right after the wait, so setting the flag alone ends the loop only at the next
        // tick; notifying `wake` as well ends the wait at once.
        if (stop->load()) co_return;
        // A fresh lookup in each round picks up changed account settings and ends the loop once
        // the account is deleted.
        auto account = account_by_id(state->store(), account_id);
        if (!account) co_return;
        const SchedulerContext ctx{std::move(*account), *state};
        co_await send_step(shell, *memory, ctx, timings, *stop);
        co_await wake_step(shell, ctx, timings, *stop);
    }
}

}  // namespace pelora_lib
