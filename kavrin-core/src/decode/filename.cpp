/*
 * Turns an arbitrary name into one usable as a file name by replacing or dropping characters,
 * defusing leading dots and limiting the length while keeping a short extension.
 */
#include "decode/filename.hpp"

#include "base/text.hpp"

namespace kavrin_core::decode {

std::string sanitize_file_name(std::string_view name) {
    std::string mapped;
    mapped.reserve(name.size());
    std::size_t pos = 0;
    while (pos < name.size()) {
        const std::size_t start = pos;
        const char32_t c = text::next_scalar(name, pos);
        // This test comes before the control range below, so a tab or line break turns into a
        // space and not an underscore.
        if (text::is_unicode_whitespace(c)) { mapped.push_back(' '); continue; }
        switch (c) {
            case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
                mapped.push_back('_');
                continue;
            default: break;
        }
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) { mapped.push_back('_'); continue; }
        // Bidirectional embeddings, overrides and isolates would let "x\u202Efdp.exe" show as "xexe.pdf".
        if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) continue;
        mapped.append(name.substr(start, pos - start));
    }
    std::string out = text::collapse_whitespace(mapped);
    if (!out.empty() && out.front() == '.') {
        // The whole run of leading dots becomes one underscore: "..profile" gives "_profile" and
        // "..." gives "_".
        const std::size_t dots = out.find_first_not_of('.');
        std::string rest = dots == std::string::npos ? std::string() : out.substr(dots);
        out.assign(1, '_');
        out.append(rest);
    }
    constexpr std::size_t kMax = 200;
    const std::size_t len = text::scalar_len(out);
    if (len <= kMax) return out;
    const std::size_t dot = out.rfind('.');
    if (dot != std::string::npos) {
        const std::string_view ext = std::string_view(out).substr(dot + 1);
        const std::size_t ext_len = text::scalar_len(ext);
        if (ext_len <= 10) {
            // For 250 characters ending in ".pdf", 200 - 1 - 3 = 196 are kept and ".pdf" brings
            // the result to exactly 200. The cut falls before the last dot, so the extension is
            // not doubled.
            std::string cut(text::take_scalars(out, kMax - 1 - ext_len));
            cut.push_back('.');
            cut.append(ext);
            return cut;
        }
    }
    return std::string(text::take_scalars(out, kMax));
}

std::string truncate_chars(std::string_view s, std::size_t n) { return std::string(text::take_scalars(s, n)); }

}  // namespace kavrin_core::decode
