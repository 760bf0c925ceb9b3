#pragma once
// Full Unicode lower-casing (ICU root locale), for e-mail addresses used as keys.

#include <string>
#include <string_view>

namespace pelora_lib {

std::string unicode_lowercase(std::string_view utf8);

}  // namespace pelora_lib
