#pragma once
// Text helpers shared by every module. "White space" always means the Unicode White_Space property,
// never isspace(); case folding of protocol atoms is ASCII only. Locale-independent throughout.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavrin_core::text {

// Unicode White_Space property.
bool is_unicode_whitespace(char32_t c) noexcept;

// Decodes one UTF-8 scalar at s[pos]; on success advances pos and returns the scalar, on an
// ill-formed sequence returns U+FFFD and advances pos past the maximal ill-formed subpart.
char32_t next_scalar(std::string_view s, std::size_t& pos) noexcept;
void append_utf8(std::string& out, char32_t c);

bool is_valid_utf8(std::string_view s) noexcept;
// Where the run of bytes from `from` ends: ASCII bytes; bytes that a JSON string holds as they are (printable
// ASCII but the quote and the backslash). Both step a word at a time, for scans over bodies of megabytes.
std::size_t ascii_run_end(std::string_view s, std::size_t from) noexcept;
std::size_t json_plain_run_end(std::string_view s, std::size_t from) noexcept;
// Bit k is set where p[k] ends such a JSON run, over the 64 bytes from p: a text whose runs are short
// (a line end every few dozen bytes) is walked a block at a time instead of a call per run.
std::uint64_t json_stops_64(const char* p) noexcept;
// Invalid sequences become U+FFFD, one per maximal subpart (the WHATWG decoder's rule).
std::string lossy_utf8(std::string_view bytes);

// Length in Unicode scalar values (the input is taken as UTF-8; each ill-formed subpart counts one).
std::size_t scalar_len(std::string_view s) noexcept;
// The first n scalar values of s (whole scalars only).
std::string_view take_scalars(std::string_view s, std::size_t n) noexcept;
// A server's text for an error message: the fallback when text is empty; else at most 500 scalar
// values (499 and "…" when cut).
std::string shorten_text(std::string_view text, std::string_view fallback);

std::string_view trim(std::string_view s) noexcept;        // Unicode white space, both ends
std::string_view trim_start(std::string_view s) noexcept;
std::string_view trim_end(std::string_view s) noexcept;
// Every run of Unicode white space becomes one space; both ends trimmed.
std::string collapse_whitespace(std::string_view s);
// Every double quote at the start and at the end removed; quotes inside stay.
std::string_view trim_quotes(std::string_view s) noexcept;
// White space, then double quotes, then white space again: how quoted header values are cleaned.
std::string_view trim_unquote(std::string_view s) noexcept;

char ascii_lower(char c) noexcept;
char ascii_upper(char c) noexcept;
std::string ascii_lowercase(std::string_view s);
std::string ascii_uppercase(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b) noexcept;
// Full Unicode lower-casing in ICU's root locale (addresses as keys, folder names for matching).
std::string unicode_lowercase(std::string_view utf8);
bool istarts_with_ascii(std::string_view s, std::string_view prefix) noexcept;
// First position at or after `from` where needle occurs, ASCII case-insensitive; npos when none.
std::size_t ifind_ascii(std::string_view hay, std::string_view needle, std::size_t from = 0) noexcept;

}  // namespace kavrin_core::text
