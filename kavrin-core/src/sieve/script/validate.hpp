#pragma once
// Whether a MailRules record may become a script: bounded counts and lengths, no control characters
// where the script quotes a text on one line, real dates and zones, plain forwarding addresses.
// The checks run in a fixed order; the first failure is the answer (kind Parse, fixed wording).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "sieve/script/rules.hpp"

namespace kavrin_core::sieve {

inline constexpr std::size_t kMaxReplyMessage = 20000;  // characters (code points)
inline constexpr std::size_t kMaxReplySubject = 500;
inline constexpr std::uint32_t kMaxReplyDays = 30;
inline constexpr std::size_t kMaxRules = 200;
inline constexpr std::size_t kMaxConditions = 20;
inline constexpr std::size_t kMaxActions = 10;
inline constexpr std::size_t kMaxConditionValue = 1000;
inline constexpr std::size_t kMaxFolderName = 500;
inline constexpr std::size_t kMaxForwardAddress = 320;

struct IsoDate {
    int year = 0;
    int month = 0;
    int day = 0;
    auto operator<=>(const IsoDate&) const = default;
};

Status validate_mail_rules(const MailRules& rules);

// "YYYY-MM-DD" naming a real day of the proleptic Gregorian calendar (exactly 10 bytes).
std::optional<IsoDate> parse_iso_date(std::string_view text);
// "+hhmm" or "-hhmm", hours 00-23, minutes 00-59.
bool parse_zone_offset(std::string_view text);
// which: "start" or "end".
CoreError invalid_date_error(std::string_view which, std::string_view date);
bool is_valid_forward_address(std::string_view address);

// A text as the messages show it: in double quotes, with \\ \" \t \n \r \0 and \u{..} for other
// control or unprintable characters.
std::string quoted_form(std::string_view text);

}  // namespace kavrin_core::sieve
