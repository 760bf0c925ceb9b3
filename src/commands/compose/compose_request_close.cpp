#include "commands/handlers.hpp"
#include "compose/compose_handoffs.hpp"
#include "compose/compose_windows.hpp"

namespace pelora_lib::commands {

// Asks and answers at once: each page runs its own close guard and closes itself.
asio::awaitable<Answer> compose_request_close(CommandContext& ctx, ComposeHandoffs&, NoArgs) {
    if (ctx.label() != kMainLabel) co_return fail(main_window_only_error());
    shell::Shell& shell = ctx.app().shell;
    for (const std::string& label : shell.window_labels())
        if (is_compose_label(label)) shell.emit_to(label, kComposeCloseRequestEvent, nullptr);
    co_return null_answer();
}

}  // namespace pelora_lib::commands
