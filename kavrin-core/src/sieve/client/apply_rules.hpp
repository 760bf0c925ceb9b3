#pragma once
// Installing or removing an account's rules script on a logged-in session. A script that was
// active before the rules took over keeps running: the rules script includes it, and removing the
// rules script makes it active again. Plan (pure) and execution are apart:
//
//   LISTSCRIPTS [, GETSCRIPT "pelora" when it is the active one] -> plan_rules_change -> commands
// The session stays open; the caller logs out. When the server stores the new script but refuses to
// activate it, the previous rules script is put back (or the new one deleted), so nothing half-done stays.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "sieve/client/commands.hpp"
#include "sieve/script/rules.hpp"

namespace kavrin_core::sieve {

struct RulesChange {
    bool install = false;        // false: remove the rules script (when it exists)
    bool rules_listed = false;   // a script named exactly "pelora" exists
    bool rules_active = false;   // ... and it is the active one
    std::optional<std::string> kept;  // the script that keeps running beside the rules
    bool operator==(const RulesChange&) const = default;
};

// rules_text: the text of "pelora" when it is the active script. Fails (kind Protocol) when another
// script must keep running but the server has no "include" extension.
Result<RulesChange> plan_rules_change(const MailRules& rules, const std::vector<SieveScriptEntry>& scripts,
                                      const std::optional<std::string>& rules_text, bool include_supported);

asio::awaitable<Status> apply_mail_rules(SieveSession& s, MailRules rules, std::string account_address);

}  // namespace kavrin_core::sieve
