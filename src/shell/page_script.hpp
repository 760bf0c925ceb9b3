#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace pelora_lib::shell {

// The script the shell adds at document start to the top frame of app pages: the page's side of the
// bridge. It keeps the view's token in a closure, so frames and pages without it cannot call, and
// sends each call's arguments as JSON text, refusing at once what the shell would refuse for size.
std::string page_script(std::string_view token, std::string_view label, std::size_t max_argument_bytes);

// Name of the script message handler the bridge listens on.
inline constexpr const char* kBridgeHandler = "velomir";
// Body run through webkit_web_view_call_async_javascript_function with "event" and "payload".
inline constexpr const char* kDeliverBody =
    "if (typeof window.__velomirReceive === 'function') window.__velomirReceive(event, payload);";

}  // namespace pelora_lib::shell
