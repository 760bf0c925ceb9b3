#include "commands/dispatch.hpp"

#include <exception>

#include <fmt/format.h>

#include "base/async/strand.hpp"
#include "commands/handlers.hpp"
#include "commands/mail_job_control.hpp"

namespace pelora_lib::commands {

namespace {

constexpr CommandSpec kTable[] = {
    {"list_accounts", "", &list_accounts},
    {"add_account", "email password", &add_account},
    {"remove_account", "accountId", &remove_account},
    {"update_account", "accountId patch", &update_account},
    {"announcements", "locale", &announcements},
    {"list_folders", "accountId", &list_folders},
    {"create_folder", "accountId path", &create_folder},
    {"rename_folder", "accountId from to", &rename_folder},
    {"delete_folder", "accountId path", &delete_folder},
    {"list_messages", "accountId folder beforeUid? limit?", &list_messages},
    {"get_message", "accountId folder uid", &get_message},
    {"conversation", "accountId folder uid", &conversation},
    {"set_flags", "accountId folder uids change", &set_flags},
    {"move_messages", "accountId folder uids dest", &move_messages},
    {"delete_messages", "accountId folder uids", &delete_messages},
    {"search", "accountId query folder?", &search},
    {"search_query", "accountId query folder?", &search_query},
    {"save_message_eml", "accountId folder uid", &save_message_eml},
    {"send_message", "accountId message draft?", nullptr},
    {"save_draft", "accountId message previous?", nullptr},
    {"send_read_receipt", "accountId folder uid confirmedAddress?", nullptr},
    {"smtp_limits", "accountId", nullptr},
    {"compose_open", "id title state", nullptr},
    {"compose_focus", "id", nullptr},
    {"compose_take", "id", nullptr},
    {"compose_notify", "event", nullptr},
    {"compose_close", "", nullptr},
    {"compose_set_title", "title", nullptr},
    {"compose_request_close", "", nullptr},
    {"snooze_messages", "accountId folder uids until", nullptr},
    {"unsnooze_messages", "accountId uids", nullptr},
    {"get_mail_rules", "accountId", nullptr},
    {"save_mail_rules", "accountId rules", nullptr},
    {"open_attachment", "accountId folder uid attachment", nullptr},
    {"save_attachment", "accountId folder uid attachment", nullptr},
    {"pick_attachments", "", nullptr},
    {"save_text_file", "name content", nullptr},
    {"pick_images", "", nullptr},
    {"read_image_file", "path", nullptr},
    {"get_address_book", "", nullptr},
    {"save_address_book", "book", nullptr},
    {"list_contacts", "query?", nullptr},
    {"print_document", "html title", nullptr},
    {"import_mail", "accountId folder paths", nullptr},
    {"export_folder", "accountId folder format", nullptr},
    {"pick_mail_files", "", nullptr},
    {"cancel_mail_job", "", nullptr},  // inline, see below
};

constexpr std::string_view kInline = "cancel_mail_job";

// Reads the row's required keys, so a call of a command that is not built yet still learns about a
// missing argument.
asio::awaitable<Answer> not_built(CommandContext& ctx, std::string_view args) {
    while (!args.empty()) {
        auto space = args.find(' ');
        auto key = args.substr(0, space);
        args = space == std::string_view::npos ? std::string_view() : args.substr(space + 1);
        if (key.empty() || key.back() == '?') continue;
        if (auto r = ctx.arg<nlohmann::json>(key); !r) co_return r.failure();
    }
    co_return Answer::fail(command_error("app", not_built_text(ctx.command())));
}

asio::awaitable<void> run_command(std::shared_ptr<CommandContext> ctx, const CommandSpec* row) {
    Answer answer;
    try {
        if (row->handler) answer = co_await row->handler(*ctx);
        else answer = co_await not_built(*ctx, row->args);
    } catch (const std::exception&) {
        // a broken invariant inside a handler: the page gets an answer, the process goes on
        answer = Answer::fail(command_error("app", "The command failed inside the application"));
    }
    const auto& responder = ctx->responder();
    if (!responder) co_return;
    if (answer.ok) responder->resolve(answer.value);
    else responder->reject(answer.value);
}

void cancel_mail_job(App& app, shell::Invocation& inv) {
    auto job = app.states.get<MailJobControl>();
    if (!job) {
        if (inv.responder) inv.responder->reject(state_missing_text(inv.command, "job"));
        return;
    }
    // only a running job can be stopped: a cancel between two jobs must not stop the next
    if (job->running.load()) job->cancel_requested.store(true);
    if (inv.responder) inv.responder->resolve(nullptr);
}

}  // namespace

std::span<const CommandSpec> command_table() { return kTable; }

std::string not_built_text(std::string_view command) {
    return fmt::format("The command {} is not built into this version yet", command);
}

bool dispatch_command(App& app, shell::Invocation& inv) {
    const std::string& name = inv.command;
    if (name.size() < 6 || name.size() > 21) return false;
    const CommandSpec* row = nullptr;
    for (const auto& r : kTable)
        if (r.name == name) row = &r;
    if (!row) return false;
    if (name == kInline) {
        cancel_mail_job(app, inv);
        return true;
    }
    auto ctx = std::make_shared<CommandContext>(app, std::move(inv));
    // Each command on a strand of its own: its races and its connection's work never run on two
    // workers at once.
    kavrin_core::async::spawn_on_strand(app.runtime, run_command(std::move(ctx), row));
    return true;
}

}  // namespace pelora_lib::commands
