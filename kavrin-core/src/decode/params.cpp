/*
 * Splits Content-Type style values into a type, a subtype and raw parameters, then decodes single
 * parameters on request. The first step undoes quoting but leaves encoded values alone; the lookup
 * then decodes whichever form the parameter was sent in, preferring the extended form to numbered
 * sections and those to the plain form. For the first two, percent escapes become bytes before the
 * charset is applied to the whole run.
 */
#include "decode/params.hpp"

#include <algorithm>
#include <cstdint>

#include "base/text.hpp"
#include "decode/charset.hpp"
#include "decode/header.hpp"

namespace kavrin_core::decode {
namespace {

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Section number of "N*<digits>[*]"; nothing when the digits do not make an unsigned 32-bit number.
std::optional<std::uint32_t> section_number(std::string_view digits) {
    // One leading plus is accepted, so "+1" gives 1, while "+" alone gives nothing.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
        // Checked after every digit, so the 64-bit value cannot wrap however many digits there
        // are.
        if (v > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

}  // namespace

ContentTypeValue parse_content_type(std::string_view v) {
    ContentTypeValue ct;
    std::size_t i = 0;
    // Skips blanks and bracketed comments, which may nest: in "(a(b)c)" the depth goes 1, 2, 1, 0
    // and the scan stops after the last bracket. A backslash hides the next character, and an
    // unclosed comment runs to the end of the value.
    auto skip_cfws = [&] {
        for (;;) {
            while (i < v.size() && blank(v[i])) ++i;
            if (i >= v.size() || v[i] != '(') return;
            int depth = 0;
            while (i < v.size()) {
                const char c = v[i++];
                if (c == '\\' && i < v.size()) { ++i; continue; }
                if (c == '(') ++depth;
                else if (c == ')' && --depth == 0) break;
            }
        }
    };
    skip_cfws();
    std::size_t start = i;
    while (i < v.size() && v[i] != '/' && v[i] != ';' && v[i] != '(') ++i;
    ct.type = std::string(text::trim(v.substr(start, i - start)));
    skip_cfws();
    if (i < v.size() && v[i] == '/') {
        ++i;
        skip_cfws();
        start = i;
        while (i < v.size() && v[i] != ';' && v[i] != '(' && !blank(v[i])) ++i;
        ct.subtype = std::string(v.substr(start, i - start));
    }
    while (i < v.size()) {
        while (i < v.size() && v[i] != ';') ++i;
        if (i >= v.size()) break;
        ++i;
        skip_cfws();
        start = i;
        while (i < v.size() && v[i] != '=' && v[i] != ';') ++i;
        // A name without an equals sign is dropped; i stays on the semicolon, where the outer loop
        // picks up the next parameter.
        if (i >= v.size() || v[i] == ';') continue;
        std::string attr(text::trim(v.substr(start, i - start)));
        ++i;
        skip_cfws();
        std::string value;
        // Semicolons inside quotes belong to the value, so filename="a;b.txt" gives a;b.txt.
        // Without a closing quote the rest of the input is taken.
        if (i < v.size() && v[i] == '"') {
            ++i;
            while (i < v.size() && v[i] != '"') {
                if (v[i] == '\\' && i + 1 < v.size()) ++i;
                value.push_back(v[i++]);
            }
            if (i < v.size()) ++i;
        } else {
            start = i;
            while (i < v.size() && v[i] != ';') ++i;
            value = std::string(text::trim(v.substr(start, i - start)));
        }
        if (!attr.empty()) ct.params.emplace_back(std::move(attr), std::move(value));
    }
    return ct;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the string; a cut-off or malformed escape such as "%4" or
        // "%zz" is kept as written.
        if (s[i] == '%' && i + 2 < s.size()) {
            const int h = hex_value(s[i + 1]), l = hex_value(s[i + 2]);
            if (h >= 0 && l >= 0) { out.push_back(static_cast<char>(h * 16 + l)); i += 2; continue; }
        }
        out.push_back(s[i]);
    }
    return out;
}

Rfc2231Piece split_rfc2231_value(std::string_view value, bool first) {
    Rfc2231Piece p;
    std::string_view textual = value;
    // Only the first piece carries a charset and language prefix: "utf-8'en'a%20b" gives charset
    // utf-8 and bytes "a b", with the language dropped. Without two quote marks the whole value is
    // text.
    if (first) {
        const std::size_t q1 = value.find('\'');
        const std::size_t q2 = q1 == std::string_view::npos ? q1 : value.find('\'', q1 + 1);
        if (q2 != std::string_view::npos) {
            if (q1 > 0) p.charset = std::string(value.substr(0, q1));
            textual = value.substr(q2 + 1);
        }
    }
    p.bytes = percent_decode(textual);
    return p;
}

std::string decode_rfc2231_value(std::string_view value) {
    Rfc2231Piece p = split_rfc2231_value(value, true);
    return charset_decoder_for_label(p.bytes, p.charset ? std::optional<std::string_view>(*p.charset) : std::nullopt);
}

std::optional<std::string> param_list_value(ParamSpan params, std::string_view name) {
    const std::string* plain = nullptr;
    const std::string* extended = nullptr;
    struct Section { std::uint32_t n; bool encoded; const std::string* value; };
    std::vector<Section> sections;
    for (const auto& [raw_attr, value] : params) {
        const std::string attr = text::ascii_lowercase(text::trim(raw_attr));
        // What follows the name tells the form: nothing for plain, "*" for extended, "*1" or "*1*"
        // for a section. A longer name such as "filenamex" passes this test but is skipped below.
        if (attr.size() < name.size() || attr.compare(0, name.size(), name) != 0) continue;
        const std::string_view rest = std::string_view(attr).substr(name.size());
        if (rest.empty()) { plain = &value; continue; }
        if (rest.front() != '*') continue;
        if (rest.size() == 1) { extended = &value; continue; }
        std::string_view digits = rest.substr(1);
        bool encoded = false;
        if (digits.back() == '*') { encoded = true; digits.remove_suffix(1); }
        if (auto n = section_number(digits)) sections.push_back({*n, encoded, &value});
    }
    if (extended) return decode_rfc2231_value(*extended);
    if (!sections.empty()) {
        // Sections may arrive in any order, and the stable sort keeps repeated numbers as written.
        // Gaps are not checked: sections 0 and 2 are simply joined.
        std::stable_sort(sections.begin(), sections.end(), [](const Section& a, const Section& b) { return a.n < b.n; });
        std::string bytes;
        std::optional<std::string> charset;
        for (std::size_t k = 0; k < sections.size(); ++k) {
            const Section& s = sections[k];
            if (!s.encoded) { bytes += *s.value; continue; }
            Rfc2231Piece p = split_rfc2231_value(*s.value, k == 0);
            if (k == 0) charset = std::move(p.charset);
            bytes += p.bytes;
        }
        // Decoded only after joining, since a character can be split between sections: "%C3" and
        // then "%A9" make one UTF-8 letter.
        return charset_decoder_for_label(bytes, charset ? std::optional<std::string_view>(*charset) : std::nullopt);
    }
    if (plain) return text::collapse_whitespace(decode_encoded_words(*plain));
    return std::nullopt;
}

}  // namespace kavrin_core::decode
