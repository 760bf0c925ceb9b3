/*
 * Fetches an attachment and offers it in a save dialog under its cleaned file name. The mail
 * session is released before the dialog opens, so a user who takes long to decide does not hold it
 * up.
 */
#include "commands/files/attachment_part.hpp"
#include "commands/handlers.hpp"
#include "files/file_names.hpp"
#include "files/save_file.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> save_attachment(CommandContext& ctx, AppState& state, AttachmentRef args) {
    auto bytes = co_await fetch_attachment_bytes(state, args);
    if (!bytes.ok()) co_return fail(bytes.error());
    auto saved = co_await files::save_bytes_through_dialog(ctx.app().shell, ctx.app().blocking,
                                                        files::clean_file_name(args.attachment.filename),
                                                        std::move(*bytes));
    if (!saved.ok()) co_return fail(saved.error());
    co_return null_answer();
}

}  // namespace pelora_lib::commands
