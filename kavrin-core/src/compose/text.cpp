#include "compose/text.hpp"

#include "base/text.hpp"

namespace kavrin_core::compose {

std::optional<std::string> strip_angle_brackets(std::string_view s) {
    s = text::trim(s);
    while (!s.empty() && s.front() == '<') s.remove_prefix(1);
    while (!s.empty() && s.back() == '>') s.remove_suffix(1);
    s = text::trim(s);
    if (s.empty()) return std::nullopt;
    return std::string(s);
}

}  // namespace kavrin_core::compose
