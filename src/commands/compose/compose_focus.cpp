/*
 * Brings an already open compose window to the front at the main window's request. The caller and
 * the id are checked before a label is built from the id.
 */
#include "commands/handlers.hpp"
#include "compose/compose_handoffs.hpp"
#include "compose/compose_windows.hpp"
#include "app/shell_await.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> compose_focus(CommandContext& ctx, ComposeHandoffs&, ComposeId args) {
    if (ctx.label() != kMainLabel) co_return fail(main_window_only_error());
    if (!is_compose_id(args.id)) co_return fail(not_a_message_id_error());
    shell::Shell& shell = ctx.app().shell;
    const std::string label = compose_label(args.id);
    // Asked first, so that a closed window is answered with notFound instead of an error from the
    // restore step.
    if (!shell.has_window(label)) co_return fail(command_error("notFound", "The message window is not open"));
    // restored, shown, then focused: the first step that fails ends it
    auto failed = co_await window_done([&](auto done) { shell.restore_window(label, std::move(done)); });
    // An empty failed means the step before worked.
    if (!failed) failed = co_await window_done([&](auto done) { shell.show_window(label, std::move(done)); });
    if (!failed) failed = co_await window_done([&](auto done) { shell.focus_window(label, std::move(done)); });
    if (failed) co_return fail(app_command_error(*failed));
    co_return null_answer();
}

}  // namespace pelora_lib::commands
