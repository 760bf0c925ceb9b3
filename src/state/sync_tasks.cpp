/*
 * Keeps one watcher handle per account id behind a mutex. Replacing or stopping moves the old
 * handle out under the lock and aborts it after the lock is released, so an abort never runs with
 * the map locked.
 */
#include "state/sync_tasks.hpp"

#include <utility>

namespace pelora_lib {

using kavrin_core::async::TaskHandle;

void SyncTasks::put(std::string_view account_id, TaskHandle task) {
    TaskHandle replaced;
    {
        std::lock_guard lock(lock_);
        // A new id first gets an empty handle, which the exchange then takes out, so the abort
        // below also runs on an empty one.
        auto [it, inserted] = tasks_.try_emplace(std::string(account_id));
        replaced = std::exchange(it->second, std::move(task));
    }
    // A second watcher beside this one would report and notify everything twice.
    replaced.abort();
}

void SyncTasks::stop(std::string_view account_id) {
    TaskHandle task;
    {
        std::lock_guard lock(lock_);
        auto it = tasks_.find(account_id);
        if (it == tasks_.end()) return;
        task = std::move(it->second);
        tasks_.erase(it);
    }
    task.abort();
}

TaskHandle SyncTasks::find(std::string_view account_id) const {
    std::lock_guard lock(lock_);
    auto it = tasks_.find(account_id);
    return it == tasks_.end() ? TaskHandle{} : it->second;
}

std::size_t SyncTasks::count(std::string_view account_id) const {
    std::lock_guard lock(lock_);
    return tasks_.count(account_id);
}

}  // namespace pelora_lib
