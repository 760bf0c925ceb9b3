#include "commands/dispatch.hpp"

#include <exception>

#include <fmt/format.h>

#include "base/async/strand.hpp"
#include "commands/handlers.hpp"
#include "commands/mail_job_control.hpp"

namespace pelora_lib::commands {

namespace {

// What a handler's signature says: the state it takes, and its argument record.
template <class F>
struct handler_of;
template <class State, class Args>
struct handler_of<asio::awaitable<Answer> (*)(CommandContext&, State&, Args)> {
    using state = State;
    using args = Args;
};

asio::awaitable<Answer> ready(Answer answer) { co_return answer; }

// Not coroutines: the handler's own coroutine is the command's only frame.
template <auto Handler>
asio::awaitable<Answer> run(CommandContext& ctx, const CommandSpec&) {
    using H = handler_of<decltype(Handler)>;
    auto state = ctx.app().states.get<typename H::state>();
    if (!state) return ready(Refusal::shell_text(state_missing_text(ctx.command(), state_key<typename H::state>)));
    auto args = read_args<typename H::args>(ctx.args(), ctx.command());
    if (!args) return ready(Refusal::shell_text(std::move(args).error().description));
    typename H::state& held = *state;
    ctx.keep(std::move(state));
    return Handler(ctx, held, std::move(*args));
}

// A command that is not built yet still learns about a missing argument.
asio::awaitable<Answer> answer_not_built(CommandContext& ctx, const CommandSpec& row) {
    for (const ArgKey& key : row.args) {
        if (key.optional) continue;
        auto given = kavrin_core::json::read_arg<nlohmann::json>(ctx.args(), ctx.command(), key.name);
        if (!given) return ready(Refusal::shell_text(std::move(given).error().description));
    }
    return ready(fail(command_error("app", not_built_text(ctx.command()))));
}

template <auto Handler>
constexpr CommandSpec command(std::string_view name) {
    return {name, arg_keys<typename handler_of<decltype(Handler)>::args>, &run<Handler>, true};
}

template <class Args>
constexpr CommandSpec not_built(std::string_view name) {
    return {name, arg_keys<Args>, &answer_not_built, false};
}

constexpr CommandSpec kTable[] = {
    command<&list_accounts>("list_accounts"),
    command<&add_account>("add_account"),
    command<&remove_account>("remove_account"),
    command<&update_account>("update_account"),
    command<&announcements>("announcements"),
    command<&list_folders>("list_folders"),
    command<&create_folder>("create_folder"),
    command<&rename_folder>("rename_folder"),
    command<&delete_folder>("delete_folder"),
    command<&list_messages>("list_messages"),
    command<&get_message>("get_message"),
    command<&conversation>("conversation"),
    command<&set_flags>("set_flags"),
    command<&move_messages>("move_messages"),
    command<&delete_messages>("delete_messages"),
    command<&search>("search"),
    command<&search_query>("search_query"),
    command<&save_message_eml>("save_message_eml"),
    not_built<SendMessageArgs>("send_message"),
    not_built<SaveDraftArgs>("save_draft"),
    not_built<SendReadReceiptArgs>("send_read_receipt"),
    not_built<AccountRef>("smtp_limits"),
    not_built<ComposeOpenArgs>("compose_open"),
    not_built<ComposeId>("compose_focus"),
    not_built<ComposeId>("compose_take"),
    not_built<ComposeNotifyArgs>("compose_notify"),
    not_built<NoArgs>("compose_close"),
    not_built<ComposeSetTitleArgs>("compose_set_title"),
    not_built<NoArgs>("compose_request_close"),
    not_built<SnoozeMessagesArgs>("snooze_messages"),
    not_built<UnsnoozeMessagesArgs>("unsnooze_messages"),
    not_built<AccountRef>("get_mail_rules"),
    not_built<SaveMailRulesArgs>("save_mail_rules"),
    not_built<AttachmentRef>("open_attachment"),
    not_built<AttachmentRef>("save_attachment"),
    not_built<NoArgs>("pick_attachments"),
    not_built<SaveTextFileArgs>("save_text_file"),
    not_built<NoArgs>("pick_images"),
    not_built<ReadImageFileArgs>("read_image_file"),
    not_built<NoArgs>("get_address_book"),
    not_built<SaveAddressBookArgs>("save_address_book"),
    not_built<ListContactsArgs>("list_contacts"),
    not_built<PrintDocumentArgs>("print_document"),
    not_built<ImportMailArgs>("import_mail"),
    not_built<ExportFolderArgs>("export_folder"),
    not_built<NoArgs>("pick_mail_files"),
    not_built<NoArgs>("cancel_mail_job"),  // inline, see below
};

constexpr std::string_view kInline = "cancel_mail_job";

asio::awaitable<Answer> answer_of(CommandContext& ctx, const CommandSpec& row) {
    try {
        auto running = row.run(ctx, row);
        co_return co_await std::move(running);
    } catch (const std::exception&) {
        // a broken invariant inside a handler: the page gets an answer, the process goes on
        co_return fail(command_error("app", "The command failed inside the application"));
    }
}

asio::awaitable<void> run_command(std::shared_ptr<CommandContext> ctx, const CommandSpec* row) {
    auto answering = answer_of(*ctx, *row);
    Answer answer = co_await std::move(answering);
    const auto& responder = ctx->responder();
    if (!responder) co_return;
    if (answer.ok()) responder->resolve(std::move(answer).value());
    else responder->reject(std::move(answer).error().json);
}

void cancel_mail_job(App& app, shell::Invocation& inv) {
    auto job = app.states.get<MailJobControl>();
    if (!job) {
        if (inv.responder) inv.responder->reject_text(state_missing_text(inv.command, "job"));
        return;
    }
    // only a running job can be stopped: a cancel between two jobs must not stop the next
    if (job->running.load()) job->cancel_requested.store(true);
    if (inv.responder) inv.responder->resolve_null();
}

}  // namespace

std::span<const CommandSpec> command_table() { return kTable; }

std::string not_built_text(std::string_view command) {
    return fmt::format("The command {} is not built into this version yet", command);
}

bool dispatch_command(App& app, shell::Invocation& inv) {
    const std::string& name = inv.command;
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
