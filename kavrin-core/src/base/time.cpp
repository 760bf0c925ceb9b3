/*
 * Reads three spellings of a date and writes two, by plain integer arithmetic on calendar fields.
 * Each parser walks the text once from left to right with a Cursor, fills a DateParts, and returns
 * nothing at the first field that does not fit. The mail parser hands back the fields unchecked,
 * while the other two check ranges and turn them into an instant through unix_seconds_of. Both
 * formatters go the other way and split an instant with utc_parts_of. The two directions share one
 * calendar model, in which years start on 1 March and repeat in eras of 400.
 */
#include "base/time.hpp"

#include <array>
#include <chrono>

#include <fmt/format.h>

#include "base/text.hpp"

namespace kavrin_core {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                       "jul", "aug", "sep", "oct", "nov", "dec"};

// Gives 1 to 12, or 0 as the failure value the parsers test for. Only three-letter names in any
// case match, so "MAR" gives 3 and "March" gives 0.
int month_of(std::string_view name) {
    if (name.size() != 3) return 0;
    const std::string lower = text::ascii_lowercase(name);
    for (std::size_t i = 0; i < kMonths.size(); ++i)
        if (lower == kMonths[i]) return static_cast<int>(i) + 1;
    return 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A read position over text it does not own. The index never passes the end, and peek() gives a
// NUL there, so callers can compare the next character without a bounds check of their own.
struct Cursor {
    std::string_view s;
    std::size_t i = 0;
    bool done() const { return i >= s.size(); }
    char peek() const { return done() ? '\0' : s[i]; }
    // Folding white space and comments, as RFC 2822 allows between tokens.
    void skip_cfws() {
        // Goes round again after each comment, since more white space or another comment may
        // follow it.
        for (;;) {
            while (!done() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
            if (peek() != '(') return;
            int depth = 0;
            // Comments nest: "(a (b) c)" ends at the second closing bracket. A comment that is
            // never closed swallows the rest of the text, and the outer loop then returns.
            while (!done()) {
                const char c = s[i++];
                // An escaped character is skipped, so "\)" does not close the comment.
                if (c == '\\' && !done()) { ++i; continue; }
                if (c == '(') ++depth;
                else if (c == ')' && --depth == 0) break;
            }
        }
    }
    // Consumes ch when it comes next.
    bool take(char ch) {
        if (peek() != ch) return false;
        ++i;
        return true;
    }
    // Up to max digits; nothing when none.
    std::optional<int> number(std::size_t min_digits, std::size_t max_digits) {
        // Digits beyond the maximum stay unread: number(2, 2) on "123" gives 12 and leaves "3" for
        // the next check to refuse. With too few digits the position goes back to where it was.
        // The callers ask for at most nine digits, which an int holds.
        std::size_t start = i;
        int v = 0;
        while (!done() && is_digit(s[i]) && i - start < max_digits) v = v * 10 + (s[i++] - '0');
        if (i - start < min_digits) { i = start; return std::nullopt; }
        return v;
    }
    std::string_view word() {
        std::size_t start = i;
        while (!done() && ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z'))) ++i;
        return s.substr(start, i - start);
    }
};

}  // namespace

std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) noexcept {
    // Normalise the month first so that a month of 13 or 0 runs on into the next or previous year.
    y += (m - 1) >= 0 ? (m - 1) / 12 : -((12 - m) / 12);
    // The remainder of a negative number is negative in C++, hence the added 12: month 0 becomes
    // 12 here, after the line above has taken one year off.
    m = ((m - 1) % 12 + 12) % 12 + 1;
    // January and February count as the end of the previous year, which puts the leap day last and
    // keeps it out of the month lengths before it.
    y -= m <= 2;
    // Division that rounds down for negative years too, so that the year of the era stays within 0
    // to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Days from 1 March to the first of the month: 0 for March, 31 for April, 61 for May. The day
    // itself is added only at the end, which lets an out-of-range day run on.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 1 March of year 0 to 1970-01-01. For that date the year
    // becomes 1969, the era 4 and the day of the era 135080; 4 * 146097 + 135080 is 719468, so the
    // result is 0.
    return era * 146097 + doe - 719468 + (d - 1);
}

std::int64_t unix_seconds_of(const DateParts& p) noexcept {
    const std::int64_t days = days_from_civil(p.year, p.month, p.day);
    // One sign covers hours and minutes, so -0330 is -12600 seconds. Local time is ahead of UTC by
    // the offset, which is why it is subtracted: 09:00 +0200 is 07:00 UTC.
    const std::int64_t offset = p.zone_sign * (p.zone_hours * 3600LL + p.zone_minutes * 60LL);
    return days * 86400 + p.hour * 3600LL + p.minute * 60LL + p.second - offset;
}

std::optional<DateParts> parse_rfc2822_date(std::string_view text) {
    Cursor c{text};
    DateParts p;
    c.skip_cfws();
    // Optional day name and comma.
    if (const std::size_t save = c.i; !c.word().empty()) {
        c.skip_cfws();
        // A leading word counts as a day name only when a comma follows. Its spelling is not
        // checked, nor whether it agrees with the date.
        if (c.peek() == ',') ++c.i;
        else c.i = save;
        c.skip_cfws();
    } else {
        c.i = save;
    }
    auto day = c.number(1, 2);
    if (!day) return std::nullopt;
    p.day = *day;
    c.skip_cfws();
    if (c.peek() == '-') ++c.i;  // tolerate the IMAP spelling 17-Jul-1996
    p.month = month_of(c.word());
    if (p.month == 0) return std::nullopt;
    c.skip_cfws();
    if (c.peek() == '-') ++c.i;
    const std::size_t ystart = c.i;
    auto year = c.number(2, 4);
    if (!year) return std::nullopt;
    // The number of digits written decides the century, not the value: "0096" stays 96, while "96"
    // becomes 1996.
    const std::size_t ydigits = c.i - ystart;
    p.year = *year;
    // 49 becomes 2049 and 50 becomes 1950; three digits count from 1900, so "103" is 2003.
    if (ydigits == 2) p.year += p.year < 50 ? 2000 : 1900;
    else if (ydigits == 3) p.year += 1900;
    c.skip_cfws();
    auto hour = c.number(1, 2);
    if (!hour) return std::nullopt;
    c.skip_cfws();
    if (!c.take(':')) return std::nullopt;
    c.skip_cfws();
    auto minute = c.number(1, 2);
    if (!minute) return std::nullopt;
    p.hour = *hour;
    p.minute = *minute;
    c.skip_cfws();
    // Seconds may be left out and then stay 0, but a colon without digits after it fails the
    // parse.
    if (c.peek() == ':') {
        ++c.i;
        c.skip_cfws();
        auto second = c.number(1, 2);
        if (!second) return std::nullopt;
        p.second = *second;
        c.skip_cfws();
    }
    if (c.peek() == '+' || c.peek() == '-') {
        p.zone_sign = c.peek() == '-' ? -1 : 1;
        ++c.i;
        const std::size_t zstart = c.i;
        // A signed zone needs four digits: "+0530" gives 5 hours and 30 minutes, "+05" fails. What
        // follows them is not looked at.
        auto zone = c.number(4, 4);
        if (!zone) return std::nullopt;
        (void)zstart;
        p.zone_hours = *zone / 100;
        p.zone_minutes = *zone % 100;
        return p;
    }
    const std::string zone = text::ascii_lowercase(c.word());
    struct Named { std::string_view name; int hours; };
    static constexpr Named kZones[] = {{"ut", 0},  {"gmt", 0}, {"z", 0},   {"est", -5}, {"edt", -4},
                                       {"cst", -6}, {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8},
                                       {"pdt", -7}};
    for (const Named& n : kZones) {
        if (zone == n.name) {
            // Sign and size are kept apart in DateParts, so EST, -5, is stored as sign -1 and 5
            // hours.
            p.zone_sign = n.hours < 0 ? -1 : 1;
            p.zone_hours = n.hours < 0 ? -n.hours : n.hours;
            return p;
        }
    }
    // Missing or unknown zone (military letters included): RFC 2822 reads these as +0000.
    return p;
}

std::optional<DateTime> parse_internal_date(std::string_view raw) {
    const std::string_view s = text::trim_unquote(raw);
    // %d-%b-%Y %H:%M:%S %z
    Cursor c{s};
    DateParts p;
    // A day padded with a blank, as in " 4-Mar-2025", arrives here as one digit because the
    // trimming has removed the blank.
    auto day = c.number(1, 2);
    if (!day || !c.take('-')) return std::nullopt;
    // Takes three characters whatever they are, and month_of refuses a wrong or shortened piece,
    // so the step of 3 below stays inside the text.
    p.month = month_of(c.s.substr(c.i, 3));
    if (p.month == 0) return std::nullopt;
    c.i += 3;
    if (!c.take('-')) return std::nullopt;
    auto year = c.number(4, 4);
    if (!year || !c.take(' ')) return std::nullopt;
    auto hour = c.number(2, 2);
    if (!hour || !c.take(':')) return std::nullopt;
    auto minute = c.number(2, 2);
    if (!minute || !c.take(':')) return std::nullopt;
    auto second = c.number(2, 2);
    if (!second || !c.take(' ')) return std::nullopt;
    if (c.peek() != '+' && c.peek() != '-') return std::nullopt;
    p.zone_sign = c.peek() == '-' ? -1 : 1;
    ++c.i;
    auto zone = c.number(4, 4);
    if (!zone || !c.done()) return std::nullopt;
    p.day = *day;
    p.year = *year;
    p.hour = *hour;
    p.minute = *minute;
    p.second = *second;
    p.zone_hours = *zone / 100;
    p.zone_minutes = *zone % 100;
    // The day is checked against 31 in every month, so 31-Feb runs on into March. Second 60 passes
    // as a leap second and counts as the first second of the next minute.
    if (p.day < 1 || p.day > 31 || p.hour > 23 || p.minute > 59 || p.second > 60 || p.zone_minutes > 59)
        return std::nullopt;
    return DateTime{unix_seconds_of(p), p.zone_sign * (p.zone_hours * 60 + p.zone_minutes)};
}

std::optional<DateTime> parse_rfc3339(std::string_view s) {
    Cursor c{s};
    DateParts p;
    auto year = c.number(4, 4);
    if (!year || !c.take('-')) return std::nullopt;
    auto month = c.number(2, 2);
    if (!month || !c.take('-')) return std::nullopt;
    auto day = c.number(2, 2);
    if (!day) return std::nullopt;
    if (c.peek() != 'T' && c.peek() != 't' && c.peek() != ' ') return std::nullopt;
    ++c.i;
    auto hour = c.number(2, 2);
    if (!hour || !c.take(':')) return std::nullopt;
    auto minute = c.number(2, 2);
    if (!minute || !c.take(':')) return std::nullopt;
    auto second = c.number(2, 2);
    if (!second) return std::nullopt;
    if (c.peek() == '.') {
        ++c.i;
        // The fraction needs at least one digit and is then dropped, not rounded. The loop below
        // takes the digits beyond the ninth.
        if (!c.number(1, 9)) return std::nullopt;
        while (!c.done() && is_digit(c.peek())) ++c.i;
    }
    if (c.peek() == 'Z' || c.peek() == 'z') {
        ++c.i;
    } else if (c.peek() == '+' || c.peek() == '-') {
        p.zone_sign = c.peek() == '-' ? -1 : 1;
        ++c.i;
        auto zh = c.number(2, 2);
        if (!zh || !c.take(':')) return std::nullopt;
        auto zm = c.number(2, 2);
        if (!zm) return std::nullopt;
        p.zone_hours = *zh;
        p.zone_minutes = *zm;
    } else {
        return std::nullopt;
    }
    if (!c.done()) return std::nullopt;
    p.year = *year;
    p.month = *month;
    p.day = *day;
    p.hour = *hour;
    p.minute = *minute;
    p.second = *second;
    const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested before it indexes mdays, and the order of these conditions must stay so.
    // February is allowed 29 days here; the leap-year test follows.
    if (p.month < 1 || p.month > 12 || p.day < 1 || p.day > mdays[p.month - 1] || p.hour > 23 || p.minute > 59 ||
        p.second > 60 || p.zone_hours > 23 || p.zone_minutes > 59)
        return std::nullopt;
    const bool leap = (p.year % 4 == 0 && p.year % 100 != 0) || p.year % 400 == 0;
    if (p.month == 2 && p.day == 29 && !leap) return std::nullopt;
    // A leap second is folded into the second before it, so the instant stays within the minute
    // that was written.
    if (p.second == 60) p.second = 59;
    return DateTime{unix_seconds_of(p), p.zone_sign * (p.zone_hours * 60 + p.zone_minutes)};
}

DateParts utc_parts_of(std::int64_t t) noexcept {
    // Rounds down, so that times before 1970 fall on the right day: -1 gives day -1 and 86399
    // seconds, which is 23:59:59 on 1969-12-31.
    std::int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
    const std::int64_t secs = t - days * 86400;
    // civil_from_days
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    // The corrections take out the leap days before the division by 365, so the last day of an
    // era, 146096, gives year 399 and not 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months counted from March as 0. Day 306 of such a year gives 10, which is January, with day
    // 1, and the year is then raised by one.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
    DateParts p;
    p.year = static_cast<int>(y);
    p.month = static_cast<int>(m);
    p.day = static_cast<int>(d);
    p.hour = static_cast<int>(secs / 3600);
    p.minute = static_cast<int>(secs / 60 % 60);
    p.second = static_cast<int>(secs % 60);
    return p;
}

std::string format_rfc3339(std::int64_t t) {
    const DateParts p = utc_parts_of(t);
    // Years beyond 0..9999 keep their sign and at least four digits.
    const std::string year = p.year >= 0 && p.year <= 9999 ? fmt::format("{:04}", p.year)
                                                          : fmt::format("{}{:04}", p.year < 0 ? '-' : '+',
                                                                        p.year < 0 ? -static_cast<long long>(p.year)
                                                                                   : static_cast<long long>(p.year));
    return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, p.month, p.day, p.hour, p.minute, p.second);
}

std::string format_mail_date(std::int64_t t) {
    static constexpr std::array<std::string_view, 7> kDays = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const DateParts p = utc_parts_of(t);
    const std::int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
    // The second remainder brings negative days into 0 to 6: day -1 gives 6, "Wed". Day 20151, 4
    // March 2025, gives 5, "Tue".
    const auto weekday = static_cast<std::size_t>(((days % 7) + 7) % 7);  // 1970-01-01 was a Thursday
    return fmt::format("{}, {} {} {:04} {:02}:{:02}:{:02} +0000", kDays[weekday], p.day,
                       kMonthNames[static_cast<std::size_t>(p.month - 1)], p.year, p.hour, p.minute, p.second);
}

std::int64_t now_unix_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace kavrin_core
