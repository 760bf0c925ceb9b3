/*
 * Turns raw messages into mbox text and mbox text, or one plain message, back into raw messages.
 * Writing puts a dated separator line before each message, quotes lines that would read as
 * separators and ends with an empty line; reading reverses these steps. When reading, split_mbox
 * collects lines in the caller's MboxSplitState and hands a message out only when the next
 * separator arrives. The last message therefore stays in the state until the caller closes it with
 * mbox_message_finish.
 */
#include "mbox/mbox.hpp"

#include <array>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/time.hpp"
#include "mbox/lines.hpp"

namespace kavrin_core::mbox {
namespace {

// Sunday comes first because the weekday computed from the day count is 0 for Sunday.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_month_word(std::string_view w) {
    for (std::string_view m : kMonths)
        if (w == m) return true;
    return false;
}

// "9:05", "09:05:33" and "12:34x" begin with a time; "1:5" and "123:45" do not.
bool starts_with_time(std::string_view w) {
    const std::size_t colon = w.find(':');
    if (colon == 0 || colon > 2 || colon == std::string_view::npos) return false;
    for (std::size_t i = 0; i < colon; ++i)
        if (!is_ascii_digit(w[i])) return false;
    // For "9:05" the colon is at 1, so the word needs at least 4 bytes; whatever follows the two
    // minute digits is ignored.
    return w.size() >= colon + 3 && is_ascii_digit(w[colon + 1]) && is_ascii_digit(w[colon + 2]);
}

// Calls f for each line of data, cut after each LF (a last line without LF is a line too).
template <class F>
void for_each_line(std::string_view data, F&& f) {
    std::size_t pos = 0;
    while (pos < data.size()) {
        const void* hit = std::memchr(data.data() + pos, '\n', data.size() - pos);
        // The end lies one past the LF, so f gets the LF too. Since pos is below the size here, f
        // is never given an empty line, and callers may use line.back().
        const std::size_t end = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data.data()) + 1 : data.size();
        f(data.substr(pos, end - pos));
        pos = end;
    }
}

}  // namespace

bool is_format_space(char c) noexcept { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// True for empty input as well, which is how empty messages are dropped along with blank ones.
bool all_format_space(std::string_view bytes) noexcept {
    for (char c : bytes)
        if (!is_format_space(c)) return false;
    return true;
}

std::string format_separator_date(std::int64_t t) {
    const DateParts p = utc_parts_of(t);
    // Rounds down for times before 1970 too: t = -1 gives day -1, where plain division would give
    // day 0.
    const std::int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
    // The remainder may be negative, so 7 is added before the Thursday offset: day -1 gives (-1 +
    // 7 + 4) % 7 = 3, a Wednesday.
    const std::size_t weekday = static_cast<std::size_t>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
    return fmt::format("{} {} {:>2} {:02}:{:02}:{:02} {:04}", kDays[weekday], kMonths[static_cast<std::size_t>(p.month - 1)],
                       p.day, p.hour, p.minute, p.second, p.year);
}

namespace {

// The separator date written straight into the buffer: this runs once per exported message.
void append_separator_date(std::string& out, std::int64_t t) {
    const DateParts p = utc_parts_of(t);
    // The fixed buffer has room for exactly four year digits; other years take the slower
    // formatter.
    if (p.year < 0 || p.year > 9999) {
        out += format_separator_date(t);
        return;
    }
    const std::int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
    const std::string_view day = kDays[static_cast<std::size_t>(((days % 7) + 7 + 4) % 7)];
    const std::string_view month = kMonths[static_cast<std::size_t>(p.month - 1)];
    // Exactly the length of "Wed Jul 17 09:44:25 1996"; there is no terminating zero, so the
    // append passes the size.
    char b[24];
    auto two = [&](int at, int v) {
        b[at] = static_cast<char>('0' + v / 10);
        b[at + 1] = static_cast<char>('0' + v % 10);
    };
    std::memcpy(b, day.data(), 3);
    b[3] = ' ';
    std::memcpy(b + 4, month.data(), 3);
    b[7] = ' ';
    two(8, p.day);
    // two() wrote a leading zero; the date format pads the day with a space, as in "Jul  7".
    if (p.day < 10) b[8] = ' ';
    b[10] = ' ';
    two(11, p.hour);
    b[13] = ':';
    two(14, p.minute);
    b[16] = ':';
    two(17, p.second);
    b[19] = ' ';
    // The year goes out in two halves: 1996 as 19 and 96.
    two(20, p.year / 100);
    two(22, p.year % 100);
    out.append(b, sizeof b);
}

}  // namespace

void append_mbox_message(std::string& out, std::optional<std::string_view> internal_date, std::string_view raw) {
    // The separator line and the closing LF take 45 bytes, which the 48 cover; the sixtieth of the
    // size is slack for added ">" signs.
    out.reserve(out.size() + raw.size() + raw.size() / 60 + 48);
    out += "From MAILER-DAEMON ";
    const std::optional<DateTime> when = internal_date ? parse_internal_date(*internal_date) : std::nullopt;
    if (when) append_separator_date(out, when->unix_seconds);
    else out += no_date_text;
    out += '\n';
    for_each_line(raw, [&](std::string_view line) {
        // The first byte rules out most lines cheaply: a line matching ">*From " can begin only
        // with "F" or ">". The extra ">" goes in before the line itself.
        if (!line.empty() && (line.front() == 'F' || line.front() == '>') && lines::needs_quote(line)) out += '>';
        if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n') {
            out.append(line.data(), line.size() - 2);
            out += '\n';
        } else if (line.back() == '\n') {
            out.append(line);  // already LF-only: one copy with its end
        } else {
            // Reached only by a last line without LF. It gets one here, so that the LF after the
            // loop makes an empty line instead of just ending this one.
            out.append(lines::content(line));
            out += '\n';
        }
    });
    out += '\n';
}

