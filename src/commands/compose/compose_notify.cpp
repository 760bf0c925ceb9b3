/*
 * Passes an event from a compose window on to the main window. The sender's id comes from its
 * window label and not from the arguments, so a page cannot report under another message's id.
 */
#include "commands/handlers.hpp"
#include "compose/compose_handoffs.hpp"
#include "compose/compose_windows.hpp"

namespace pelora_lib::commands {

namespace {
// The limit itself is allowed: 16384 bytes pass, 16385 are refused.
constexpr std::size_t kMaxReportBytes = 16384;
}

asio::awaitable<Answer> compose_notify(CommandContext& ctx, ComposeHandoffs&, ComposeNotifyArgs args) {
    auto own = compose_id_from_label(ctx.label());
    if (!own) co_return fail(own.error());
    // measured as compact text, whatever white space the page sent
    if (kavrin_core::json::dump(args.event).size() > kMaxReportBytes)
        co_return fail(command_error("tooLarge", "The message window's report is too large"));
    nlohmann::json payload{{"id", *own}, {"event", std::move(args.event)}};
    if (!ctx.app().shell.emit_to(kMainLabel, kComposeEvent, payload))
        co_return fail(app_command_error("there is no window with the label `main`"));
    co_return null_answer();
}

}  // namespace pelora_lib::commands
