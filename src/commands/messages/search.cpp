/*
 * Answers a plain text search: the caller's words become the text field of an otherwise default
 * query, which search_account runs under kTextSearchLimits. An unknown account or a failed search
 * ends the command with that error.
 */
#include "answers/answer_json.hpp"
#include "commands/handlers.hpp"
#include "commands/messages/folder_search.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> search(CommandContext&, AppState& state, SearchArgs args) {
    auto account = find_account(state, args.account_id);
    if (!account) co_return fail(account.error());

    // checked in the first folder searched, like every folder's query
    kavrin_core::imap::SearchQuery query;
    query.text = std::move(args.query);
    auto found = co_await search_account(state, *account, query, args.folder, kTextSearchLimits);
    if (!found.ok()) co_return fail(found.error());
    co_return json_answer(summaries_to_json(std::move(*found)));
}

}  // namespace pelora_lib::commands
