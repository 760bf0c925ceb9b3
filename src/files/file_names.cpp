/*
 * Turns text into a usable file name by working on code points rather than bytes, so a cut cannot
 * split a UTF-8 sequence. clean_file_name decodes the input once and clean_core does the rest in a
 * fixed order: replace, trim, cut by characters, cut by bytes, trim the end. The reserved-name
 * check runs on the cleaned result, since cleaning can itself produce such a name: ".con" becomes
 * "con". In that case the core runs again on the original input with one byte less to spend.
 */
#include "files/file_names.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/text.hpp"

namespace pelora_lib::files {

namespace text = kavrin_core::text;

namespace {

std::vector<char32_t> scalars_of(std::string_view s) {
    std::vector<char32_t> out;
    // The byte count is an upper bound for the number of characters, so the vector need not grow.
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) out.push_back(text::next_scalar(s, pos));
    return out;
}

std::string utf8_of(const std::vector<char32_t>& cs, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) text::append_utf8(out, cs[i]);
    return out;
}

std::size_t utf8_len(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

bool forbidden(char32_t c) {
    switch (c) {
        case U'/': case U'\\': case U':': case U'*': case U'?': case U'"': case U'<': case U'>': case U'|':
            return true;
        default:
            // Covers the control characters below the space, DEL and the range up to 0x9F.
            return c < 0x20 || (c >= 0x7F && c <= 0x9F);
    }
}

// The extension after the last dot when it is short enough to survive a cut: its start index.
std::optional<std::size_t> short_extension_dot(const std::vector<char32_t>& cs) {
    // Only the last dot counts: "a.tar.gz" gives the one before "gz". When the part behind it is
    // too long the answer is none, and no earlier dot is tried.
    for (std::size_t i = cs.size(); i-- > 0;)
        if (cs[i] == U'.') {
            if (cs.size() - i - 1 <= kMaxExtensionChars) return i;
            return std::nullopt;
        }
    return std::nullopt;
}

// Keeps the stem's first characters so that the whole stays within `budget` bytes.
void cut_to_bytes(std::vector<char32_t>& cs, std::size_t budget) {
    std::size_t bytes = 0;
    for (char32_t c : cs) bytes += utf8_len(c);
    if (bytes <= budget) return;
    std::vector<char32_t> tail;
    std::size_t stem_end = cs.size();
    if (auto dot = short_extension_dot(cs)) {
        stem_end = *dot;
        // The tail starts at the dot itself, so its bytes include the dot.
        tail.assign(cs.begin() + static_cast<std::ptrdiff_t>(*dot), cs.end());
    }
    std::size_t tail_bytes = 0;
    for (char32_t c : tail) tail_bytes += utf8_len(c);
    // The comparison guards the unsigned subtraction. With 176 three-byte characters and ".pdf", a
    // budget of 250 leaves 246 for the stem, which keeps 82 characters.
    const std::size_t stem_budget = budget > tail_bytes ? budget - tail_bytes : 0;
    std::vector<char32_t> out;
    std::size_t used = 0;
    for (std::size_t i = 0; i < stem_end; ++i) {
        // Stops at the first character that does not fit; a smaller one further on is not pulled
        // forward, so the stem stays a true beginning of the name.
        if (used + utf8_len(cs[i]) > stem_budget) break;
        used += utf8_len(cs[i]);
        out.push_back(cs[i]);
    }
    out.insert(out.end(), tail.begin(), tail.end());
    cs = std::move(out);
}

// Compares the part before the first dot, in upper case and without trailing white space, so
// "con.tar.gz" and "nul .txt" are both reserved. COM and LPT need exactly one digit behind them:
// "com1" matches, "com10" does not.
bool reserved_device_name(const std::vector<char32_t>& cs) {
    std::string stem;
    for (char32_t c : cs) {
        if (c == U'.') break;
        text::append_utf8(stem, c);
    }
    stem = text::ascii_uppercase(text::trim_end(stem));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '0' && stem[3] <= '9';
}

std::vector<char32_t> clean_core(const std::vector<char32_t>& input, std::size_t byte_budget) {
    std::vector<char32_t> cs;
    cs.reserve(input.size());
    for (char32_t c : input) {
        // Marks go before the trimming below, otherwise one at the edge would shield the white
        // space behind it.
        if (is_direction_mark(c)) continue;
        cs.push_back(forbidden(c) ? U'_' : c);
    }
    std::size_t b = 0, e = cs.size();
    while (b < e && text::is_unicode_whitespace(cs[b])) ++b;
    while (e > b && text::is_unicode_whitespace(cs[e - 1])) --e;
    while (b < e && cs[b] == U'.') ++b;
    cs = std::vector<char32_t>(cs.begin() + static_cast<std::ptrdiff_t>(b), cs.begin() + static_cast<std::ptrdiff_t>(e));

    if (cs.size() > kMaxNameChars) {
        std::optional<std::size_t> dot;
        for (std::size_t i = cs.size(); i-- > 0;)
            if (cs[i] == U'.') {
                dot = i;
                break;
            }
        const std::size_t ext = dot ? cs.size() - *dot - 1 : 0;
        if (dot && ext <= kMaxExtensionChars) {
            // The stem gets what the dot and extension leave over. For 200 characters ending in
            // ".pdf" the dot is at 196 and ext is 3, so the stem is cut to 176 and the whole comes
            // to 180.
            std::vector<char32_t> out(cs.begin(), cs.begin() + static_cast<std::ptrdiff_t>(
                                                                   std::min(*dot, kMaxNameChars - 1 - ext)));
            out.insert(out.end(), cs.begin() + static_cast<std::ptrdiff_t>(*dot), cs.end());
            cs = std::move(out);
        } else {
            // Without a short extension worth keeping, the name is simply cut at its end.
            cs.resize(kMaxNameChars);
        }
    }
    // Either cut can leave a dot or a space as the last character, so the end is stripped after
    // both. Input made only of such characters ends up empty, which the caller handles.
    cut_to_bytes(cs, byte_budget);
    while (!cs.empty() && (cs.back() == U'.' || cs.back() == U' ')) cs.pop_back();
    return cs;
}

}  // namespace

bool is_direction_mark(char32_t c) noexcept {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string clean_file_name(std::string_view name) {
    const auto input = scalars_of(name);
    auto cs = clean_core(input, kMaxNameBytes);
    if (cs.empty()) return "attachment";
    if (!reserved_device_name(cs)) return utf8_of(cs, 0, cs.size());
    // the "_" in front must fit the byte limit too
    cs = clean_core(input, kMaxNameBytes - 1);
    return "_" + utf8_of(cs, 0, cs.size());
}

}  // namespace pelora_lib::files
