#pragma once
// Starts an account's scheduler, telling one that runs to stop (without waiting for it: the two may
// overlap for one tick, and the memory's busy flags keep their passes apart). Returns at once.
// Without timings it takes those registered in app.states (a test run's shorter period), else the defaults.

#include "app/app.hpp"
#include "schedule/scheduler_loop.hpp"
#include "store/records.hpp"

namespace pelora_lib {

void start_scheduler(App& app, AccountRecord account);
void start_scheduler(App& app, AccountRecord account, SchedulerTimings timings);

}  // namespace pelora_lib
