/*
 * Gives a compose window the message state that compose_open parked for it. The state goes out as
 * one JSON string, not as parsed JSON; null means nothing is parked under the id.
 */
#include "commands/handlers.hpp"
#include "compose/compose_handoffs.hpp"
#include "compose/compose_windows.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> compose_take(CommandContext& ctx, ComposeHandoffs& handoffs, ComposeId args) {
    auto own = compose_id_from_label(ctx.label());
    if (!own) co_return fail(own.error());
    if (args.id != *own) co_return fail(command_error("forbidden", "A message window can only take its own message"));
    auto state = handoffs.take(args.id);
    if (!state) co_return null_answer();
    co_return json_answer(shell::json_string(*state).text);
}

}  // namespace pelora_lib::commands
