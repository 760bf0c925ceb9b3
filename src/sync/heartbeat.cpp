/*
 * Walks the stored accounts over and over and takes out those the account service blocks. A pass
 * asks the service about each address, then posts a usage event, and either answer can lead to
 * remove_blocked_account. The loop repeats passes with a timer between them until an abort unwinds
 * it.
 */
#include "sync/heartbeat.hpp"

#include <variant>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/async/strand.hpp"
#include "events/mail_event.hpp"
#include "server/account_service.hpp"
#include "store/accessors.hpp"

namespace pelora_lib {

namespace {

constexpr std::string_view heartbeat_event_type = "heartbeat";

// A failed request counts as not blocked, so an outage of the service removes no account.
bool resolved_blocked(const CommandResult<Resolve>& resolved) {
    if (!resolved.ok()) return false;
    const auto* rejected = std::get_if<ResolveRejected>(&*resolved);
    // Exactly the word: "Blocked" or "blocked " are other answers.
    return rejected != nullptr && rejected->reason == blocked_reason;
}

}  // namespace

asio::awaitable<void> remove_blocked_account(shell::Shell& shell, AppState& state, const AccountRecord& account,
                                             const HeartbeatTimings& timings) {
    // Background work is stopped before the session, record and password go, so it does not run on
    // without them. The event comes last, when the removal steps are done.
    stop_sync_task(state, account.id);
    co_await stop_scheduler(state, account.id, timings.scheduler_stop_limit);
    co_await close_account_session(state, account.id);
    (void)remove_account_record(state.store(), account.id);
    co_await delete_password(state, account.email);
    emit_mail_event(shell, account_removed_event(account.id, blocked_reason));
}

asio::awaitable<void> heartbeat_pass(shell::Shell& shell, AppState& state, const HeartbeatTimings& timings) {
    const AccountService* service = state.account_service();
    if (service == nullptr) co_return;
    // The loop runs over its own list, so removing a record from the store does not disturb it.
    for (const AccountRecord& account : list_account_records(state.store())) {
        if (resolved_blocked(co_await resolve_address(*service, account.email))) {
            co_await remove_blocked_account(shell, state, account, timings);
            // A removed account gets no usage event.
            continue;
        }
        auto refused = co_await post_usage_event(*service, account.email, std::string(heartbeat_event_type),
                                                 state.store().device_id);
        if (refused.ok() && *refused) co_await remove_blocked_account(shell, state, account, timings);
    }
}

// The shared pointer is held by the coroutine and keeps the state alive across its waits; the
// shell is only referenced and must outlive the loop.
asio::awaitable<void> heartbeat_loop(shell::Shell& shell, std::shared_ptr<AppState> state, HeartbeatTimings timings) {
    asio::steady_timer pause(co_await asio::this_coro::executor);
    while (true) {
        co_await heartbeat_pass(shell, *state, timings);
        pause.expires_after(timings.pause);
        co_await pause.async_wait(asio::use_awaitable);  // throws on abort
    }
}

void start_heartbeat(App& app, std::shared_ptr<AppState> state, HeartbeatTimings timings) {
    kavrin_core::async::spawn_on_strand(app.runtime, heartbeat_loop(app.shell, std::move(state), timings));
}

}  // namespace pelora_lib
