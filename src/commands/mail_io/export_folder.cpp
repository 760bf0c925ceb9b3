#include "commands/handlers.hpp"
#include "mail_io/export_mbox.hpp"

namespace pelora_lib::commands {

// {"stopped": false} once the file is under the chosen name, {"stopped": true} when the user
// stopped the export before that; null when the save dialog was cancelled.
asio::awaitable<Answer> export_folder(CommandContext& ctx, AppState& state, MailJobControl& job,
                                      ExportFolderArgs args) {
    auto exported = co_await mail_io::export_folder_to_mbox(ctx.app(), state, job, std::move(args.account_id),
                                                            std::move(args.folder), std::move(args.format));
    if (!exported.ok()) co_return fail(exported.error());
    if (!*exported) co_return null_answer();
    co_return json_answer((*exported)->stopped ? R"({"stopped":true})" : R"({"stopped":false})");
}

}  // namespace pelora_lib::commands
