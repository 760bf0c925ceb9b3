/*
 * Sets the title of the calling compose window. The target is the caller's own label, so no window
 * can retitle another, and a caller whose label holds no compose id is refused.
 */
#include "commands/handlers.hpp"
#include "compose/app_window.hpp"
#include "compose/compose_handoffs.hpp"
#include "compose/compose_windows.hpp"
#include "app/shell_await.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> compose_set_title(CommandContext& ctx, ComposeHandoffs&, ComposeSetTitleArgs args) {
    auto own = compose_id_from_label(ctx.label());
    if (!own) co_return fail(own.error());
    shell::Shell& shell = ctx.app().shell;
    const std::string& label = ctx.label();
    // Cleaned the same way as the title given at opening.
    const std::string title = clean_window_title(args.title);
    auto failed = co_await window_done([&](auto done) { shell.set_window_title(label, title, std::move(done)); });
    if (failed) co_return fail(app_command_error(*failed));
    co_return null_answer();
}

}  // namespace pelora_lib::commands
