#pragma once
// Starts an account's IDLE watcher, replacing (aborting) one that runs. Returns at once.

#include "app/app.hpp"
#include "store/records.hpp"
#include "sync/watch_account.hpp"

namespace pelora_lib {

void start_sync(App& app, AccountRecord account, SyncTimings timings = {});

}  // namespace pelora_lib
