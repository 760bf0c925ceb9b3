/*
 * Turns dialog entries into attachment records and writes those records, or plain texts, as JSON
 * arrays. The arrays are put together by hand, with append_json_string writing the text values.
 */
#include "commands/files/picked_attachments.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "base/text.hpp"
#include "answers/answer_json.hpp"
#include "files/media_types.hpp"
#include "files/save_file.hpp"

namespace pelora_lib::commands {

namespace fs = std::filesystem;

std::vector<PickedAttachment> picked_attachments_of(const std::vector<std::string>& entries) {
    std::vector<PickedAttachment> out;
    for (const std::string& entry : entries) {
        auto path = files::local_path_of(entry);
        if (!path) continue;
        PickedAttachment a;
        std::error_code ec;
        const auto size = fs::file_size(*path, ec);
        // On failure file_size returns the largest value of its type, so the error code decides
        // and 0 is stored.
        a.size = ec ? 0 : size;
        const std::string last = path->filename().string();
        // A path ending in a slash has no last part, hence the fallback name. The media type
        // lookup gets the raw name, the answer its lossy UTF-8 form.
        a.filename = last.empty() ? "file" : kavrin_core::text::lossy_utf8(last);
        a.mime_type = std::string(files::media_type_for_file_name(last));
        a.path = kavrin_core::text::lossy_utf8(path->string());
        out.push_back(std::move(a));
    }
    return out;
}

std::string picked_attachments_json(const std::vector<PickedAttachment>& picked) {
    std::string out = "[";
    for (const auto& a : picked) {
        // Before the first record only the bracket is there, so size 1 means no comma yet: two
        // records are parted by one comma and an empty list gives [].
        if (out.size() > 1) out += ',';
        out += "{\"filename\":";
        append_json_string(out, a.filename);
        out += ",\"mimeType\":";
        append_json_string(out, a.mime_type);
        out += fmt::format(",\"size\":{},\"path\":", a.size);
        append_json_string(out, a.path);
        out += '}';
    }
    out += ']';
    return out;
}

std::string text_list_json(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (const auto& t : texts) {
        if (out.size() > 1) out += ',';
        append_json_string(out, t);
    }
    out += ']';
    return out;
}

}  // namespace pelora_lib::commands
