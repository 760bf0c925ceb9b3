#pragma once
// Text helpers shared by the composer and the decoder.

#include <optional>
#include <string>
#include <string_view>

namespace kavrin_core::compose {

// Trimmed, every leading "<" and trailing ">" removed, trimmed again; nothing when empty.
std::optional<std::string> strip_angle_brackets(std::string_view text);

}  // namespace kavrin_core::compose
