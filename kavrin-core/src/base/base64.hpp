#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kavrin_core {

// Standard alphabet with padding.
std::string base64_encode(std::string_view bytes);
// Appends to out; lets callers build data URLs without a second copy.
void base64_encode_append(std::string& out, std::string_view bytes);
// Strict decoding: only what base64_encode can produce (standard alphabet, canonical "=" padding,
// unused bits zero, nothing else anywhere); none for any other text.
std::optional<std::string> base64_decode_strict(std::string_view text);

}  // namespace kavrin_core
