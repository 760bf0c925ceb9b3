#include "commands/accounts/answers.hpp"
#include "commands/handlers.hpp"
#include "server/account_service.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> announcements(CommandContext& ctx) {
    auto state = app_state(ctx);
    if (!state) co_return no_state(ctx);
    auto locale = ctx.arg<std::string>("locale");
    if (!locale) co_return locale.failure();
    const AccountService* service = state->account_service();
    if (!service) co_return fail(no_service_error());
    auto got = co_await fetch_announcements(*service, std::move(*locale));
    if (!got) co_return fail(got.error());
    co_return Answer::of(std::move(*got));
}

}  // namespace pelora_lib::commands
