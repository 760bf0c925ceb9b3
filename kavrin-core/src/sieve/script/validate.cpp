/*
 * Checks a rule record against its limits and gives the first failure as a parse error with a
 * readable text. The automatic reply is checked first, and only when enabled; the rules follow in
 * order, disabled ones too. Lengths and character classes are judged on decoded code points, so a
 * limit counts characters and not bytes, while dates and zone offsets are fixed ASCII forms
 * checked byte by byte. Rejected input passes through quoted_form before it goes into an error
 * text.
 */
#include "sieve/script/validate.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "base/text.hpp"

namespace kavrin_core::sieve {

namespace {

// Covers C0, DEL and C1. Tab, CR and LF are among them, so has_control also serves as the test for
// a single line.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// next_scalar moves pos forward, which is what ends the loop. The scan stops at the first hit, and
// an empty text gives false.
template <class Pred>
bool any_scalar(std::string_view s, Pred pred) {
    std::size_t pos = 0;
    while (pos < s.size())
        if (pred(text::next_scalar(s, pos))) return true;
    return false;
}

bool has_control(std::string_view s) { return any_scalar(s, is_control); }
// Text made only of white space counts as empty, so a value of three spaces is refused like a
// missing one.
bool is_blank(std::string_view s) { return text::trim(s).empty(); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Both characters must exist and be digits; callers check that first. The text 07 gives 7.
int two_digits(std::string_view s, std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

// Wider than is_control: it adds the line and paragraph separators and characters with no visible
// form of their own, such as the zero width space U+200B.
bool unprintable(char32_t c) {
    if (is_control(c)) return true;
    if (c == 0x2028 || c == 0x2029) return true;
    const auto category = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)));
    return category == U_FORMAT_CHAR || category == U_PRIVATE_USE_CHAR || category == U_SURROGATE ||
           category == U_UNASSIGNED;
}

CoreError parse_error(std::string text) { return CoreError::parse(std::move(text)); }

Status check_auto_reply(const AutoReply& a) {
    if (is_blank(a.message)) return parse_error("the automatic reply message is empty");
    if (text::scalar_len(a.message) > kMaxReplyMessage)
        return parse_error(fmt::format("the automatic reply message is longer than {} characters", kMaxReplyMessage));
    // The message may span lines, so tab, LF and CR are let through here, while the subject below
    // allows no control character at all.
    if (any_scalar(a.message, [](char32_t c) { return is_control(c) && c != '\t' && c != '\n' && c != '\r'; }))
        return parse_error("the automatic reply message contains control characters");
    if (text::scalar_len(a.subject) > kMaxReplySubject)
        return parse_error(fmt::format("the automatic reply subject is longer than {} characters", kMaxReplySubject));
    if (has_control(a.subject)) return parse_error("the automatic reply subject must be a single line");
    if (a.days < 1 || a.days > kMaxReplyDays)
        return parse_error("the automatic reply interval must be between 1 and 30 days");
    std::optional<IsoDate> start, end;
    if (a.start) {
        start = parse_iso_date(*a.start);
        if (!start) return invalid_date_error("start", *a.start);
    }
    if (a.end) {
        end = parse_iso_date(*a.end);
        if (!end) return invalid_date_error("end", *a.end);
    }
    // Equal dates pass and mean a reply for one day, since the generated date tests include both
    // ends. With only one date set there is nothing to compare.
    if (start && end && *end < *start) return parse_error("the automatic reply ends before it starts");
    if (a.zone && !parse_zone_offset(*a.zone))
        return parse_error(fmt::format("invalid time zone {}; expected +hhmm or -hhmm", quoted_form(*a.zone)));
    return {};
}

// Returns a bare text, or nothing when the rule passes; validate_mail_rules adds the rule's
// number. A rule without conditions is accepted and applies to every message, but one without
// actions is not.
std::optional<std::string> check_rule(const MailRule& rule) {
    if (rule.conditions.size() > kMaxConditions) return fmt::format("too many conditions (at most {})", kMaxConditions);
    if (rule.actions.empty()) return std::string("the rule has no action");
    if (rule.actions.size() > kMaxActions) return fmt::format("too many actions (at most {})", kMaxActions);
    for (const auto& c : rule.conditions) {
        if (is_blank(c.value)) return std::string("a condition has an empty value");
        if (text::scalar_len(c.value) > kMaxConditionValue)
            return fmt::format("a condition value is longer than {} characters", kMaxConditionValue);
        if (has_control(c.value)) return std::string("a condition value must be a single line");
    }
    for (const auto& action : rule.actions) {
        // MoveTo and CopyTo share the folder checks through this pointer, which stays null for the
        // other actions.
        const std::string* folder = nullptr;
        if (const auto* m = std::get_if<MoveTo>(&action)) folder = &m->folder;
        if (const auto* c = std::get_if<CopyTo>(&action)) folder = &c->folder;
        if (folder) {
            if (is_blank(*folder)) return std::string("a folder name is empty");
            if (text::scalar_len(*folder) > kMaxFolderName || has_control(*folder))
                return fmt::format("invalid folder name {}", quoted_form(*folder));
        }
        if (const auto* f = std::get_if<Forward>(&action); f && !is_valid_forward_address(f->to))
            return fmt::format("invalid forward address {}", quoted_form(f->to));
    }
    return std::nullopt;
}

}  // namespace

