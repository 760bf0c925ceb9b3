#pragma once
// Starts an account's scheduler, telling one that runs to stop (without waiting). Returns at once.
//
// The scheduler loop is not built yet: this stops the old one and starts nothing.

#include "app/app.hpp"
#include "store/records.hpp"

namespace pelora_lib {

void start_scheduler(App& app, AccountRecord account);

}  // namespace pelora_lib
