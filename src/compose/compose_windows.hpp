#pragma once
// Compose windows: the compose id and its window label, the caller check of the commands only a
// compose window may call, the placement of a new compose window and the handler every compose
// window carries until it is destroyed.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "errors/command_error.hpp"
#include "app/app.hpp"
#include "shell/shell.hpp"

namespace pelora_lib {

inline constexpr std::string_view kComposeLabelPrefix = "compose-";
inline constexpr std::string_view kComposePagePrefix = "index.html?compose=";
inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kComposeClosedEvent = "compose-closed";
inline constexpr std::string_view kComposeEvent = "compose-event";
inline constexpr std::string_view kComposeCloseRequestEvent = "compose-close-request";
inline constexpr std::string_view kComposeLogTarget = "pelora_lib::compose";

inline constexpr int kComposeWidth = 900;
inline constexpr int kComposeHeight = 760;
inline constexpr int kComposeMinWidth = 560;
inline constexpr int kComposeMinHeight = 420;

// 1 to 64 bytes of ASCII letters, digits, "_" and "-".
bool is_compose_id(std::string_view id);
std::string compose_label(std::string_view id);
// Every label with the prefix counts as a compose window, valid id or not.
bool is_compose_label(std::string_view label);

// The id of a compose window's label, else {"forbidden", "Only a message window can do this"}.
CommandResult<std::string> compose_id_from_label(std::string_view label);

CommandError main_window_only_error();
CommandError not_a_message_id_error();

// Where a new compose window goes with `open` compose windows already there: centred (none) for
// the first, then stepped down and across, the step count capped at 10.
std::optional<shell::WindowPosition> compose_window_position(std::size_t open);

// Removes whatever is parked for the id, when the hand-offs are registered.
void discard_handoff(const App& app, std::string_view id);

// The destroyed handler of a compose window: drops what its page never took and tells the main
// window "compose-closed" with the id. Runs on the main thread; a failed event is ignored.
std::function<void()> notify_compose_closed(App& app, std::string id);

}  // namespace pelora_lib
