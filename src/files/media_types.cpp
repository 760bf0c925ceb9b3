/*
 * Looks up a media type by extension in a sorted table, with a fixed fallback type for whatever is
 * not found, so callers always get a usable answer.
 */
#include "files/media_types.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace pelora_lib::files {

namespace {
constexpr std::string_view kUnknown = "application/octet-stream";
}

std::string_view media_type_for_extension(std::string_view extension) {
    if (extension.empty()) return kUnknown;
    const std::string key = kavrin_core::text::ascii_lowercase(extension);
    const MediaTypeRow* end = media_type_rows + media_type_row_count;
    // The binary search relies on rows sorted by plain byte comparison; it finds the first row not
    // below the key, which must still be tested for equality.
    const MediaTypeRow* it = std::lower_bound(media_type_rows, end, key, [](const MediaTypeRow& row, const std::string& k) {
        return row.extension < std::string_view(k);
    });
    return it != end && it->extension == key ? it->type : kUnknown;
}

std::string_view media_type_for_file_name(std::string_view file_name) {
    if (auto slash = file_name.rfind('/'); slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
    if (file_name == "..") return kUnknown;
    const auto dot = file_name.rfind('.');
    // ".profile" has no extension, while "a.tar.gz" is looked up as "gz".
    if (dot == std::string_view::npos || dot == 0) return kUnknown;
    return media_type_for_extension(file_name.substr(dot + 1));
}

}  // namespace pelora_lib::files
