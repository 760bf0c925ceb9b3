/*
 * Fetches an attachment, then either opens it or, for a blocked name or type, only offers to save
 * it. The normal path writes the bytes to a private folder, marks the file as downloaded and
 * passes its path to the default application. No box, dialog or file comes up before the whole
 * part has arrived.
 */
#include <filesystem>
#include <optional>

#include "base/async/completion.hpp"
#include "commands/files/attachment_part.hpp"
#include "commands/handlers.hpp"
#include "files/attachment_folder.hpp"
#include "files/attachment_safety.hpp"
#include "files/file_names.hpp"
#include "files/save_file.hpp"
#include "server/blocking.hpp"

namespace pelora_lib::commands {

namespace {

// Turns the shell's callback into an awaitable. A filled optional is the refusal text; an empty
// one means the open went through.
asio::awaitable<std::optional<std::string>> open_with_default_application(shell::Shell& shell, std::string path) {
    return kavrin_core::async::await_completion<std::optional<std::string>>(
        [&shell, path = std::move(path)](auto done) { shell.open_path(path, std::move(done)); });
}

}  // namespace

asio::awaitable<Answer> open_attachment(CommandContext& ctx, AppState& state, AttachmentRef args) {
    auto bytes = co_await fetch_attachment_bytes(state, args);
    if (!bytes.ok()) co_return fail(bytes.error());
    shell::Shell& shell = ctx.app().shell;
    std::string name = files::clean_file_name(args.attachment.filename);

    // The cleaned name is tested, the same one the file would be written under.
    if (files::is_blocked_attachment(name, args.attachment.mime_type)) {
        try {
            co_await files::warn_blocked_attachment(shell);
        } catch (const std::exception&) {
            // the box is a courtesy: the save dialog follows all the same
        }
        auto saved = co_await files::save_bytes_through_dialog(shell, ctx.app().blocking, std::move(name),
                                                            std::move(*bytes));
        if (!saved.ok()) co_return fail(saved.error());
        co_return null_answer();
    }

    auto base = files::attachment_folder_base();
    if (!base) co_return fail(io_command_error("no private folder for opened attachments (no XDG_RUNTIME_DIR or HOME)"));
    const std::string& content = *bytes;
    // The lambda borrows base, name and content from this frame, which stays alive while the
    // blocking work runs.
    CommandResult<std::filesystem::path> written = co_await run_blocking<CommandResult<std::filesystem::path>>(
        ctx.app().blocking, [&] { return files::write_private_attachment(*base, name, content); });
    if (!written.ok()) co_return fail(written.error());
    // The mark goes on before the open, since the application may read the file as soon as it
    // starts.
    files::mark_downloaded(*written);
    auto refused = co_await open_with_default_application(shell, written->string());
    if (refused) co_return fail(io_command_error(*refused));
    co_return null_answer();
}

}  // namespace pelora_lib::commands