bool is_mbox_separator(std::string_view line) {
    if (!line.starts_with("From ")) return false;
    // Decoding as UTF-8 with replacement changes no ASCII byte, so the words are read off the raw bytes;
    // only the white space between them needs the decoded scalars.
    const std::string_view rest = line.substr(5, separator_scan_bytes);
    bool month = false, time = false;
    std::size_t pos = 0, word = std::string_view::npos;
    // Closes the word that began at word, if one is open, and notes whether it is a month or a
    // time. Both may come in any order and place: in "Wed Jul 17 09:44:25 1996" the second and
    // fourth words settle it. "July" and "jul" do not count as months.
    auto end_word = [&](std::size_t end) {
        if (word == std::string_view::npos) return;
        const std::string_view w = rest.substr(word, end - word);
        month = month || is_month_word(w);
        time = time || starts_with_time(w);
        word = std::string_view::npos;
    };
    while (pos < rest.size()) {
        const std::size_t at = pos;
        // next_scalar moves pos past the scalar, so at still marks where the white space begins
        // and the word ends.
        if (text::is_unicode_whitespace(text::next_scalar(rest, pos))) end_word(at);
        else if (word == std::string_view::npos) word = at;
    }
    // The last word has no white space after it to close it.
    end_word(rest.size());
    return month && time;
}

bool is_mbox_file(std::string_view file_name, std::string_view data) {
    const std::string name = text::ascii_lowercase(file_name);
    // A matching name decides without looking at the data, so a caller may pass empty data to test
    // the name alone.
    if (name.ends_with(".mbox") || name.ends_with(".mbx")) return true;
    std::string_view first = data.substr(0, data.find('\n'));
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    return is_mbox_separator(first);
}

std::optional<std::string> split_mbox(MboxSplitState& state, std::string_view line) {
    line = lines::content(line);
    const bool first = state.lines == 0;
    ++state.lines;
    // The very first line needs only "From " to be a separator; later ones must also carry a month
    // and a time, so that a sentence starting with "From " stays text.
    if (!line.empty() && line.front() == 'F' && (is_mbox_separator(line) || (first && line.starts_with("From ")))) {
        // current becomes an empty string, not none, so collecting goes on even if no text line
        // follows. A separator on the first line finds nothing to hand out.
        std::optional<std::string> done = std::exchange(state.current, std::string{});
        state.current->reserve(message_start_capacity);
        if (!done) return std::nullopt;
        return mbox_message_finish(std::move(*done));
    }
    // Text before any separator still starts a message and is not lost.
    if (!state.current) state.current.emplace().reserve(message_start_capacity);
    // One ">" comes off, whatever their number: ">>From x" becomes ">From x", undoing what
    // append_mbox_message added.
    if (lines::is_quoted_from(line)) line.remove_prefix(1);
    state.current->append(line).append("\r\n", 2);
    return std::nullopt;
}

std::optional<std::string> mbox_message_finish(std::string message) {
    // Only the second CR LF goes: "a\r\n\r\n" becomes "a\r\n", so the last text line keeps its
    // end.
    if (message.size() >= 4 && message.ends_with("\r\n\r\n")) message.resize(message.size() - 2);
    if (all_format_space(message)) return std::nullopt;
    return message;
}

std::optional<std::string> single_message(std::string_view data) {
    if (all_format_space(data)) return std::nullopt;
    std::string out;
    out.reserve(data.size() + data.size() / 40 + 2);
    // No ">" is removed here, since a single message was never quoted.
    for_each_line(data, [&](std::string_view line) { out.append(lines::content(line)).append("\r\n"); });
    return out;
}

std::vector<std::string> read_single_or_mbox(std::string_view file_name, std::string_view data) {
    std::vector<std::string> out;
    if (!is_mbox_file(file_name, data)) {
        if (auto m = single_message(data)) out.push_back(std::move(*m));
        return out;
    }
    MboxSplitState state;
    for_each_line(data, [&](std::string_view line) {
        if (auto m = split_mbox(state, line)) out.push_back(std::move(*m));
    });
    // No separator follows the last message, so it is closed here.
    if (state.current)
        if (auto m = mbox_message_finish(std::move(*state.current))) out.push_back(std::move(*m));
    return out;
}

}  // namespace kavrin_core::mbox
