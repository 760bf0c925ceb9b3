/*
 * Works out where the rules commands connect and writes the JSON that reports the rules. The port
 * setting stays text here; sieve_endpoint combines it with the account's IMAP settings.
 */
#include "commands/rules/rules_connection.hpp"

#include <cstdlib>

#include <glib.h>

#include "base/json_reader.hpp"
#include "sieve/client/connect.hpp"

namespace pelora_lib::commands {

std::optional<std::string> sieve_port_setting() {
    const char* value = std::getenv(std::string(kSievePortVariable).c_str());
    if (value == nullptr || !g_utf8_validate(value, -1, nullptr)) return std::nullopt;
    return std::string(value);
}

kavrin_core::Endpoint rules_endpoint(const AccountRecord& account) {
    const auto setting = sieve_port_setting();
    // The view points into setting, which must stay alive until the call returns.
    return kavrin_core::sieve::sieve_endpoint(account.imap, setting ? std::optional<std::string_view>(*setting)
                                                                     : std::nullopt);
}

std::string mail_rules_info_json(bool supported, const kavrin_core::sieve::MailRules& rules,
                                 std::optional<std::string_view> reason) {
    // The rules are already JSON text and go in unchanged; only the reason needs quoting and
    // escaping, which dump does.
    std::string out = supported ? R"({"supported":true,"rules":)" : R"({"supported":false,"rules":)";
    out += kavrin_core::sieve::mail_rules_to_json(rules);
    out += R"(,"reason":)";
    out += reason ? kavrin_core::json::dump(kavrin_core::json::Json(std::string(*reason))) : "null";
    out += '}';
    return out;
}

}  // namespace pelora_lib::commands
