// Wake times, snooze keywords and the keyword and wake-up plans of a set of flag rows.
#include "snooze/plan.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/time.hpp"
#include "imap/client/flags.hpp"
#include "keywords.hpp"

namespace kavrin_core::snooze {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The instant of an RFC 3339 date-time as whole seconds and whether a nonzero fraction followed.
struct Instant {
    std::int64_t seconds = 0;
    bool fraction = false;
};

// A cursor over the text that remembers the first fault. Its methods return false on failure so
// calls chain with &&, and fail() keeps the earliest reason, so the error names the place where
// parsing first went wrong.
struct Reader {
    std::string_view s;
    std::size_t i = 0;
    const char* fault = nullptr;

    bool fail(const char* why) {
        if (!fault) fault = why;
        return false;
    }
    bool digits(int n, int& out) {
        out = 0;
        for (int k = 0; k < n; ++k) {
            if (i >= s.size()) return fail("premature end of input");
            if (s[i] < '0' || s[i] > '9') return fail("input contains invalid characters");
            out = out * 10 + (s[i++] - '0');
        }
        return true;
    }
    bool take(std::string_view one_of) {
        if (i >= s.size()) return fail("premature end of input");
        if (one_of.find(s[i]) == std::string_view::npos) return fail("input contains invalid characters");
        ++i;
        return true;
    }
};

// Checks the shape first and the ranges second: the && chain stops at the first mismatch, and the
// numbers are compared with the calendar after the whole text has been consumed. Wrong characters
// and impossible dates therefore give different errors.
Result<Instant> read_rfc3339(std::string_view s) {
    Reader r{s};
    int year, month, day, hour, minute, second, zh = 0, zm = 0, sign = 1;
    bool fraction = false;
    if (r.digits(4, year) && r.take("-") && r.digits(2, month) && r.take("-") && r.digits(2, day) &&
        r.take("Tt ") && r.digits(2, hour) && r.take(":") && r.digits(2, minute) && r.take(":") &&
        r.digits(2, second)) {
        // The fraction may have any number of digits and is reduced to whether one of them is
        // nonzero, so ".000" counts as no fraction. A dot without a digit after it is a fault.
        if (r.i < s.size() && s[r.i] == '.') {
            ++r.i;
            const std::size_t start = r.i;
            while (r.i < s.size() && s[r.i] >= '0' && s[r.i] <= '9') fraction |= s[r.i++] != '0';
            if (r.i == start) r.fail(r.i >= s.size() ? "premature end of input" : "input contains invalid characters");
        }
        if (!r.fault && r.take("Zz+-")) {
            const char z = s[r.i - 1];
            if (z == '+' || z == '-') {
                sign = z == '-' ? -1 : 1;
                if (r.digits(2, zh) && r.take(":")) r.digits(2, zm);
            }
        }
    }
    if (!r.fault && r.i != s.size()) r.fail("trailing input");
    if (r.fault) return CoreError::parse(r.fault);
    // February is listed with 29 days and the leap test below takes the 29th away in common years.
    // The month range is tested first, so the table is not indexed with month 0 or 13.
    static constexpr int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > mdays[month - 1] || (month == 2 && day == 29 && !leap) ||
        hour > 23 || minute > 59 || second > 60 || zh > 23 || zm > 59)
        return CoreError::parse("input is out of range");
    DateParts p;
    p.year = year;
    p.month = month;
    p.day = day;
    p.hour = hour;
    p.minute = minute;
    p.second = second;  // a leap second runs on into the next minute
    p.zone_sign = sign;
    p.zone_hours = zh;
    p.zone_minutes = zm;
    return Instant{unix_seconds_of(p), fraction};
}

std::vector<std::string> dedupe_ci(const std::vector<std::string>& in) {
    std::vector<std::string> out;
    for (const std::string& k : in)
        if (!has_keyword(out, k)) out.push_back(k);
    return out;
}

// Rounds up to a multiple of 15: 1 gives 15, 15 stays 15, 16 gives 30. Close to the maximum,
// adding 14 would overflow, so there the largest representable multiple is returned instead.
std::int64_t round_up_15(std::int64_t minutes) { return (minutes > kMax - 14 ? kMax : minutes + 14) / 15 * 15; }

}  // namespace

// Each step rounds up, so a message does not wake before the requested time. 00:15:01 on the first
// day is 901 seconds, (901 + 59) / 60 = 16 minutes, then 30; exactly 00:15:00 is 900 seconds and
// stays at 15.
Result<std::int64_t> snooze_minutes(std::string_view until) {
    auto instant = read_rfc3339(text::trim(until));
    if (!instant.ok()) return CoreError::parse(fmt::format("invalid snooze time \"{}\": {}", until, instant.error().text));
    // Second 0 is refused as well, even with a fraction behind it, because the fraction is added
    // only after this check.
    if (instant->seconds <= 0) return CoreError::parse(fmt::format("invalid snooze time \"{}\": it is before 1970", until));
    const std::int64_t seconds = instant->seconds + (instant->fraction ? 1 : 0);
    return round_up_15((seconds + 59) / 60);
}

