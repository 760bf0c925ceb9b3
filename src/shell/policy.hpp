#pragma once
// Pure rules of the shell (no toolkit calls), so they can be unit tested.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace pelora_lib::shell {

inline constexpr std::string_view kAppScheme = "pelora";
inline constexpr std::string_view kAppOrigin = "pelora://app";
inline constexpr std::string_view kPrintScheme = "pelora-print";
inline constexpr std::string_view kPrintOrigin = "pelora-print://localhost";

// The URL's scheme in lower case, or empty when it has none.
std::string url_scheme(std::string_view url);
// The opener's rule: http, https, mailto and tel only.
bool opener_allows(std::string_view url);
// Whether the URL belongs to the app origin (scheme, host and the path that follows).
bool is_app_uri(std::string_view uri);
bool is_print_uri(std::string_view uri);
// The documents that frames inside a page load (message bodies, previews): about:srcdoc, blob:
// and data:. Never a window's own document.
bool is_inner_document_uri(std::string_view uri);

// Where a window's frames may navigate. WebKit's navigation decision does not say which frame
// navigates, so inner documents pass here for every frame; the main frame is held to the window's
// own documents (main_document_allowed) when its response arrives and, for about:srcdoc, which
// has no response, once it has committed. Other about: documents are refused: a frame's first
// empty document is there without a navigation. `foreign_origin`: the one origin test runs may load.
bool navigation_allowed(bool print_window, std::string_view uri, std::string_view foreign_origin);
// The main frame of an app window stays on the app origin, a print window's on the print scheme.
bool main_document_allowed(bool print_window, std::string_view uri, std::string_view foreign_origin);

// The size of a JSON text without the backslashes that start its escapes: a string counts at the
// size of the text it carries (a compose hand-off is JSON text inside the arguments).
std::size_t json_payload_size(std::string_view text);
// What follows "The arguments of the command {name}" when they are over the limit.
std::string arguments_too_large_tail(std::size_t limit);
// "The arguments of the command {name}" and a tail.
std::string arguments_sentence(std::string_view command, std::string_view tail);

// The policy with extra script sources added to its script-src directive.
std::string csp_with_script_sources(std::string_view csp, const std::vector<std::string>& sources);

// Text for libnotify's body markup, shown as written.
std::string escape_markup(std::string_view text);

std::string_view mime_type_for_path(std::string_view path);

}  // namespace pelora_lib::shell
