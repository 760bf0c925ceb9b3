/*
 * Runs a structured search in three steps, each ending the command when it fails: find the
 * account, validate the query, then search under kQuerySearchLimits. The validator's error is
 * converted to a command error, while search_account's is passed on as it is.
 */
#include "answers/answer_json.hpp"
#include "commands/handlers.hpp"
#include "commands/messages/folder_search.hpp"
#include "commands/messages/message_args.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> search_query(CommandContext&, AppState& state, SearchQueryArgs args) {
    auto account = find_account(state, args.account_id);
    if (!account) co_return fail(account.error());

    // a bad query never reaches a server
    if (auto checked = kavrin_core::imap::validate_search_query(args.query); !checked.ok())
        co_return fail(command_error_from_core(std::move(checked).error()));
    auto found = co_await search_account(state, *account, args.query, args.folder, kQuerySearchLimits);
    if (!found.ok()) co_return fail(found.error());
    co_return json_answer(summaries_to_json(std::move(*found)));
}

}  // namespace pelora_lib::commands
