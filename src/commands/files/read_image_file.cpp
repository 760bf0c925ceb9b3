/*
 * Reads a picture the user chose earlier in the picture dialog and answers its data as JSON.
 */
#include "commands/handlers.hpp"
#include "pictures/picture_file.hpp"
#include "server/blocking.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> read_image_file(CommandContext& ctx, PickedPictures& picked, ReadImageFileArgs args) {
    // The path comes from the UI, so it must match a pick that PickedPictures still accepts at
    // this time; otherwise the command ends before the file is read.
    if (!picked.was_picked(args.path, picked.now()))
        co_return fail(command_error("notFound", "That picture was not chosen in the picture dialog"));
    const std::string& path = args.path;
    auto picture = co_await run_blocking<CommandResult<pictures::PictureData>>(
        ctx.app().blocking, [&path] { return pictures::read_picture_file(path); });
    if (!picture.ok()) co_return fail(picture.error());
    co_return json_answer(pictures::picture_data_json(*picture));
}

}  // namespace pelora_lib::commands
