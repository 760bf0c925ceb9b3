#pragma once
#include <string>
#include <string_view>

namespace pelora_lib::shell {

// The script the shell adds at document start to the top frame of app pages. It stamps the view's
// token onto every message of that frame's handler, so other frames and other pages cannot call, and it
// hands clicked outward links to the opener.
std::string page_script(std::string_view token);

// Name of the script message handler the bridge listens on.
inline constexpr const char* kBridgeHandler = "velomir";
// Body run through webkit_web_view_call_async_javascript_function with "name" and "payload" (JSON text).
inline constexpr const char* kDeliverBody =
    "return window.__velomir ? window.__velomir.dispatchEvent(name, payload) : false;";

}  // namespace pelora_lib::shell
