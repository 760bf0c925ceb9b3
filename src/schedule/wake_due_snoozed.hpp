#pragma once
// The scheduler's snooze step: wakes the messages of the snoozed folder whose "$snz_" time has come,
// at most 100 per call, earliest first. A failed pass backs the account off (60, 300, 900 s).
//
//   const SchedulerContext ctx{account, state};   // named: a braced temporary in a co_await misbuilds on g++ 12
//   auto woken = co_await wake_due_snoozed(*retry, ctx, stop, now);
//   // [("Snoozed", 3)], or nothing when nothing was woken; the caller reports the folder changes

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "schedule/scheduler_context.hpp"
#include "schedule/wake_retry.hpp"
#include "state/app_state.hpp"
#include "store/records.hpp"

namespace pelora_lib {

inline constexpr std::string_view kSnoozeTarget = "kavrin_core::snooze";

using WokenFolders = std::vector<std::pair<std::string, std::uint64_t>>;

asio::awaitable<kavrin_core::Result<WokenFolders>> wake_due_snoozed(WakeRetry& retry, const SchedulerContext& context,
                                                                     const std::atomic<bool>& stop, std::int64_t now);

}  // namespace pelora_lib
