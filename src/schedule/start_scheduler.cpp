#include "schedule/start_scheduler.hpp"

#include "state/app_state.hpp"

namespace pelora_lib {

void start_scheduler(App& app, AccountRecord account) {
    auto state = app.states.get<AppState>();
    if (!state) return;
    (void)take_scheduler(*state, account.id);
}

}  // namespace pelora_lib
