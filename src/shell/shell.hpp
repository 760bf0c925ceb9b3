#pragma once
// The one door from the application to the desktop. pelora_lib talks to windows only through this
// interface; the GTK/WebKitGTK implementation lives beside it, tests use a recording one.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pelora_lib::shell {

class Shell {
public:
    virtual ~Shell() = default;

    // Sends the event with its payload (passed to the page as data) to the window with this label.
    // Returns false when no window has the label.
    virtual bool emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) = 0;
};

}  // namespace pelora_lib::shell
