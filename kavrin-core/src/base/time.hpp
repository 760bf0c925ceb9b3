#pragma once
// Dates of mail and IMAP: RFC 2822 Date values, IMAP INTERNALDATE, RFC 3339. Fixed English
// month names, no locale, no time-zone database: every instant is UTC seconds plus an offset.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavrin_core {

struct DateTime {
    std::int64_t unix_seconds = 0;  // the instant, UTC
    int offset_minutes = 0;         // the offset it was written with
    bool operator==(const DateTime&) const = default;
};

// The fields of a date as written; nothing is range-checked here.
struct DateParts {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int zone_sign = 1, zone_hours = 0, zone_minutes = 0;
};

// Days since 1970-01-01 of a proleptic Gregorian date; out-of-range days and months run on arithmetically.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) noexcept;
// The UTC calendar fields of an instant (zone fields left at +00:00).
DateParts utc_parts_of(std::int64_t unix_seconds) noexcept;
// The instant of the parts, computed arithmetically (the 31st of February is the 3rd of March).
std::int64_t unix_seconds_of(const DateParts& p) noexcept;

// RFC 2822 date-time, obsolete forms included (two-digit years, zone names, comments).
std::optional<DateParts> parse_rfc2822_date(std::string_view text);
// IMAP INTERNALDATE, "%d-%b-%Y %H:%M:%S %z", after trimming white space and double quotes.
std::optional<DateTime> parse_internal_date(std::string_view text);
// RFC 3339 date-time with a zone ("Z" or an offset); a local time without zone is refused.
std::optional<DateTime> parse_rfc3339(std::string_view text);
// The system clock's now in whole UTC seconds.
std::int64_t now_unix_seconds();
// "YYYY-MM-DDTHH:MM:SSZ": UTC, whole seconds.
std::string format_rfc3339(std::int64_t unix_seconds);
// The Date field of an outgoing message, in UTC with fixed English names: "Tue, 4 Mar 2025 09:05:07 +0000".
std::string format_mail_date(std::int64_t unix_seconds);

}  // namespace kavrin_core
