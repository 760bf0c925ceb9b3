#pragma once
// File names that are safe to write and cannot pose as another type.

#include <cstddef>
#include <string>
#include <string_view>

namespace kavrin_core::decode {

std::string sanitize_file_name(std::string_view name);
// The first n scalar values of the text.
std::string truncate_chars(std::string_view text, std::size_t n);

}  // namespace kavrin_core::decode
