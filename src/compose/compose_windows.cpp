/*
 * Maps compose ids to window labels and back, places new compose windows and cleans up when one is
 * destroyed. Ids are limited to plain ASCII bytes, so they fit into a label without escaping. On
 * closing, the parked hand-off is removed before the main window is told.
 */
#include "compose/compose_windows.hpp"

#include <algorithm>

#include "compose/compose_handoffs.hpp"

namespace pelora_lib {

namespace {
bool id_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
}  // namespace

bool is_compose_id(std::string_view id) {
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), id_byte);
}

std::string compose_label(std::string_view id) {
    std::string label(kComposeLabelPrefix);
    label += id;
    return label;
}

bool is_compose_label(std::string_view label) { return label.starts_with(kComposeLabelPrefix); }

CommandResult<std::string> compose_id_from_label(std::string_view label) {
    // The prefix is tested first, which keeps substr in range. "compose-ab_1" yields "ab_1", while
    // "main" and a bare "compose-" get the error.
    if (!is_compose_label(label) || !is_compose_id(label.substr(kComposeLabelPrefix.size())))
        return command_error("forbidden", "Only a message window can do this");
    return std::string(label.substr(kComposeLabelPrefix.size()));
}

CommandError main_window_only_error() { return command_error("forbidden", "Only the main window can do this"); }
CommandError not_a_message_id_error() { return command_error("badRequest", "Not a message id"); }

std::optional<shell::WindowPosition> compose_window_position(std::size_t open) {
    if (open == 0) return std::nullopt;
    // Capped before the narrowing cast, so the cast cannot overflow. One open window gives (148,
    // 108); ten or more give (400, 360), so later windows share that place.
    const int k = static_cast<int>(std::min<std::size_t>(open, 10));
    return shell::WindowPosition{120 + 28 * k, 80 + 28 * k};
}

void discard_handoff(const App& app, std::string_view id) {
    if (auto handoffs = app.states.get<ComposeHandoffs>()) handoffs->discard(id);
}

std::function<void()> notify_compose_closed(App& app, std::string id) {
    // The handler owns its id but borrows app, so app must outlive the windows that carry it.
    return [&app, id = std::move(id)] {
        discard_handoff(app, id);
        app.shell.emit_to(kMainLabel, kComposeClosedEvent, nlohmann::json(id));
    };
}

}  // namespace pelora_lib
