/*
 * Answers an account's SMTP limits from the state's cache when it can, and otherwise asks the
 * account's server and stores what it says. A miss runs in a fixed order: account record,
 * password, plain-connection check, size query, cache insert. The first step that fails ends the
 * command with its own error.
 */
#include "answers/answer_json.hpp"
#include "commands/handlers.hpp"
#include "compose/sending.hpp"
#include "net/plain_rule.hpp"
#include "smtp/size.hpp"

namespace pelora_lib::commands {

namespace {
Answer limits_answer(SmtpSizeCache::Size size) { return json_answer(smtp_limits_to_json(size)); }
}  // namespace

asio::awaitable<Answer> smtp_limits(CommandContext&, AppState& state, AccountRef args) {
    if (auto cached = state.smtp_limits.lookup(args.account_id)) co_return limits_answer(*cached);
    auto account = find_account(state, args.account_id);
    if (!account) co_return fail(account.error());
    auto password = co_await read_password(state, account->email);
    if (!password.ok()) co_return fail(password.error());
    // Has to come before the query, because the query is handed the password.
    if (auto plain = kavrin_core::net::check_plain_allowed(account->smtp); !plain.ok())
        co_return fail(command_error_from_core(std::move(plain).error()));

    const SmtpSettings& settings = smtp_settings(state);
    auto size = co_await kavrin_core::smtp::query_smtp_size(account->smtp, account->email, std::move(*password),
                                                            settings.size_query_limit, settings.client);
    if (!size.ok()) co_return fail(command_error_from_core(std::move(size).error()));
    // Reached only after a successful query, so failures are not cached and the next call asks the
    // server again.
    state.smtp_limits.insert(account->id, *size);
    co_return limits_answer(*size);
}

}  // namespace pelora_lib::commands
