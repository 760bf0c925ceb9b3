#include "commands/handlers.hpp"
#include "compose/compose_handoffs.hpp"
#include "compose/compose_windows.hpp"
#include "app/shell_await.hpp"

namespace pelora_lib::commands {

// The page's close guard has run before it calls; the answer may find the page gone.
asio::awaitable<Answer> compose_close(CommandContext& ctx, ComposeHandoffs&, NoArgs) {
    auto own = compose_id_from_label(ctx.label());
    if (!own) co_return fail(own.error());
    shell::Shell& shell = ctx.app().shell;
    const std::string& label = ctx.label();
    auto failed = co_await window_done([&](auto done) { shell.close_window(label, std::move(done)); });
    if (failed) co_return fail(app_command_error(*failed));
    co_return null_answer();
}

}  // namespace pelora_lib::commands
