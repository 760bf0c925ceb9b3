#pragma once
// The windows the application opens at run time (compose and print windows): a window spec with
// the shell's defaults for a label and page, and the text a page may put in a title bar.

#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace pelora_lib {

inline constexpr std::string_view kDisplayName = "Velomir";
inline constexpr std::size_t kMaxWindowTitleChars = 100;

// The caller sets title, sizes and handlers, then opens it; opening fails when the label is taken.
shell::WindowSpec build_app_window(std::string label, std::string page);

// Control characters (C0, DEL, C1) become spaces, runs of white space one space, at most 100
// characters; the display name when nothing is left.
std::string clean_window_title(std::string_view title);

}  // namespace pelora_lib
