#include "commands/answer_json.hpp"
#include "commands/handlers.hpp"
#include "commands/mail_answers.hpp"
#include "commands/messages/folder_search.hpp"
#include "commands/messages/message_args.hpp"
#include "store/accessors.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> search_query(CommandContext& ctx) {
    auto account_id = ctx.arg<std::string>("accountId");
    if (!account_id) co_return account_id.failure();
    auto query = kavrin_core::json::read_arg<kavrin_core::imap::SearchQuery>(ctx.args(), ctx.command(), "query");
    if (!query) co_return Answer::fail(query.error().description);
    auto folder = ctx.optional_arg<std::string>("folder");
    if (!folder) co_return folder.failure();
    auto state = app_state(ctx);
    if (!state) co_return no_state(ctx);
    auto account = account_by_id(state->store(), *account_id);
    if (!account) co_return fail(unknown_account_error());

    // a bad query never reaches a server
    if (auto checked = kavrin_core::imap::validate_search_query(*query); !checked.ok())
        co_return fail(command_error_from_core(std::move(checked).error()));
    auto found = co_await search_account(*state, *account, *query, *folder, kQuerySearchLimits);
    if (!found.ok()) co_return fail(found.error());
    co_return json_text_answer(summaries_to_json(std::move(*found)));
}

}  // namespace pelora_lib::commands
