#include "commands/handlers.hpp"
#include "mail_io/import_mail.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> import_mail(CommandContext& ctx, AppState& state, PickedMailFiles& picked, MailJobControl& job,
                                    ImportMailArgs args) {
    // a named record: g++ 12 frees a braced temporary passed to a coroutine twice
    mail_io::ImportRequest request{std::move(args.account_id), std::move(args.folder), std::move(args.paths)};
    auto report = co_await mail_io::import_mail_files(ctx.app(), state, picked, job, std::move(request));
    if (!report.ok()) co_return fail(report.error());
    co_return json_answer(mail_io::import_report_json(*report));
}

}  // namespace pelora_lib::commands
