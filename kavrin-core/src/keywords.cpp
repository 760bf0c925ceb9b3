// Snooze keywords and the case-insensitive text order.
#include "keywords.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/text.hpp"

namespace kavrin_core {

// Rounds up to the next multiple of 15 by adding 14 and dividing down, so 30 becomes 44 and then
// 30 again, while 31 becomes 45. Zero and negative input is refused with a parse error.
Result<std::string> snooze_keyword(std::int64_t minutes) {
    if (minutes <= 0) return CoreError::parse("a snooze time must be a positive number of Unix minutes");
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // The sum would overflow for inputs within 14 of the maximum, so these are capped before the
    // division rounds them down.
    const std::int64_t bumped = minutes > kMax - 14 ? kMax : minutes + 14;
    return fmt::format("{}{}", kSnoozePrefix, (bumped / 15) * 15);
}

std::optional<std::string_view> snooze_time_from_keyword(std::string_view keyword) noexcept {
    if (keyword.size() < kSnoozePrefix.size() || !text::istarts_with_ascii(keyword, kSnoozePrefix)) return std::nullopt;
    return keyword.substr(kSnoozePrefix.size());
}

std::optional<std::int64_t> snooze_value(std::string_view keyword) noexcept {
    auto rest = snooze_time_from_keyword(keyword);
    // Twelve digits give at most 999999999999, so the sum below cannot overflow. A bare prefix has
    // no value.
    if (!rest || rest->empty() || rest->size() > 12) return std::nullopt;
    std::int64_t v = 0;
    for (char c : *rest) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::optional<std::int64_t> snooze_time_of(const std::vector<std::string>& keywords) {
    std::optional<std::int64_t> best;
    // Keywords without a snooze value are passed over; a list with none gives nothing.
    for (const std::string& k : keywords)
        if (auto v = snooze_value(k); v && (!best || *v > *best)) best = v;
    return best;
}

std::vector<std::string> snooze_keywords(const std::vector<std::string>& keywords) {
    std::vector<std::string> out;
    for (const std::string& k : keywords)
        if (snooze_value(k)) out.push_back(k);
    return out;
}

void sort_texts_ci(std::vector<std::string>& texts) {
    std::stable_sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            // Compared as unsigned, bytes from 0x80 up sort after ASCII even where char is signed.
            return static_cast<unsigned char>(text::ascii_lower(x)) < static_cast<unsigned char>(text::ascii_lower(y));
        });
    });
}

}  // namespace kavrin_core
