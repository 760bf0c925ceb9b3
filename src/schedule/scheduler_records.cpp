/*
 * Creates an account's send memory on first use, under a lock, so that concurrent callers with the
 * same id share one object.
 */
#include "schedule/scheduler_records.hpp"

#include <mutex>

namespace pelora_lib {

std::shared_ptr<SchedulerMemory> scheduler_memory_for(AppState& state, std::string_view account_id) {
    std::lock_guard lock(state.scheduler_memory_lock);
    auto it = state.scheduler_memory.find(account_id);
    if (it == state.scheduler_memory.end())
        it = state.scheduler_memory.emplace(std::string(account_id), std::make_shared<SchedulerMemory>()).first;
    return it->second;
}

}  // namespace pelora_lib
