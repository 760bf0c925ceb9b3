/*
 * Keeps the paths that dialogs handed out and answers whether a given text is among them. Callers
 * pass the instant into record and was_picked, usually taken from now(), so the expiry rule
 * depends on no hidden clock.
 */
#include "files/picked_files.hpp"

namespace pelora_lib {

void PickedFiles::prune(Clock::time_point now) {
    // The age must exceed the lifetime: an entry is still valid at exactly 600 s. The first
    // comparison keeps the subtraction from going negative.
    std::erase_if(picked_, [now](const auto& entry) {
        // a clock reading before the entry counts as age 0
        return now > entry.second && now - entry.second > lifetime;
    });
}

void PickedFiles::record(const std::vector<std::string>& paths, Clock::time_point now) {
    std::lock_guard lock(lock_);
    prune(now);
    for (const auto& path : paths) picked_.insert_or_assign(path, now);
}

bool PickedFiles::was_picked(std::string_view path, Clock::time_point now) {
    std::lock_guard lock(lock_);
    prune(now);
    return picked_.find(std::string(path)) != picked_.end();
}

void PickedFiles::forget(const std::vector<std::string>& paths) {
    std::lock_guard lock(lock_);
    for (const auto& path : paths) picked_.erase(path);
}

std::size_t PickedFiles::size() const {
    std::lock_guard lock(lock_);
    return picked_.size();
}

PickedFiles::Clock::time_point PickedFiles::now() const {
    // The clock is copied under the lock and called after its release, so a clock that uses this
    // object does not deadlock.
    std::function<Clock::time_point()> clock;
    {
        std::lock_guard lock(lock_);
        clock = clock_;
    }
    return clock ? clock() : Clock::now();
}

void PickedFiles::set_clock(std::function<Clock::time_point()> clock) {
    std::lock_guard lock(lock_);
    clock_ = std::move(clock);
}

void ChosenAttachments::remember(const std::vector<std::string>& paths) {
    // Repeated paths collapse into one entry, and entries have no expiry.
    std::lock_guard lock(lock_);
    chosen_.insert(paths.begin(), paths.end());
}

bool ChosenAttachments::was_chosen(std::string_view path) const {
    std::lock_guard lock(lock_);
    return chosen_.find(std::string(path)) != chosen_.end();
}

}  // namespace pelora_lib
