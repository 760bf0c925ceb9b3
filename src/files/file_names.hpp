#pragma once
// Names proposed in save dialogs or written by the system itself, made from text it does not
// control (attachment names, subjects, folder names).

#include <cstddef>
#include <string>
#include <string_view>

namespace pelora_lib::files {

inline constexpr std::size_t kMaxNameChars = 180;
inline constexpr std::size_t kMaxExtensionChars = 15;
// Linux allows 255 bytes per name; 180 non-Latin characters can take 720.
inline constexpr std::size_t kMaxNameBytes = 250;

// Direction marks removed, forbidden and control characters as "_", trimmed, no leading dots, at most
// 180 characters and 250 bytes with a short extension kept, no trailing dots or spaces, "attachment"
// when nothing is left, "_" before a reserved device name. Never empty.
std::string clean_file_name(std::string_view name);

// The bidirectional marks that could make a name read differently from what it holds.
bool is_direction_mark(char32_t c) noexcept;

}  // namespace pelora_lib::files
