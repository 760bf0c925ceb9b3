/*
 * Reads the rules back from the stored script, listing the names first so that an absent script
 * gives default rules and not a not-found error; a failed command is still returned as an error.
 */
#include "sieve/client/read_rules.hpp"

#include <algorithm>

#include "sieve/client/commands.hpp"
#include "sieve/script/generate.hpp"
#include "sieve/script/read_back.hpp"

namespace kavrin_core::sieve {

asio::awaitable<Result<MailRules>> read_mail_rules(SieveSession& s) {
    KC_CO_TRY(std::vector<SieveScriptEntry> scripts, co_await sieve_list_scripts(s));
    if (std::none_of(scripts.begin(), scripts.end(), [](const auto& e) { return e.name == kRulesScriptName; }))
        co_return MailRules{};
    KC_CO_TRY(std::string text, co_await sieve_get_script(s, kRulesScriptName));
    co_return rules_from_script(text).value_or(MailRules{});
}

}  // namespace kavrin_core::sieve
