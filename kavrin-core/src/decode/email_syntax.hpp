#pragma once
#include <string_view>

namespace kavrin_core::decode {

// local@domain: a local part of 1 to 64 characters (dot-atom or quoted string) and a host name
// (internationalised names in their ASCII form) or an address literal in square brackets.
bool is_valid_email_address(std::string_view address);

}  // namespace kavrin_core::decode
