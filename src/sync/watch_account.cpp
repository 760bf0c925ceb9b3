#include "sync/watch_account.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "imap/client/session.hpp"
#include "sync/aborted.hpp"
#include "sync/new_mail.hpp"
#include "sync/sync_events.hpp"

namespace pelora_lib {

namespace im = kavrin_core::imap;

namespace {

// What happened to one connection attempt and its watch.
enum class Attempt { Lost, Ended };

struct Watcher {
    shell::Shell& shell;
    std::shared_ptr<AppState> state;
    AccountRecord account;
    SyncTimings timings;
    std::optional<std::uint32_t> last_uid;
    bool connected = false;  // the last attempt opened its connection

    void report(std::string_view sync, std::optional<std::string_view> error) {
        emit_sync_state(shell, account.id, sync, error);
    }

    asio::awaitable<void> learn_baseline() {
        auto baseline = co_await fetch_inbox_baseline(*state, account);
        if (baseline.ok()) last_uid = *baseline;
    }

    // With a known UID: newMail for what is new; answers whether anything was.
    asio::awaitable<bool> fetch_since() {
        auto highest = co_await fetch_new(shell, *state, account, *last_uid);
        if (highest) last_uid = *highest;
        co_return highest.has_value();
    }

    asio::awaitable<Attempt> attempt() {
        auto password = co_await read_password(*state, account.email);
        if (!password.ok()) {
            co_await end_if_aborted();
            // A keyring that is locked or not running yet may come back; a missing entry will not.
            if (password.error().code == "keychain") {
                report(sync_state::offline, password.error().code + ": " + password.error().message);
                co_return Attempt::Lost;
            }
            report(sync_state::error, "auth");
            co_return Attempt::Ended;
        }
        auto opened = co_await im::open_idle_connection(im::connection_settings(account.email, account.imap, account.smtp),
                                                        std::move(*password), std::string(watched_folder),
                                                        timings.idle, timings.connect);
        if (!opened.ok()) {
            co_await end_if_aborted();
            if (opened.error().kind == kavrin_core::ErrorKind::Auth) {
                report(sync_state::error, opened.error().text);
                co_return Attempt::Ended;
            }
            report(sync_state::offline, opened.error().display());
            co_return Attempt::Lost;
        }
        im::IdleConnection& conn = *opened;
        connected = true;
        report(sync_state::idle, std::nullopt);
        if (last_uid) {
            co_await fetch_since();
        } else {
            co_await learn_baseline();
        }
        while (true) {
            auto waited = co_await im::wait_for_change(conn);
            if (!waited.ok()) {
                co_await end_if_aborted();
                const std::string why = waited.error().display();
                KC_LOG(Level::Info, sync_log_target, "idle connection lost for {}: {}", account.email, why);
                report(sync_state::offline, why);
                co_return Attempt::Lost;  // the connection goes with this frame, without DONE or LOGOUT
            }
            if (*waited == im::IdleOutcome::Unchanged) continue;
            if (!last_uid) {
                co_await learn_baseline();
            } else if (!co_await fetch_since()) {
                // A flag change, an expunge, or a fetch that failed: the page reloads the folder.
                emit_folder_changed(shell, account.id, watched_folder);
            }
        }
    }
};

}  // namespace

asio::awaitable<void> watch_account(shell::Shell& shell, std::shared_ptr<AppState> state, AccountRecord account,
                                    SyncTimings timings) {
    Watcher w{shell, std::move(state), std::move(account), timings, std::nullopt};
    auto backoff = timings.first_backoff;
    asio::steady_timer pause(co_await asio::this_coro::executor);
    while (true) {
        if (co_await w.attempt() == Attempt::Ended) co_return;
        // A good connection starts the sequence again.
        if (std::exchange(w.connected, false)) backoff = timings.first_backoff;
        pause.expires_after(backoff);
        // Throws on abort: the task unwinds from here.
        co_await pause.async_wait(asio::use_awaitable);
        backoff = std::min(backoff * 2, timings.max_backoff);
    }
}

}  // namespace pelora_lib
