#pragma once
// Line rules shared by the line splitter and the streaming splitter, so both read a file alike.

#include <cstddef>
#include <string_view>

namespace kavrin_core::mbox::lines {

// The line without its LF, then without one CR at its end.
inline std::string_view content(std::string_view line) noexcept {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// The bytes after the run of ">" at the start of a line.
inline std::string_view after_quotes(std::string_view line) noexcept {
    const std::size_t run = line.find_first_not_of('>');
    return run == std::string_view::npos ? std::string_view{} : line.substr(run);
}

// mboxrd: a line of ">"s followed by "From " lost one ">" when it was written, or was a "From " line.
inline bool is_quoted_from(std::string_view line) noexcept {
    return !line.empty() && line.front() == '>' && after_quotes(line).starts_with("From ");
}

// The writer's side: any run of ">" (also none) followed by "From " gets one more ">".
inline bool needs_quote(std::string_view line) noexcept { return after_quotes(line).starts_with("From "); }

}  // namespace kavrin_core::mbox::lines
