/*
 * Loads a picture from disk and returns it as base64 with its MIME type, ready to be written as
 * JSON. read_picture_file runs the cheap tests on name and file information first, then reads the
 * bytes and lets sniff_picture_type decide. A JPEG named "x.png" is therefore accepted and
 * labelled image/jpeg.
 */
#include "pictures/picture_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "answers/answer_json.hpp"

namespace pelora_lib::pictures {

namespace {

namespace text = kavrin_core::text;

constexpr std::array<std::string_view, 8> kExtensions = {"png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "jfif"};

CommandError not_a_picture() { return command_error("parse", "Not a picture file"); }
CommandError too_large() { return command_error("tooLarge", "The picture is larger than 8 MB"); }
std::error_code last_error() { return {errno, std::system_category()}; }

// Looks at the last path component only, so a dot in a directory name does not count.
// "/a.b/photo.PNG" is admitted; ".png" and "photo" are not.
bool admitted_extension(std::string_view path) {
    std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    if (name == "..") return false;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view ext = name.substr(dot + 1);
    if (ext.size() > 15 || !text::is_valid_utf8(ext)) return false;
    for (auto e : kExtensions)
        if (text::iequals_ascii(ext, e)) return true;
    return false;
}

bool is_svg(std::string_view bytes) {
    // The cut at 4096 bytes can split a character, so the conversion has to tolerate invalid
    // UTF-8.
    const std::string head = text::lossy_utf8(bytes.substr(0, 4096));
    std::string_view s(head);
    while (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
    s = text::trim_start(s);
    if (s.size() < 4) return false;
    if (s.starts_with("<svg")) return true;
    // An XML declaration, a comment or an SVG doctype may come before the root element, so "<svg"
    // is then searched for in the rest of the head. A page that starts with "<!DOCTYPE html>" is
    // turned down even if it contains an svg element.
    std::size_t start = 0;
    if (s.starts_with("<?xml")) start = 5;
    else if (s.starts_with("<!--")) start = 4;
    else if (s.size() >= 13 && s.starts_with("<!DOCTYPE svg")) start = 13;
    else return false;
    return s.find("<svg", start) != std::string_view::npos;
}

}  // namespace

std::optional<std::string_view> sniff_picture_type(std::string_view b) {
    if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
    if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
    if (b.size() >= 6 && b.substr(0, 4) == "GIF8" && (b[4] == '7' || b[4] == '9') && b[5] == 'a') return "image/gif";
    if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
    if (b.size() >= 2 && b.substr(0, 2) == "BM") return "image/bmp";
    if (is_svg(b)) return "image/svg+xml";
    return std::nullopt;
}

CommandResult<PictureData> read_picture_file(const std::string& path) {
    if (!admitted_extension(path)) return not_a_picture();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return io_command_error(last_error());
    if (!S_ISREG(st.st_mode)) return not_a_picture();
    if (static_cast<std::uint64_t>(st.st_size) > kMaxPictureBytes) return too_large();

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return io_command_error(last_error());
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::array<char, 65536> chunk;
    std::error_code failure;
    // one byte past the limit tells a file that grew since it was measured
    while (bytes.size() <= kMaxPictureBytes) {
        // With exactly 8388608 bytes read, `want` is 1. If that byte arrives, the size becomes
        // 8388609, the loop ends and the picture is refused as too large; if the file ends there,
        // it is accepted.
        const std::size_t want = std::min(chunk.size(), kMaxPictureBytes + 1 - bytes.size());
        ssize_t n = ::read(fd, chunk.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = last_error();
            break;
        }
        if (n == 0) break;
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Tested only after the descriptor is closed, so a failed read does not leak it.
    if (failure) return io_command_error(failure);
    if (bytes.size() > kMaxPictureBytes) return too_large();
    auto type = sniff_picture_type(bytes);
    if (!type) return not_a_picture();
    return PictureData{kavrin_core::base64_encode(bytes), std::string(*type)};
}

std::string picture_data_json(const PictureData& picture) {
    std::string out = "{\"dataBase64\":";
    append_json_string(out, picture.data_base64);
    out += ",\"mimeType\":";
    append_json_string(out, picture.mime_type);
    out += '}';
    return out;
}

}  // namespace pelora_lib::pictures
