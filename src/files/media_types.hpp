#pragma once
// File-name extensions and the media types they usually carry (Debian's media-types list, a few
// rows forced), for the type of a file the user attaches.

#include <cstddef>
#include <string>
#include <string_view>

namespace pelora_lib::files {

struct MediaTypeRow {
    std::string_view extension;  // lower case
    std::string_view type;
};
// Sorted by extension (generated at build time).
extern const MediaTypeRow media_type_rows[];
extern const std::size_t media_type_row_count;

// The type for an extension (any letter case), "application/octet-stream" when it is unknown.
std::string_view media_type_for_extension(std::string_view extension);
// By the last component of a path: no extension for "..", a name without "." or one whose only
// "." is its first character.
std::string_view media_type_for_file_name(std::string_view file_name);

}  // namespace pelora_lib::files
