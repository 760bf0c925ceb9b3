#include "commands/answer_json.hpp"
#include "commands/handlers.hpp"
#include "commands/mail_answers.hpp"
#include "commands/messages/folder_search.hpp"
#include "store/accessors.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> search(CommandContext& ctx) {
    auto account_id = ctx.arg<std::string>("accountId");
    if (!account_id) co_return account_id.failure();
    auto text = ctx.arg<std::string>("query");
    if (!text) co_return text.failure();
    auto folder = ctx.optional_arg<std::string>("folder");
    if (!folder) co_return folder.failure();
    auto state = app_state(ctx);
    if (!state) co_return no_state(ctx);
    auto account = account_by_id(state->store(), *account_id);
    if (!account) co_return fail(unknown_account_error());

    // checked in the first folder searched, like every folder's query
    kavrin_core::imap::SearchQuery query;
    query.text = std::move(*text);
    auto found = co_await search_account(*state, *account, query, *folder, kTextSearchLimits);
    if (!found.ok()) co_return fail(found.error());
    co_return json_text_answer(summaries_to_json(std::move(*found)));
}

}  // namespace pelora_lib::commands
