#pragma once
// What the schedulers of the accounts keep across restarts of their tasks: per account, the send
// memory (and, in wake_retry.hpp, the wake-up back-off). Created on first use and never removed, not
// even with the account, so a scheduler restarted for the same id goes on where the last one
// stopped. The map's lock is held for the lookup or insertion only.
//
//   auto memory = scheduler_memory_for(state, account.id);   // the same object for every task

#include <memory>
#include <string_view>

#include "schedule/scheduled.hpp"
#include "state/app_state.hpp"

namespace pelora_lib {

struct SchedulerMemory : kavrin_core::schedule::SchedulerMemory {};

std::shared_ptr<SchedulerMemory> scheduler_memory_for(AppState& state, std::string_view account_id);

}  // namespace pelora_lib
