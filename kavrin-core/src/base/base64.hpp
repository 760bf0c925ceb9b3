#pragma once
#include <string>
#include <string_view>

namespace kavrin_core {

// Standard alphabet with padding.
std::string base64_encode(std::string_view bytes);
// Appends to out; lets callers build data URLs without a second copy.
void base64_encode_append(std::string& out, std::string_view bytes);

}  // namespace kavrin_core
