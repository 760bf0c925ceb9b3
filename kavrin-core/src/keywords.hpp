#pragma once
// Snooze keywords: "$snz_" and the wake-up time in whole minutes since 1970 UTC.
//
//   snooze_keyword(28'000'001) -> "$snz_28000005"    (rounded up to a quarter hour)
//   snooze_time_of({"$SNZ_100", "$snz_20"}) -> 100   (the largest wins)

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kavrin_core {

inline constexpr std::string_view kSnoozePrefix = "$snz_";

Result<std::string> snooze_keyword(std::int64_t minutes);
// The text after a leading "$snz_" (any ASCII case), possibly empty.
std::optional<std::string_view> snooze_time_from_keyword(std::string_view keyword) noexcept;
// The value of a snooze keyword (1 to 12 digits after the prefix), else nothing.
std::optional<std::int64_t> snooze_value(std::string_view keyword) noexcept;
std::optional<std::int64_t> snooze_time_of(const std::vector<std::string>& keywords);
std::vector<std::string> snooze_keywords(const std::vector<std::string>& keywords);
// Stable; ASCII letters compared as lower case, other bytes as they are.
void sort_texts_ci(std::vector<std::string>& texts);

}  // namespace kavrin_core
