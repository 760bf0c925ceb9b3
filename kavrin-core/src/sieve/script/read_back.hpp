#pragma once
// Reading a fetched script back: the rules of its marker line (only among the leading comment and
// blank lines) and the script its last line includes. Pure; whatever cannot be read gives none.

#include <optional>
#include <string>
#include <string_view>

#include "sieve/script/rules.hpp"

namespace kavrin_core::sieve {

std::optional<MailRules> rules_from_script(std::string_view script);
// The name in a last line `include :personal "name";` (the inverse of the generated include line).
std::optional<std::string> included_script_name(std::string_view script);

}  // namespace kavrin_core::sieve