Result<std::string> snooze_keyword_for(std::int64_t minutes) { return snooze_keyword(minutes); }

bool same_keyword(std::string_view a, std::string_view b) noexcept { return text::iequals_ascii(a, b); }

bool has_keyword(const std::vector<std::string>& keywords, std::string_view keyword) noexcept {
    return std::any_of(keywords.begin(), keywords.end(), [&](const std::string& k) { return same_keyword(k, keyword); });
}

// The stale list is sorted before it becomes the map key, so rows that carry the same keywords in
// a different order share one entry and one STORE. Rows with nothing stale add no entry.
KeywordStores stale_keyword_stores(const std::vector<FlagRow>& rows, std::string_view keyword) {
    KeywordStores out;
    for (const FlagRow& row : rows) {
        std::vector<std::string> stale;
        for (std::string& k : snooze_keywords(row.keywords))
            if (!same_keyword(k, keyword)) stale.push_back(std::move(k));
        if (stale.empty()) continue;
        sort_texts_ci(stale);
        out[std::move(stale)].push_back(row.uid);
    }
    return out;
}

// Looks up the destination UID of each item. With items 5 ($snz_30) and 6 ($snz_45) and the single
// pair 5 -> 41, by_uid holds [$snz_30] -> 41 and by_search holds $snz_45. If the move reported no
// pairs, all the work goes to by_search.
WakeKeywordPlan wake_keyword_plan(const std::vector<WakeItem>& items,
                                  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
    std::map<std::uint32_t, std::uint32_t> destination(pairs.begin(), pairs.end());
    WakeKeywordPlan plan;
    std::vector<std::string> searched;
    for (const WakeItem& item : items) {
        std::vector<std::string> kept;
        // Keywords that fail validation are dropped, since wake_snoozed puts the by_search ones
        // into the search command text as they are.
        for (std::string& k : dedupe_ci(item.keywords))
            if (imap::validate_keyword(k).ok()) kept.push_back(std::move(k));
        if (kept.empty()) continue;
        if (auto it = destination.find(item.uid); it != destination.end()) {
            sort_texts_ci(kept);
            plan.by_uid[std::move(kept)].push_back(it->second);
        } else {
            searched.insert(searched.end(), kept.begin(), kept.end());
        }
    }
    plan.by_search = dedupe_ci(searched);
    return plan;
}

std::vector<WakeGroup> due_wake_groups(const std::vector<FlagRow>& rows, std::int64_t now, std::size_t group_size) {
    struct Due {
        std::int64_t time;
        WakeItem item;
    };
    std::vector<Due> due;
    for (const FlagRow& row : rows) {
        auto t = snooze_time_of(row.keywords);
        if (!t) continue;
        // Multiplying a very large minute value by 60 would overflow, so it is pinned to the
        // maximum.
        const std::int64_t at = *t > kMax / 60 ? kMax : *t * 60;
        if (at <= now) due.push_back({*t, {row.uid, snooze_keywords(row.keywords)}});
    }
    // The order matters beyond display: groups are opened in this order, so the group holding the
    // earliest message comes first.
    std::stable_sort(due.begin(), due.end(), [](const Due& a, const Due& b) {
        return a.time != b.time ? a.time < b.time : a.item.uid < b.item.uid;
    });
    std::vector<WakeGroup> groups;
    std::map<std::vector<std::string>, std::size_t> open;  // key -> index of its newest group
    for (Due& d : due) {
        // The key is folded, sorted and stripped of duplicates so that spelling and order do not
        // split a group. The group itself stores the keywords of its first message unchanged.
        std::vector<std::string> key;
        for (const std::string& k : d.item.keywords) key.push_back(text::ascii_lowercase(k));
        std::sort(key.begin(), key.end());
        key.erase(std::unique(key.begin(), key.end()), key.end());
        auto it = open.find(key);
        // A full group is left as it is, and the key is pointed at a new one. With a group_size of
        // 2, UIDs 1, 2 and 3 under one key become {1, 2} and {3}. A size of 0 acts like 1, because
        // a new group starts with its first UID.
        if (it != open.end() && groups[it->second].uids.size() < group_size) {
            groups[it->second].uids.push_back(d.item.uid);
            continue;
        }
        groups.push_back({d.item.keywords, {d.item.uid}});
        open[std::move(key)] = groups.size() - 1;
    }
    return groups;
}

}  // namespace kavrin_core::snooze
