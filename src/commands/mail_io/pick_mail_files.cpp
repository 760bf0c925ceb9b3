/*
 * Shows a multi-select dialog for mail files and answers the chosen local paths as a JSON array.
 * The same list is recorded in the shared PickedMailFiles just before the answer is built. A
 * dialog that throws answers an error and records nothing.
 */
#include <exception>

#include "base/json_reader.hpp"
#include "base/text.hpp"
#include "commands/handlers.hpp"
#include "files/save_file.hpp"
#include "app/shell_await.hpp"

namespace pelora_lib::commands {

// The chosen paths, remembered for import_mail; [] when the dialog was cancelled.
asio::awaitable<Answer> pick_mail_files(CommandContext& ctx, PickedMailFiles& picked, NoArgs) {
    shell::FileDialogOptions options;
    options.multiple = true;
    options.filters = {{"Mail", {"eml", "mbox", "mbx"}}};
    std::optional<std::vector<std::string>> chosen;
    try {
        chosen = co_await open_files(ctx.app().shell, std::move(options));
    } catch (const std::exception& e) {
        co_return fail(app_command_error(e.what()));
    }
    // Stays empty when the dialog was cancelled, and that empty list is recorded as well.
    std::vector<std::string> paths;
    if (chosen)
        for (auto& entry : *chosen)
            if (files::local_path_of(entry)) paths.push_back(kavrin_core::text::lossy_utf8(entry));
    picked.record(paths, PickedFiles::Clock::now());
    co_return json_answer(kavrin_core::json::dump(nlohmann::json(paths)));
}

}  // namespace pelora_lib::commands
