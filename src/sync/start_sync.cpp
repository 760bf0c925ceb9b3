/*
 * Spawns the account's watcher coroutine on the runtime and files its handle in the application
 * state, after stopping the task kept there before.
 */
#include "sync/start_sync.hpp"

#include <cstdlib>

#include "base/async/task_handle.hpp"
#include "base/log.hpp"
#include "state/app_state.hpp"

namespace pelora_lib {

void start_sync(App& app, AccountRecord account, SyncTimings timings) {
    auto state = app.states.get<AppState>();
    if (!state) {
        KC_LOG(Level::Error, "pelora_lib::sync", "start_sync ran before the application state was registered");
        std::abort();
    }
    stop_sync_task(*state, account.id);
    // Copied first because the account is moved into the watcher, while its id is still needed to
    // store the handle.
    const std::string id = account.id;
    auto task = kavrin_core::async::TaskHandle::spawn(app.runtime,
                                                      watch_account(app.shell, state, std::move(account), timings));
    // A start that raced this one is aborted by the replacement.
    put_sync_task(*state, id, std::move(task));
}

}  // namespace pelora_lib
