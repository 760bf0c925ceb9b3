#pragma once
// How the bridge takes a call's arguments: read once from their JSON text with the strict reader
// that the stores use, so a call nests no deeper than a store file may, and bounded in size.

#include <cstddef>
#include <string_view>

#include "shell/shell.hpp"

namespace pelora_lib {

// Above the largest message a page sends (a 64 MiB compose hand-off), with room for its other members.
inline constexpr std::size_t max_call_argument_bytes = 65u * 1024u * 1024u;

shell::ArgumentsRead read_call_arguments(std::string_view command, std::string_view text);

}  // namespace pelora_lib
