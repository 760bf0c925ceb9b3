/*
 * Shows a picture dialog for several files and answers the local paths, which it also records so
 * that read_image_file will accept them.
 */
#include "base/text.hpp"
#include "commands/files/picked_attachments.hpp"
#include "commands/handlers.hpp"
#include "files/save_file.hpp"
#include "app/shell_await.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> pick_images(CommandContext& ctx, PickedPictures& picked, NoArgs) {
    shell::FileDialogOptions options;
    options.multiple = true;
    options.filters = {{"Pictures", {"png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "jfif"}}};
    std::optional<std::vector<std::string>> chosen;
    try {
        chosen = co_await open_files(ctx.app().shell, std::move(options));
    } catch (const std::exception& e) {
        co_return fail(app_command_error(e.what()));
    }
    std::vector<std::string> paths;
    // The text recorded is the same text answered, so the path the UI sends back is the one on
    // record even where the UTF-8 conversion changed it.
    if (chosen)
        for (const auto& entry : *chosen)
            if (files::local_path_of(entry)) paths.push_back(kavrin_core::text::lossy_utf8(entry));
    // a cancelled dialog still prunes the memory
    picked.record(paths, picked.now());
    co_return json_answer(text_list_json(paths));
}

}  // namespace pelora_lib::commands
