#pragma once
// What the two rules commands share: the account's ManageSieve endpoint, with the port variable
// read on every call (no restart needed to point the program at another port), and the answer of
// get_mail_rules. The connection itself lives for one command: connect, work, sieve_logout.

#include <optional>
#include <string>
#include <string_view>

#include "net/endpoint.hpp"
#include "sieve/script/rules.hpp"
#include "store/records.hpp"

namespace pelora_lib::commands {

inline constexpr std::string_view kSievePortVariable = "KAVRIN_SIEVE_PORT";

// The variable's value when it is set and valid UTF-8; none otherwise (the default port then).
std::optional<std::string> sieve_port_setting();

// The account's IMAP host; the port from the setting; "starttls" unless the IMAP side is plain.
kavrin_core::Endpoint rules_endpoint(const AccountRecord& account);

// {"supported", "rules", "reason"}, compact, in that order; reason null when there is none.
std::string mail_rules_info_json(bool supported, const kavrin_core::sieve::MailRules& rules,
                                 std::optional<std::string_view> reason);

}  // namespace pelora_lib::commands
