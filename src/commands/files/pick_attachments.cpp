/*
 * Shows a dialog for several files and answers a record for each local one, remembering the chosen
 * paths in the mail state.
 */
#include "commands/files/picked_attachments.hpp"
#include "commands/handlers.hpp"
#include "app/shell_await.hpp"
#include "server/blocking.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> pick_attachments(CommandContext& ctx, AppState& state, NoArgs) {
    shell::FileDialogOptions options;
    options.multiple = true;
    std::optional<std::vector<std::string>> chosen;
    try {
        chosen = co_await open_files(ctx.app().shell, std::move(options));
    } catch (const std::exception& e) {
        co_return fail(app_command_error(e.what()));
    }
    // No value means a cancelled dialog, which answers an empty list and not an error.
    if (!chosen) co_return json_answer("[]");
    const std::vector<std::string>& entries = *chosen;
    std::vector<PickedAttachment> picked = co_await run_blocking<std::vector<PickedAttachment>>(
        ctx.app().blocking, [&entries] { return picked_attachments_of(entries); });
    // the message builder reads only paths this dialog answered, for as long as the process lives
    std::vector<std::string> paths;
    for (const auto& a : picked) paths.push_back(a.path);
    // Remembered before the answer goes out, so a message built right after the pick finds its
    // paths known.
    state.chosen_attachments.remember(paths);
    co_return json_answer(picked_attachments_json(picked));
}

}  // namespace pelora_lib::commands
