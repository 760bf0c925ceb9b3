#pragma once
// Starts an account's IDLE watcher, replacing (aborting) one that runs. Returns at once.
//
// The watcher itself is not built yet: this stops the old one and starts nothing.

#include "lib/app.hpp"
#include "store/records.hpp"

namespace pelora_lib {

void start_sync(App& app, AccountRecord account);

}  // namespace pelora_lib
