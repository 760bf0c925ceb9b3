#pragma once
#include <string>
#include <string_view>

namespace pelora_lib::shell {

// The script the shell adds at document start to the top frame of app pages: the page's side of the
// bridge. It keeps the view's token in a closure, so frames and pages without it cannot call.
std::string page_script(std::string_view token, std::string_view label);

// Name of the script message handler the bridge listens on.
inline constexpr const char* kBridgeHandler = "velomir";
// Body run through webkit_web_view_call_async_javascript_function with "event" and "payload".
inline constexpr const char* kDeliverBody =
    "if (typeof window.__velomirReceive === 'function') window.__velomirReceive(event, payload);";

}  // namespace pelora_lib::shell
