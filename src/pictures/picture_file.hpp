#pragma once
// Pictures the composer inserts from disk: the type is always found from the bytes; the file name's
// extension only admits a file. At most 8 MiB, checked before the file is opened and again on the
// bytes read.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "errors/command_error.hpp"

namespace pelora_lib::pictures {

inline constexpr std::size_t kMaxPictureBytes = 8u * 1024u * 1024u;

struct PictureData {
    std::string data_base64;
    std::string mime_type;
};

// PNG, JPEG, GIF (87a/89a), WebP, BMP, or SVG in the first 4096 bytes; none for anything else.
std::optional<std::string_view> sniff_picture_type(std::string_view bytes);

// Blocks: the extension, the file's information (links followed), a regular file, the size, the
// read, the type. The first failing step answers: {parse, "Not a picture file"}, {io, text} or
// {tooLarge, "The picture is larger than 8 MB"}.
CommandResult<PictureData> read_picture_file(const std::string& path);

// {"dataBase64", "mimeType"} in this order.
std::string picture_data_json(const PictureData& picture);

}  // namespace pelora_lib::pictures
