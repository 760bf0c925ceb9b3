/*
 * Prepares window specs and cleans title text. Titles are read one Unicode scalar at a time and
 * rebuilt as UTF-8, so the length limit counts characters and not bytes.
 */
#include "compose/app_window.hpp"

#include "base/text.hpp"

namespace pelora_lib {

namespace text = kavrin_core::text;

shell::WindowSpec build_app_window(std::string label, std::string page) {
    shell::WindowSpec spec;
    spec.label = std::move(label);
    spec.title = std::string(kDisplayName);
    spec.page = std::move(page);
    return spec;
}

std::string clean_window_title(std::string_view title) {
    std::string words;
    bool gap = false;
    std::size_t chars = 0;
    for (std::size_t pos = 0; pos < title.size() && chars < kMaxWindowTitleChars;) {
        char32_t c = text::next_scalar(title, pos);
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        if (control || text::is_unicode_whitespace(c)) {
            // The gap is only noted here and written before the next visible character, so white
            // space around the title disappears: "  Hi \n there " becomes "Hi there".
            gap = !words.empty();
            continue;
        }
        if (gap) {
            words += ' ';
            ++chars;
            gap = false;
            // Without this check, a space that takes place 100 would be followed by a 101st
            // character.
            if (chars == kMaxWindowTitleChars) break;
        }
        text::append_utf8(words, c);
        ++chars;
    }
    return words.empty() ? std::string(kDisplayName) : words;
}

}  // namespace pelora_lib
