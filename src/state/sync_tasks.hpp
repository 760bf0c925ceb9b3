#pragma once
// The IDLE watchers of the accounts: account id -> the handle of its watcher task. The lock is held
// for one map operation only; tasks are aborted after it is released.

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/async/task_handle.hpp"

namespace pelora_lib {

class SyncTasks {
public:
    // Stores the watcher's handle; a handle it replaces is aborted, never just dropped.
    void put(std::string_view account_id, kavrin_core::async::TaskHandle task);
    // Removes and aborts the account's watcher; does not wait.
    void stop(std::string_view account_id);
    // The account's handle (empty when none): tests join it.
    kavrin_core::async::TaskHandle find(std::string_view account_id) const;
    std::size_t count(std::string_view account_id) const;

private:
    mutable std::mutex lock_;
    std::map<std::string, kavrin_core::async::TaskHandle, std::less<>> tasks_;
};

}  // namespace pelora_lib
