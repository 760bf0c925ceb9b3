#pragma once
// The name a save dialog suggests for a stored message: its Subject, made safe, and ".eml".

#include <cstddef>
#include <string>
#include <string_view>

namespace pelora_lib::commands {

inline constexpr std::size_t kSubjectSearchBytes = 65536;
inline constexpr std::size_t kSubjectNameChars = 80;

std::string default_eml_name(std::string_view raw_message);

}  // namespace pelora_lib::commands
