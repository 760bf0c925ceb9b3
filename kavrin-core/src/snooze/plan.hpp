#pragma once
// The pure half of snoozing: the wake time a user asks for, the keyword that carries it, and which
// keyword changes and wake-ups a set of flag rows needs. No I/O; the IMAP half is snooze.hpp.
//
//   snooze_minutes("1970-01-01T00:15:01Z") -> 30          (next quarter hour, whole minutes)
//   snooze_keyword_for(30) -> "$snz_30"
//   due_wake_groups(rows, now)   due rows, earliest first, at most 100 UIDs per group

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace kavrin_core::snooze {

inline constexpr std::string_view kSnoozeLogTarget = "kavrin_core::snooze";
inline constexpr std::size_t kWakeGroupSize = 100;

// One message's UID and its keywords, as fetch_flags reads them (system flags are not needed here).
struct FlagRow {
    std::uint32_t uid = 0;
    std::vector<std::string> keywords;
    bool operator==(const FlagRow&) const = default;
};

// A snoozed message to wake: its UID in the snoozed folder and the keywords to take off afterwards.
struct WakeItem {
    std::uint32_t uid = 0;
    std::vector<std::string> keywords;
    bool operator==(const WakeItem&) const = default;
};

// Messages woken by one call: the keywords of the group's first message, as it spells them.
struct WakeGroup {
    std::vector<std::string> keywords;
    std::vector<std::uint32_t> uids;
    bool operator==(const WakeGroup&) const = default;
};

// An RFC 3339 date-time (blanks around it allowed) as the keyword's minute: rounded up to the
// next whole second, minute and quarter hour. Parse errors quote `until` as received.
Result<std::int64_t> snooze_minutes(std::string_view until);

// "$snz_" and the minutes rounded up to a multiple of 15; below 1 is refused.
Result<std::string> snooze_keyword_for(std::int64_t minutes);

// ASCII case folded, as every comparison of keywords here is.
bool same_keyword(std::string_view a, std::string_view b) noexcept;
bool has_keyword(const std::vector<std::string>& keywords, std::string_view keyword) noexcept;

// Older snooze times to take off after `keyword` was stored: one entry per distinct sorted list,
// UIDs in row order, entries in ascending list order.
using KeywordStores = std::map<std::vector<std::string>, std::vector<std::uint32_t>>;
KeywordStores stale_keyword_stores(const std::vector<FlagRow>& rows, std::string_view keyword);

// How the snooze times come off woken copies: by destination UID where the move reported one,
// else by a keyword search in the destination.
struct WakeKeywordPlan {
    KeywordStores by_uid;
    std::vector<std::string> by_search;  // duplicates (ASCII case) removed, first spelling kept
};
WakeKeywordPlan wake_keyword_plan(const std::vector<WakeItem>& items,
                                  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs);

// The rows whose snooze time has come (time × 60 ≤ now), ordered by time then UID, grouped by their
// keywords (ASCII case folded), each group at most `group_size` UIDs.
std::vector<WakeGroup> due_wake_groups(const std::vector<FlagRow>& rows, std::int64_t now,
                                       std::size_t group_size = kWakeGroupSize);

}  // namespace kavrin_core::snooze
