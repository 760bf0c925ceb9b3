#pragma once
// The wake-up state of one account, shared by every scheduler task the account has had: the
// back-off after failed wake-ups and the flag that keeps two wake-ups from overlapping.
//
//   auto retry = state.schedulers.wake_retry(account.id);  // created on first use, never removed
//   if (!retry->due(now)) ...                               // backing off
//   retry->failed(now)  -> next attempt in 60, 300, then 900 s;  retry->succeeded() clears it

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>

namespace pelora_lib {

struct WakeRetry {
    std::atomic<bool> busy{false};

    // The pause after a failure, chosen by the failures before it.
    static std::int64_t delay_after(std::uint64_t failures_before) {
        return failures_before == 0 ? 60 : failures_before == 1 ? 300 : 900;
    }
    bool due(std::int64_t now) const {
        std::lock_guard lock(mutex_);
        return next_attempt_ <= now;
    }
    void failed(std::int64_t now) {
        std::lock_guard lock(mutex_);
        const std::int64_t d = delay_after(failures_);
        next_attempt_ = now > std::numeric_limits<std::int64_t>::max() - d ? std::numeric_limits<std::int64_t>::max()
                                                                           : now + d;
        if (failures_ != std::numeric_limits<std::uint64_t>::max()) ++failures_;
    }
    void succeeded() {
        std::lock_guard lock(mutex_);
        failures_ = 0;
        next_attempt_ = 0;
    }
    std::uint64_t failures() const {
        std::lock_guard lock(mutex_);
        return failures_;
    }
    std::int64_t next_attempt() const {
        std::lock_guard lock(mutex_);
        return next_attempt_;
    }

private:
    mutable std::mutex mutex_;
    std::uint64_t failures_ = 0;
    std::int64_t next_attempt_ = 0;
};

// Holds a busy flag taken by compare-and-set; clears it however the holder ends, abandonment included.
class BusyGuard {
public:
    explicit BusyGuard(std::atomic<bool>& flag) : flag_(flag) {
        bool expected = false;
        held_ = flag_.compare_exchange_strong(expected, true);
    }
    ~BusyGuard() {
        if (held_) flag_.store(false);
    }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;
    bool held() const { return held_; }

private:
    std::atomic<bool>& flag_;
    bool held_ = false;
};

}  // namespace pelora_lib
