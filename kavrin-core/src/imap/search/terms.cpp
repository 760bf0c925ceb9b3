// Validation of a structured query and its UID SEARCH command (pure parts).
#include <fmt/format.h>

#include "base/text.hpp"
#include "base/time.hpp"
#include "imap/search/search.hpp"

namespace kavrin_core::imap {

namespace {

// Turns a raw query into checked terms and those into a UID SEARCH command, without any network
// access. Blank fields are treated as not set, and the first invalid field ends validation with an
// error that names it. The builder relies on the dates being in IMAP form already and writes them
// as they are, while free text is added as astrings.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int days_in(int y, int m) {
    static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : d[m - 1];
}

Result<std::optional<std::string>> read_date(const std::optional<std::string>& value, std::string_view field,
                                             bool next_day) {
    if (!value) return std::optional<std::string>{};
    const std::string_view t = text::trim(*value);
    // A blank date counts as no criterion, not as an error.
    if (t.empty()) return std::optional<std::string>{};
    auto bad = [&] { return CoreError::parse(fmt::format("search {}: expected a date as YYYY-MM-DD", field)); };
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return bad();
    // Checked before num runs, which subtracts '0' without looking at the character.
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (t[i] < '0' || t[i] > '9') return bad();
    auto num = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = 0; i < n; ++i) v = v * 10 + (t[at + i] - '0');
        return v;
    };
    int y = num(0, 4), m = num(5, 2), d = num(8, 2);
    // The month is tested before days_in is called, because it is used as an index into the table
    // there. The upper bound of 9998 leaves room for the step to the next day, so the year keeps
    // four digits.
    if (m < 1 || m > 12 || d < 1 || d > days_in(y, m) || y < 1900 || y > 9998) return bad();
    // BEFORE excludes the day it names, so moving on by one day includes the day the user gave.
    // 2024-02-29 becomes 1-Mar-2024, and 2023-12-31 becomes 1-Jan-2024.
    if (next_day && ++d > days_in(y, m)) {
        d = 1;
        if (++m > 12) {
            m = 1;
            ++y;
        }
    }
    return std::optional<std::string>{fmt::format("{}-{}-{}", d, kMonths[m - 1], y)};
}

Result<std::optional<std::string>> read_text(std::string_view value, std::string_view field) {
    const std::string_view t = text::trim(value);
    if (t.empty()) return std::optional<std::string>{};
    // The limit applies to the trimmed text and counts characters, not bytes, so accented letters
    // do not use it up faster.
    if (text::scalar_len(t) > kMaxSearchTextChars)
        return CoreError::parse(fmt::format("search {}: at most {} characters", field, kMaxSearchTextChars));
    // Copied into a string, because the view may point into a temporary made by value_or in the
    // caller.
    return std::optional<std::string>{std::string(t)};
}

}  // namespace

Result<std::optional<SearchTerms>> validate_search_query(const SearchQuery& q) {
    SearchTerms t;
    KC_TRY(t.since, read_date(q.since, "since", false));
    KC_TRY(t.before, read_date(q.before, "before", true));
    KC_TRY(t.text, read_text(q.text, "text"));
    KC_TRY(t.from, read_text(q.from.value_or(""), "from"));
    KC_TRY(t.to, read_text(q.to.value_or(""), "to"));
    KC_TRY(t.subject, read_text(q.subject.value_or(""), "subject"));
    KC_TRY(t.body, read_text(q.body.value_or(""), "body"));
    t.unread = q.unread;
    t.flagged = q.flagged;
    t.has_attachments = q.has_attachments;
    // A flag alone is enough to make a valid search; with nothing set, the caller gets nullopt and
    // can answer without asking the server.
    if (!t.since && !t.before && !t.text && !t.from && !t.to && !t.subject && !t.body && !t.unread && !t.flagged &&
        !t.has_attachments)
        return std::optional<SearchTerms>{};
    return std::optional<SearchTerms>{std::move(t)};
}

ImapCommand build_uid_search_command(const SearchTerms& t, bool esearch, bool charset) {
    ImapCommand cmd = command_from_words(esearch ? "UID SEARCH RETURN (ALL)" : "UID SEARCH");
    if (charset) push_text(cmd, " CHARSET UTF-8");
    // Search keys placed side by side must all match, so each term below narrows the result
    // further.
    push_text(cmd, " UNDELETED");
    auto pair = [&](std::string_view key, const std::string& value) {
        push_text(cmd, key);
        push_astring(cmd, value);
    };
    if (t.text) {
        // OR is a prefix operator with two operands: "OR OR SUBJECT x FROM x TEXT x" reads as
        // (SUBJECT or FROM) or TEXT. The three pairs must stay together and in this number.
        pair(" OR OR SUBJECT ", *t.text);
        pair(" FROM ", *t.text);
        pair(" TEXT ", *t.text);
    }
    if (t.from) pair(" FROM ", *t.from);
    if (t.to) {
        // A recipient matches in either the To or the Cc header.
        pair(" OR TO ", *t.to);
        pair(" CC ", *t.to);
    }
    if (t.subject) pair(" SUBJECT ", *t.subject);
    if (t.body) pair(" BODY ", *t.body);
    if (t.since) push_text(cmd, fmt::format(" SINCE {}", *t.since));
    if (t.before) push_text(cmd, fmt::format(" BEFORE {}", *t.before));
    if (t.unread) push_text(cmd, " UNSEEN");
    if (t.flagged) push_text(cmd, " FLAGGED");
    return cmd;
}

}  // namespace kavrin_core::imap