Status validate_mail_rules(const MailRules& rules) {
    // A reply that is switched off may hold unfinished text or dates without blocking the rest of
    // the record from being saved.
    if (rules.auto_reply.enabled) KC_TRY_VOID(check_auto_reply(rules.auto_reply));
    if (rules.rules.size() > kMaxRules) return parse_error(fmt::format("too many rules (at most {})", kMaxRules));
    for (std::size_t i = 0; i < rules.rules.size(); ++i) {
        // Rules are numbered from 1 and disabled ones count, so index 2 is reported as rule 3.
        if (auto failure = check_rule(rules.rules[i])) return parse_error(fmt::format("rule {}: {}", i + 1, *failure));
    }
    return {};
}

std::optional<IsoDate> parse_iso_date(std::string_view s) {
    // The length is tested first, which makes every fixed index below valid. The digit check must
    // likewise come before two_digits, which does not check its input.
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!is_digit(s[i])) return std::nullopt;
    // The year is put together from two pairs: 2024-02-29 gives 20 * 100 + 24 = 2024, month 2, day
    // 29.
    IsoDate d{two_digits(s, 0) * 100 + two_digits(s, 2), two_digits(s, 5), two_digits(s, 8)};
    if (d.month < 1 || d.month > 12 || d.day < 1) return std::nullopt;
    // Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
    const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Indexing by month - 1 relies on the month range check above.
    const int last = d.month == 2 && leap ? 29 : kDays[d.month - 1];
    if (d.day > last) return std::nullopt;
    return d;
}

bool parse_zone_offset(std::string_view s) {
    if (s.size() != 5 || (s[0] != '+' && s[0] != '-')) return false;
    for (std::size_t i = 1; i < 5; ++i)
        if (!is_digit(s[i])) return false;
    // Bounds the form, not the set of real zones: +0530 gives 5 and 30 and passes, +2400 and +0960
    // are refused.
    return two_digits(s, 1) <= 23 && two_digits(s, 3) <= 59;
}

CoreError invalid_date_error(std::string_view which, std::string_view date) {
    return parse_error(fmt::format("invalid {} date {}; expected YYYY-MM-DD", which, quoted_form(date)));
}

// A practical test rather than the full address grammar: exactly one @ with something on both
// sides, no white space or control characters, and none of the listed punctuation. So a@b passes,
// while a@b@c and @b fail.
bool is_valid_forward_address(std::string_view a) {
    if (a.empty() || text::scalar_len(a) > kMaxForwardAddress) return false;
    if (any_scalar(a, [](char32_t c) { return text::is_unicode_whitespace(c) || is_control(c); })) return false;
    if (a.find_first_of("\",;<>\\") != std::string_view::npos) return false;
    const std::size_t at = a.find('@');
    if (at == std::string_view::npos || a.find('@', at + 1) != std::string_view::npos) return false;
    return at > 0 && at + 1 < a.size();
}

// Makes a text visible inside an error message: quotes and backslashes are escaped, and characters
// that would not show are written as codes. This is not the Sieve form, which sieve_quote
// produces.
std::string quoted_form(std::string_view s) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t start = pos;
        const char32_t c = text::next_scalar(s, pos);
        switch (c) {
            // Each continue goes on with the while loop, so an escaped character never reaches the
            // general handling below the switch.
            case '\\': out += "\\\\"; continue;
            case '"': out += "\\\""; continue;
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (unprintable(c)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        else if (c == 0xFFFD) out += "\uFFFD";
        else out.append(s.substr(start, pos - start));
    }
    out += '"';
    return out;
}

}  // namespace kavrin_core::sieve
