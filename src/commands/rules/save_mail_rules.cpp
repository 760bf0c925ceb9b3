/*
 * Applies the caller's mail filter rules to an account's ManageSieve server. The input is checked
 * in stages: it must be a JSON object, then convert to rules, then pass validation. Only then are
 * the password read, the session opened and the rules applied, and the first failing step gives
 * the command its error.
 */
#include <fmt/format.h>

#include "commands/handlers.hpp"
#include "commands/rules/rules_connection.hpp"
#include "sieve/client/apply_rules.hpp"
#include "sieve/client/commands.hpp"
#include "sieve/client/connect.hpp"
#include "sieve/script/validate.hpp"

namespace pelora_lib::commands {

namespace sv = kavrin_core::sieve;
using kavrin_core::CoreError;

asio::awaitable<Answer> save_mail_rules(CommandContext&, AppState& state, SaveMailRulesArgs args) {
    auto account = find_account(state, args.account_id);
    if (!account) co_return fail(account.error());
    if (!args.rules.is_object())
        co_return fail(command_error_from_core(CoreError::parse("The rules must be a JSON object")));
    auto rules = sv::mail_rules_from_value(args.rules);
    if (!rules)
        co_return fail(command_error_from_core(
            CoreError::parse(fmt::format("These rules are not valid: {}", rules.error().text()))));
    // Refused rules never cost a password look-up or a connection.
    if (auto valid = sv::validate_mail_rules(*rules); !valid) co_return fail(command_error_from_core(valid.error()));

    auto password = co_await read_password(state, account->email);
    if (!password) co_return fail(password.error());
    const kavrin_core::Endpoint endpoint = rules_endpoint(*account);
    auto session = co_await sv::sieve_connect(endpoint, account->email, std::move(*password));
    // Unlike in get_mail_rules, no kind of connection error is softened here: without a session
    // nothing was saved.
    if (!session) co_return fail(command_error_from_core(std::move(session).error()));

    auto applied = co_await sv::apply_mail_rules(*session, std::move(*rules), account->email);
    // The session is closed before applied is looked at, so rules that could not be applied still
    // end in a logout.
    co_await sv::sieve_logout(std::move(*session));
    if (!applied) co_return fail(command_error_from_core(std::move(applied).error()));
    co_return null_answer();
}

}  // namespace pelora_lib::commands
