/*
 * Decodes, measures, trims and compares UTF-8 text held in byte views. The scalar functions call
 * next_scalar in a loop; it moves the position forward and turns ill-formed bytes into U+FFFD
 * instead of failing. The run scanners look for the first byte that ends an ASCII or plain JSON
 * run, testing wide blocks first and finishing byte by byte. Functions that return a string_view
 * give part of their argument or an empty view, so the caller's buffer must outlive the result.
 */
#include "base/text.hpp"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace kavrin_core::text {

// U+FFFD is not whitespace, so trimming stops at ill-formed bytes and keeps them.
bool is_unicode_whitespace(char32_t c) noexcept {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Needs pos < s.size(), since the first byte is read unchecked. Each return moves pos forward by
// at least one byte, so the loops built on it end. For E2 82 AC, cp starts at 0x02, becomes 0x82,
// then 0x20AC, and pos moves by 3.
char32_t next_scalar(std::string_view s, std::size_t& pos) noexcept {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) { ++pos; return b0; }
    std::size_t need;
    char32_t cp;
    // These bounds are narrowed for the first continuation byte only: the raised lo after E0 and
    // F0 rules out overlong forms, the lowered hi after ED excludes surrogates, and after F4 it
    // excludes values past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) { need = 1; cp = b0 & 0x1F; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2; cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3; cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else { ++pos; return 0xFFFD; }
    std::size_t i = pos + 1;
    for (std::size_t k = 0; k < need; ++k, ++i) {
        if (i >= s.size()) { pos = i; return 0xFFFD; }
        const unsigned char b = byte(i);
        // The offending byte is not consumed, as it may start a scalar of its own: E2 82 41 gives
        // one U+FFFD, then 'A'.
        if (b < lo || b > hi) { pos = i; return 0xFFFD; }
        lo = 0x80; hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
    }
    pos = i;
    return cp;
}

void append_utf8(std::string& out, char32_t c) {
    // Surrogates and values past U+10FFFF have no UTF-8 form; replacing them keeps the appended
    // bytes well-formed for any input.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) out.push_back(static_cast<char>(c));
    else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// memcpy permits an unaligned address. Byte order does not matter, because callers ask only
// whether some byte matches, not which.
std::uint64_t load_word(const char* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Whether any byte of w is below n (n at most 128), or equal to b.
constexpr bool any_below(std::uint64_t w, unsigned n) noexcept { return ((w - kOnes * n) & ~w & kHighs) != 0; }
// XOR turns a byte equal to b into zero, the one value below 1. In any_below, a byte under n
// borrows into its top bit (0x1F - 0x20 leaves 0xFF), and ~w rules out bytes that had that bit
// already. A borrow may also mark a higher neighbour, but only above a real match, so the yes or
// no stays exact.
constexpr bool any_equal(std::uint64_t w, unsigned char b) noexcept { return any_below(w ^ (kOnes * b), 1); }

bool json_plain(unsigned char c) noexcept { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

}  // namespace

#if defined(__SSE2__)
namespace {

// Sixteen bytes at a time, and four such blocks a step while nothing stops the run, so a body of
// megabytes is scanned near memory speed. stops(v) marks each byte that ends the run.
template <class Stops>
std::size_t run_end_16(std::string_view s, std::size_t i, Stops stops) noexcept {
    const auto load = [&](std::size_t at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at));
    };
    while (i + 64 <= s.size()) {
        const __m128i a = stops(load(i)), b = stops(load(i + 16)), c = stops(load(i + 32)), d = stops(load(i + 48));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) break;
        i += 64;
    }
    while (i + 16 <= s.size()) {
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stops(load(i))));
        // The lowest set bit is the earliest byte. The zero test must come first, because
        // __builtin_ctz(0) is undefined.
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
        i += 16;
    }
    // Up to 15 bytes remain unscanned here; the caller must finish them.
    return i;
}

}  // namespace
#endif

std::size_t ascii_run_end(std::string_view s, std::size_t i) noexcept {
#if defined(__SSE2__)
    i = run_end_16(s, i, [](__m128i v) { return v; });  // a byte's top bit is its mark
#endif
    while (i + 8 <= s.size() && (load_word(s.data() + i) & kHighs) == 0) i += 8;
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

#if defined(__SSE2__)
namespace {

__m128i json_stops(__m128i v) noexcept {
    // signed, so one comparison finds both the control characters and every byte from 0x80 up
    const __m128i low_or_high = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    return _mm_or_si128(low_or_high, _mm_or_si128(quote, backslash));
}

}  // namespace
#endif

std::size_t json_plain_run_end(std::string_view s, std::size_t i) noexcept {
#if defined(__SSE2__)
    i = run_end_16(s, i, json_stops);
#endif
    for (;;) {
        if (i + 8 > s.size()) break;
        const std::uint64_t w = load_word(s.data() + i);
        if ((w & kHighs) != 0 || any_below(w, 0x20) || any_equal(w, '"') || any_equal(w, '\\')) break;
        i += 8;
    }
    while (i < s.size() && json_plain(static_cast<unsigned char>(s[i]))) ++i;
    return i;
}

// Bit k is set when p[k] ends a plain run; all 64 bytes from p must be readable. A quote at p[17]
// is bit 1 of the second block, shifted by 16 to bit 17.
std::uint64_t json_stops_64(const char* p) noexcept {
#if defined(__SSE2__)
    std::uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(json_stops(v)))) << (16 * k);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (int k = 0; k < 64; ++k)
        if (!json_plain(static_cast<unsigned char>(p[k]))) mask |= std::uint64_t{1} << k;
    return mask;
