/*
 * Keeps one scheduler handle per account, plus retry and memory objects made on first request. A
 * handle that leaves the map by replacement or removal is told to stop, after the map lock is
 * released. Each of the three maps has its own mutex, and no method holds two of them.
 */
#include "state/schedulers.hpp"

#include <utility>

#include "schedule/scheduler_records.hpp"
#include "schedule/wake_retry.hpp"

namespace pelora_lib {

namespace {

void signal_stop(const SchedulerHandle& h) {
    // The flag is set before the wake-up, so a task woken by it finds the stop already requested.
    if (h.stop) h.stop->store(true);
    if (h.wake) h.wake->notify_one();
}

template <class T>
std::shared_ptr<T> get_or_make(std::mutex& lock, std::map<std::string, std::shared_ptr<T>, std::less<>>& map,
                               std::string_view account_id) {
    // Lookup and creation share one lock, so two first callers for an account get the same object.
    std::lock_guard guard(lock);
    auto it = map.find(account_id);
    if (it == map.end()) it = map.emplace(std::string(account_id), std::make_shared<T>()).first;
    return it->second;
}

}  // namespace

void Schedulers::put(std::string_view account_id, SchedulerHandle handle) {
    std::optional<SchedulerHandle> replaced;
    {
        std::lock_guard lock(tasks_lock_);
        auto it = tasks_.find(account_id);
        if (it != tasks_.end()) {
            replaced = std::exchange(it->second, std::move(handle));
        } else {
            tasks_.emplace(std::string(account_id), std::move(handle));
        }
    }
    // An orphaned scheduler would send every due message a second time.
    if (replaced) signal_stop(*replaced);
}

std::optional<SchedulerHandle> Schedulers::take(std::string_view account_id) {
    std::optional<SchedulerHandle> handle;
    {
        std::lock_guard lock(tasks_lock_);
        auto it = tasks_.find(account_id);
        if (it == tasks_.end()) return std::nullopt;
        handle = std::move(it->second);
        tasks_.erase(it);
    }
    // The entry is already erased, so a later take cannot signal this handle again.
    signal_stop(*handle);
    return handle;
}

std::optional<SchedulerHandle> Schedulers::find(std::string_view account_id) const {
    std::lock_guard lock(tasks_lock_);
    auto it = tasks_.find(account_id);
    if (it == tasks_.end()) return std::nullopt;
    // Hands out a copy and signals nothing; the scheduler stays registered.
    return it->second;
}

std::size_t Schedulers::count() const {
    std::lock_guard lock(tasks_lock_);
    return tasks_.size();
}

std::shared_ptr<SchedulerMemory> Schedulers::memory(std::string_view account_id) {
    // Separate from tasks_, so put and take leave an account's memory in place.
    return get_or_make(memory_lock_, memory_, account_id);
}

std::shared_ptr<WakeRetry> Schedulers::wake_retry(std::string_view account_id) {
    return get_or_make(retries_lock_, retries_, account_id);
}

}  // namespace pelora_lib
