/*
 * Looks a command up by name in a fixed table and runs it on its own strand. The row's function
 * finds the states the handler asks for, then reads its arguments, and creates the handler's
 * coroutine only if both succeed. The outcome travels back as an Answer through answer_of, which
 * also turns standard exceptions into one, to run_command, which settles the responder. Cancelling
 * the mail job skips this path and is done within the dispatch call itself.
 */
#include "commands/dispatch.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "base/async/strand.hpp"
#include "commands/handlers.hpp"
#include "mail_io/mail_job_control.hpp"

namespace pelora_lib::commands {

namespace {

// What a handler's signature says: the states it takes (one or more, each by reference), and its
// argument record last.
template <class F>
struct handler_of;
// Matches a plain function pointer whose first parameter is the context. For compose_open, First
// is ComposeHandoffs& and Rest holds only ComposeOpenArgs, so there is one state and the record is
// element 1.
template <class First, class... Rest>
struct handler_of<asio::awaitable<Answer> (*)(CommandContext&, First, Rest...)> {
    using params = std::tuple<First, Rest...>;
    using args = std::tuple_element_t<sizeof...(Rest), params>;
    template <std::size_t I>
    using state = std::remove_reference_t<std::tuple_element_t<I, params>>;
    // First and Rest together are one more than Rest, and the record takes one away.
    static constexpr std::size_t state_count = sizeof...(Rest);
};

// Wraps an answer that is already known, so that functions that are not coroutines can return it
// as an awaitable.
asio::awaitable<Answer> ready(Answer answer) { co_return answer; }

// Not coroutines: the handler's own coroutine is the command's only frame.
template <auto Handler, std::size_t... I>
asio::awaitable<Answer> run_with(CommandContext& ctx, std::index_sequence<I...>) {
    using H = handler_of<decltype(Handler)>;
    // One shared tuple owns all the states, because the handler gets them as plain references.
    auto states = std::make_shared<std::tuple<std::shared_ptr<typename H::template state<I>>...>>(
        ctx.app().states.get<typename H::template state<I>>()...);
    // The fold runs left to right and keeps the first missing state, so with several missing the
    // refusal names the leftmost in the handler's signature.
    std::optional<std::string_view> missing;
    ((missing = missing ? missing
                        : (std::get<I>(*states) ? std::nullopt
                                                : std::optional(state_key<typename H::template state<I>>))),
     ...);
    if (missing) return ready(Refusal::shell_text(state_missing_text(ctx.command(), *missing)));
    // Read only after the states are found: a call with both a missing state and a bad argument is
    // told about the state.
    auto args = read_args<typename H::args>(ctx.args(), ctx.command());
    if (!args) return ready(Refusal::shell_text(std::move(args).error().description));
    // The context now holds the states. Without this the tuple would die when this function
    // returns, before the handler's coroutine has run, and its references would dangle.
    ctx.keep(states);
    return Handler(ctx, *std::get<I>(*states)..., std::move(*args));
}

// Gives every handler the same function type, so that a table row can hold a pointer to it.
template <auto Handler>
asio::awaitable<Answer> run(CommandContext& ctx, const CommandSpec&) {
    return run_with<Handler>(ctx, std::make_index_sequence<handler_of<decltype(Handler)>::state_count>{});
}

// A command that is not built yet still learns about a missing argument.
asio::awaitable<Answer> answer_not_built(CommandContext& ctx, const CommandSpec& row) {
    for (const ArgKey& key : row.args) {
        if (key.optional) continue;
        // Read as plain JSON because the row lists only key names and whether they are optional,
        // not the types.
        auto given = kavrin_core::json::read_arg<nlohmann::json>(ctx.args(), ctx.command(), key.name);
        if (!given) return ready(Refusal::shell_text(std::move(given).error().description));
    }
    return ready(fail(command_error("app", not_built_text(ctx.command()))));
}

// The keys come from the handler's own record type, so a row cannot list arguments that its
// handler does not read.
template <auto Handler>
constexpr CommandSpec command(std::string_view name) {
    return {name, arg_keys<typename handler_of<decltype(Handler)>::args>, &run<Handler>, true};
}

// With no handler to take the record from, the row must name it.
template <class Args>
constexpr CommandSpec not_built(std::string_view name) {
    return {name, arg_keys<Args>, &answer_not_built, false};
}

// Names must be unique: the search in dispatch_command does not stop at a match, so a later
// duplicate would win.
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
    command<&send_message>("send_message"),
    command<&save_draft>("save_draft"),
    command<&send_read_receipt>("send_read_receipt"),
    command<&smtp_limits>("smtp_limits"),
    command<&compose_open>("compose_open"),
    command<&compose_focus>("compose_focus"),
    command<&compose_take>("compose_take"),
    command<&compose_notify>("compose_notify"),
    command<&compose_close>("compose_close"),
    command<&compose_set_title>("compose_set_title"),
    command<&compose_request_close>("compose_request_close"),
    command<&snooze_messages>("snooze_messages"),
    command<&unsnooze_messages>("unsnooze_messages"),
    command<&get_mail_rules>("get_mail_rules"),
    command<&save_mail_rules>("save_mail_rules"),
    command<&open_attachment>("open_attachment"),
    command<&save_attachment>("save_attachment"),
    command<&pick_attachments>("pick_attachments"),
    command<&save_text_file>("save_text_file"),
    command<&pick_images>("pick_images"),
    command<&read_image_file>("read_image_file"),
    command<&get_address_book>("get_address_book"),
    command<&save_address_book>("save_address_book"),
    command<&list_contacts>("list_contacts"),
    command<&print_document>("print_document"),
    command<&import_mail>("import_mail"),
    command<&export_folder>("export_folder"),
    command<&pick_mail_files>("pick_mail_files"),
    not_built<NoArgs>("cancel_mail_job"),  // inline, see below
};

// Its table row keeps the command in command_table, but dispatch_command catches the name before
// that row's function could run.
constexpr std::string_view kInline = "cancel_mail_job";

// Creating the coroutine and awaiting it both sit inside the try, so an exception from the state
// lookup or argument reading is caught as well as one from the handler.
asio::awaitable<Answer> answer_of(CommandContext& ctx, const CommandSpec& row) {
    try {
        auto running = row.run(ctx, row);
        co_return co_await std::move(running);
    } catch (const std::exception&) {
        // a broken invariant inside a handler: the page gets an answer, the process goes on
        co_return fail(command_error("app", "The command failed inside the application"));
    }
}

// Holds the context by shared pointer in its own frame, since the handler and answer_of only have
// references to it. A call without a responder still runs in full; only its answer is dropped.
asio::awaitable<void> run_command(std::shared_ptr<CommandContext> ctx, const CommandSpec* row) {
    auto answering = answer_of(*ctx, *row);
    Answer answer = co_await std::move(answering);
    const auto& responder = ctx->responder();
    if (!responder) co_return;
    if (answer.ok()) responder->resolve(std::move(answer).value());
    else responder->reject(std::move(answer).error().json);
}

// Only asks the job to stop and answers null at once, without waiting for it to end. Being outside
// any strand, the request does not queue behind other commands.
void cancel_mail_job(App& app, shell::Invocation& inv) {
    auto job = app.states.get<MailJobControl>();
    if (!job) {
        if (inv.responder) inv.responder->reject_text(state_missing_text(inv.command, "job"));
        return;
    }
    job->request_stop();
    if (inv.responder) inv.responder->resolve_null();
}

}  // namespace

std::span<const CommandSpec> command_table() { return kTable; }

std::string not_built_text(std::string_view command) {
    return fmt::format("The command {} is not built into this version yet", command);
}

// Returns false for an unknown name, with the invocation left as it was and nothing answered. True
// means the command was taken on, not that it has finished or succeeded.
bool dispatch_command(App& app, shell::Invocation& inv) {
    const std::string& name = inv.command;
    const CommandSpec* row = nullptr;
    for (const auto& r : kTable)
        if (r.name == name) row = &r;
    if (!row) return false;
    // Has to come before the invocation is moved into the context, because name refers to a string
    // inside it.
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
