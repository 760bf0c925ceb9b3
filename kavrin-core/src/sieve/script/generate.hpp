#pragma once
// The rules script: a header comment, the marker line carrying the whole record as base64 JSON, the
// require line, then the vacation block, one block per enabled rule and the include of the kept
// script. Pure and deterministic; every LF-terminated, no CR anywhere. The caller validates first.
//
// Every text that comes from the user or the account enters the script only through sieve_quote.

#include <optional>
#include <string>
#include <string_view>

#include "sieve/script/rules.hpp"

namespace kavrin_core::sieve {

inline constexpr std::string_view kRulesScriptName = "pelora";
inline constexpr std::string_view kBackupScriptName = "pelora.bak";
inline constexpr std::string_view kRulesMarker = "# pelora-rules-v1:";
inline constexpr std::string_view kScriptHeader =
    "# Velomir rules \u2014 managed by the Velomir app; edits here are overwritten.";

std::string generate_sieve_script(const MailRules& rules, std::string_view account_address,
                                  const std::optional<std::string>& kept_script);

// A Sieve quoted string: \ and " escaped, CR LF and lone CR written as LF, everything else as it is.
std::string sieve_quote(std::string_view text);

}  // namespace kavrin_core::sieve
