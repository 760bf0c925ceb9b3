#include "sync/start_sync.hpp"

#include "state/app_state.hpp"

namespace pelora_lib {

void start_sync(App& app, AccountRecord account) {
    auto state = app.states.get<AppState>();
    if (!state) return;
    stop_sync_task(*state, account.id);
}

}  // namespace pelora_lib
