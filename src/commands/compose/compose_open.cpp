/*
 * Opens a compose window for a message, or focuses the one already open for that id. The message
 * state is parked in the handoffs under the id before the window exists, because the new page may
 * ask for it through compose_take as soon as it loads. A window that cannot be opened gives its
 * parked state up again.
 */
#include <algorithm>

#include "base/log.hpp"
#include "commands/handlers.hpp"
#include "compose/app_window.hpp"
#include "compose/compose_handoffs.hpp"
#include "compose/compose_windows.hpp"
#include "app/shell_await.hpp"

namespace pelora_lib::commands {

using namespace kavrin_core::log;

asio::awaitable<Answer> compose_open(CommandContext& ctx, ComposeHandoffs& handoffs, ComposeOpenArgs args) {
    if (ctx.label() != kMainLabel) co_return fail(main_window_only_error());
    if (!is_compose_id(args.id)) co_return fail(not_a_message_id_error());
    shell::Shell& shell = ctx.app().shell;
    const std::string label = compose_label(args.id);

    // an open window is only brought forward: nothing parked, nothing measured, nothing retitled
    if (shell.has_window(label)) {
        // The outcome of the focus is not looked at: the command answers null either way.
        co_await window_done([&shell, &label](auto done) { shell.focus_window(label, std::move(done)); });
        co_return null_answer();
    }
    if (args.state.size() > ComposeHandoffs::kMaxStateBytes)
        co_return fail(command_error("tooLarge", "The message is too large to move to a new window"));
    // Read before the state is moved away, for the log line below.
    const std::size_t bytes = args.state.size();
    if (handoffs.park(args.id, std::move(args.state)) == ComposeHandoffs::Park::Busy)
        co_return fail(command_error("busy", "Too many windows are opening at once"));
    KC_LOG(Level::Debug, kComposeLogTarget, "parked the message of compose window {} ({} bytes)", args.id, bytes);

    const auto labels = shell.window_labels();
    // The new window does not exist yet, so this counts the others: 0 for the first compose
    // window, 2 when two are open. The position is chosen from that number.
    const auto open = static_cast<std::size_t>(std::count_if(labels.begin(), labels.end(),
                                                             [](const std::string& l) { return is_compose_label(l); }));
    shell::WindowSpec spec = build_app_window(label, std::string(kComposePagePrefix) + args.id);
    spec.title = clean_window_title(args.title);
    spec.width = kComposeWidth;
    spec.height = kComposeHeight;
    spec.min_width = kComposeMinWidth;
    spec.min_height = kComposeMinHeight;
    spec.position = compose_window_position(open);
    spec.shell_file_drop = false;  // the composer's drop zones take files themselves
    spec.on_destroyed = notify_compose_closed(ctx.app(), args.id);

    auto refused = co_await open_window(shell, std::move(spec));
    if (refused) {
        // No page will come to take this state, and left parked it would still be held for a
        // window that never opened.
        handoffs.discard(args.id);
        co_return fail(app_command_error(*refused));
    }
    co_return null_answer();
}

}  // namespace pelora_lib::commands
