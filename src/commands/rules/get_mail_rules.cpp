/*
 * Reads an account's mail filter rules over a ManageSieve connection that lasts for this one
 * command. The account, its password and the connection are needed in that order, and a missing
 * account or password is answered as a failure. Two kinds of connection error become an ordinary
 * answer marked unsupported, with a reason the caller can show.
 */
#include "commands/handlers.hpp"
#include "commands/rules/rules_connection.hpp"
#include "sieve/client/commands.hpp"
#include "sieve/client/connect.hpp"
#include "sieve/client/read_rules.hpp"

namespace pelora_lib::commands {

namespace sv = kavrin_core::sieve;

namespace {
constexpr std::string_view kNoSecureConnection = "The mail server does not offer a secure ManageSieve connection.";
constexpr std::string_view kNoAnswer = "The mail server did not answer on the ManageSieve port.";
}  // namespace

asio::awaitable<Answer> get_mail_rules(CommandContext&, AppState& state, AccountRef args) {
    auto account = find_account(state, args.account_id);
    if (!account) co_return fail(account.error());
    auto password = co_await read_password(state, account->email);
    if (!password) co_return fail(password.error());

    const kavrin_core::Endpoint endpoint = rules_endpoint(*account);
    auto session = co_await sv::sieve_connect(endpoint, account->email, std::move(*password));
    if (!session) {
        // A server that cannot keep rules securely, or does not listen for them, is an answer, not an error.
        switch (session.error().kind) {
            // Empty rules accompany the reason, so the answer has the same three fields whether or
            // not rules are supported.
            case kavrin_core::ErrorKind::TlsUnavailable:
                co_return json_answer(mail_rules_info_json(false, {}, kNoSecureConnection));
            case kavrin_core::ErrorKind::Network: co_return json_answer(mail_rules_info_json(false, {}, kNoAnswer));
            default: co_return fail(command_error_from_core(std::move(session).error()));
        }
    }
    auto rules = co_await sv::read_mail_rules(*session);
    // Logging out before the result is checked ends the session after a failed read too.
    co_await sv::sieve_logout(std::move(*session));
    if (!rules) co_return fail(command_error_from_core(std::move(rules).error()));
    co_return json_answer(mail_rules_info_json(true, *rules, std::nullopt));
}

}  // namespace pelora_lib::commands
