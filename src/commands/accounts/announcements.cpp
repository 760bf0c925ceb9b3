/*
 * Answers with the service's announcements for the requested locale as JSON. Without a configured
 * account service nothing is fetched, and a failed fetch passes its own error on.
 */
#include "commands/accounts/answers.hpp"
#include "commands/handlers.hpp"
#include "server/account_service.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> announcements(CommandContext&, AppState& state, AnnouncementsArgs args) {
    const AccountService* service = state.account_service();
    if (!service) co_return fail(no_service_error());
    auto got = co_await fetch_announcements(*service, std::move(args.locale));
    if (!got) co_return fail(got.error());
    co_return json_answer(kavrin_core::json::dump(*got));
}

}  // namespace pelora_lib::commands
