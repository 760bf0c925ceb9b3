#pragma once
// The send memory of an account's scheduler as the application keeps it (AppState::schedulers).
//
//   auto memory = state.schedulers.memory(account.id);   // the same object for every task

#include "schedule/scheduled.hpp"

namespace pelora_lib {

struct SchedulerMemory : kavrin_core::schedule::SchedulerMemory {};

}  // namespace pelora_lib