#endif
}

bool is_valid_utf8(std::string_view s) noexcept {
    std::size_t pos = 0;
    while (pos < s.size()) {
        pos = ascii_run_end(s, pos);
        if (pos == s.size()) break;
        const std::size_t start = pos;
        const char32_t c = next_scalar(s, pos);
        // U+FFFD can also be real text, spelled EF BF BD, so the bytes decide. Length alone would
        // not do: F0 90 80 cut off at the end also consumes three bytes.
        if (c == 0xFFFD && !(pos - start == 3 && s.compare(start, 3, "\xEF\xBF\xBD") == 0)) return false;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t start = pos;
        const char32_t c = next_scalar(bytes, pos);
        if (c == 0xFFFD) out += "\xEF\xBF\xBD";
        else out.append(bytes.substr(start, pos - start));
    }
    return out;
}

std::size_t scalar_len(std::string_view s) noexcept {
    std::size_t n = 0, pos = 0;
    while (pos < s.size()) { next_scalar(s, pos); ++n; }
    return n;
}

std::string_view take_scalars(std::string_view s, std::size_t n) noexcept {
    std::size_t pos = 0;
    while (n > 0 && pos < s.size()) { next_scalar(s, pos); --n; }
    return s.substr(0, pos);
}

// Counts scalars, not bytes: 500 come back whole, while 501 become the first 499 plus the
// ellipsis. The fallback is returned at its full length.
std::string shorten_text(std::string_view t, std::string_view fallback) {
    if (t.empty()) return std::string(fallback);
    constexpr std::size_t limit = 500;
    std::string_view head = take_scalars(t, limit);
    if (head.size() == t.size()) return std::string(t);
    std::string out(take_scalars(t, limit - 1));
    out += "\u2026";
    return out;
}

std::string_view trim_start(std::string_view s) noexcept {
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t next = pos;
        if (!is_unicode_whitespace(next_scalar(s, next))) break;
        pos = next;
    }
    return s.substr(pos);
}

std::string_view trim_end(std::string_view s) noexcept {
    // Walk forward, remembering where the last non-space scalar ended: UTF-8 cannot be decoded backwards safely.
    std::size_t pos = 0, keep = 0;
    while (pos < s.size()) {
        const char32_t c = next_scalar(s, pos);
        if (!is_unicode_whitespace(c)) keep = pos;
    }
    return s.substr(0, keep);
}

std::string_view trim(std::string_view s) noexcept { return trim_end(trim_start(s)); }

std::string collapse_whitespace(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool pending_space = false;
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t start = pos;
        const char32_t c = next_scalar(s, pos);
        // The space is written only once more text follows, so trailing whitespace vanishes, and
        // an empty out discards leading whitespace: "  a   b " gives "a b".
        if (is_unicode_whitespace(c)) { pending_space = !out.empty(); continue; }
        if (pending_space) { out.push_back(' '); pending_space = false; }
        out.append(s.substr(start, pos - start));
    }
    return out;
}

std::string_view trim_quotes(std::string_view s) noexcept {
    const std::size_t b = s.find_first_not_of('"');
    // Covers input that is empty or all quotes; the length below needs both positions to exist.
    if (b == std::string_view::npos) return {};
    const std::size_t e = s.find_last_not_of('"');
    return s.substr(b, e - b + 1);
}

// The outer trim removes spaces the quotes enclosed, so " a " with its quotes gives a. Quotes that
// appear only after that last trim stay.
std::string_view trim_unquote(std::string_view s) noexcept { return trim(trim_quotes(trim(s))); }

// Independent of the C locale. Bytes from 0x80 up pass through, so UTF-8 sequences stay intact.
char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char ascii_upper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string ascii_lowercase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

std::string ascii_uppercase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

std::string unicode_lowercase(std::string_view utf8) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool istarts_with_ascii(std::string_view s, std::string_view prefix) noexcept {
    return s.size() >= prefix.size() && iequals_ascii(s.substr(0, prefix.size()), prefix);
}

std::size_t ifind_ascii(std::string_view hay, std::string_view needle, std::size_t from) noexcept {
    // An empty needle matches at from itself, the end of hay included.
    if (needle.empty()) return from <= hay.size() ? from : std::string_view::npos;
    const char first_lower = ascii_lower(needle.front()), first_upper = ascii_upper(needle.front());
    for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
        if (hay[i] != first_lower && hay[i] != first_upper) continue;
        if (iequals_ascii(hay.substr(i, needle.size()), needle)) return i;
    }
    return std::string_view::npos;
}

}  // namespace kavrin_core::text
