/*
 * Replaces an account's scheduler: takes out the old handle, spawns a loop with a new stop flag
 * and wake signal, and stores the new handle. The send memory comes from the application state,
 * not from the handle, so it outlives a restart. The state must be registered beforehand, or the
 * process aborts.
 */
#include "schedule/start_scheduler.hpp"

#include <cstdlib>

#include "base/async/task_handle.hpp"
#include "base/log.hpp"
#include "schedule/scheduler_records.hpp"
#include "state/app_state.hpp"

namespace pelora_lib {

void start_scheduler(App& app, AccountRecord account) {
    auto registered = app.states.get<SchedulerTimings>();
    start_scheduler(app, std::move(account), registered ? *registered : SchedulerTimings{});
}

void start_scheduler(App& app, AccountRecord account, SchedulerTimings timings) {
    auto state = app.states.get<AppState>();
    if (!state) {
        KC_LOG(Level::Error, "pelora_lib::schedule", "start_scheduler ran before the application state was registered");
        std::abort();
    }
    (void)take_scheduler(*state, account.id);
    auto memory = state->schedulers.memory(account.id);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto wake = std::make_shared<kavrin_core::async::Notify>();
    // The loop gets copies of `stop` and `wake`; the originals move into the handle, so both sides
    // share the same objects.
    auto task = kavrin_core::async::TaskHandle::spawn(
        app.runtime, scheduler_loop(app.shell, state, account.id, std::move(memory), std::move(timings), stop, wake));
    // A start that raced this one is told to stop by the replacement.
    put_scheduler(*state, account.id, SchedulerHandle{std::move(stop), std::move(wake), std::move(task)});
}

}  // namespace pelora_lib
