#pragma once
// The schedulers of the accounts and what they keep across restarts of their tasks: account id ->
// the running task's handle, its send memory and its wake-up back-off. Memory and back-off are made
// on first use and never removed, not even with the account, so a scheduler restarted for the same
// id goes on where the last one stopped. Each lock is held for one map operation only; a replaced
// or taken task is told to stop after it is released.
//
//   state.schedulers.put(id, handle);          // one it replaces is told to stop
//   auto memory = state.schedulers.memory(id); // the same object for every task of the account

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/notify.hpp"
#include "base/async/task_handle.hpp"

namespace pelora_lib {

struct SchedulerMemory;  // schedule/scheduler_records.hpp
struct WakeRetry;        // schedule/wake_retry.hpp

struct SchedulerHandle {
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<kavrin_core::async::Notify> wake;
    kavrin_core::async::TaskHandle task;
};

class Schedulers {
public:
    // Stores the handle; one it replaces is told to stop (flag and wake-up), not waited for.
    void put(std::string_view account_id, SchedulerHandle handle);
    // Removes the entry, then raises its stop flag and wakes it once.
    std::optional<SchedulerHandle> take(std::string_view account_id);
    // The account's handle, left in place: tests join its task.
    std::optional<SchedulerHandle> find(std::string_view account_id) const;
    std::size_t count() const;

    std::shared_ptr<SchedulerMemory> memory(std::string_view account_id);
    std::shared_ptr<WakeRetry> wake_retry(std::string_view account_id);

private:
    mutable std::mutex tasks_lock_;
    std::map<std::string, SchedulerHandle, std::less<>> tasks_;
    std::mutex memory_lock_;
    std::map<std::string, std::shared_ptr<SchedulerMemory>, std::less<>> memory_;
    std::mutex retries_lock_;
    std::map<std::string, std::shared_ptr<WakeRetry>, std::less<>> retries_;
};

}  // namespace pelora_lib
