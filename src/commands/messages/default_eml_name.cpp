/*
 * Turns the Subject of a raw message into a file name for the save dialog. The subject is decoded,
 * freed of direction marks, sanitized and shortened before the extension is added.
 */
#include "commands/messages/default_eml_name.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "decode/filename.hpp"
#include "decode/header.hpp"
#include "files/file_names.hpp"

namespace pelora_lib::commands {

namespace text = kavrin_core::text;

std::string default_eml_name(std::string_view raw) {
    // Only this leading part is parsed, so a Subject that starts beyond it is not found.
    const auto head = raw.substr(0, std::min(raw.size(), kSubjectSearchBytes));
    const auto fields = kavrin_core::decode::split_header_fields(head);
    std::string subject;
    if (const auto* f = kavrin_core::decode::first_field(fields, "subject"))
        subject = kavrin_core::decode::decode_encoded_words(text::lossy_utf8(f->value));

    std::string unmarked;
    std::size_t pos = 0;
    while (pos < subject.size()) {
        const char32_t c = text::next_scalar(subject, pos);
        if (!files::is_direction_mark(c)) text::append_utf8(unmarked, c);
    }
    // Cutting can leave a dot or space at the end, so trimming comes after it.
    std::string name = kavrin_core::decode::truncate_chars(kavrin_core::decode::sanitize_file_name(unmarked),
                                                          kSubjectNameChars);
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    // True for an empty name too, so both "" and "___" become message.eml.
    const bool blank = std::all_of(name.begin(), name.end(), [](char c) { return c == '_'; });
    return files::clean_file_name(blank ? std::string("message.eml") : name + ".eml");
}

}  // namespace pelora_lib::commands
