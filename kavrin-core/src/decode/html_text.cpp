/*
 * Renders HTML as plain text in one forward scan, without building a tree. The main loop finds
 * each '<', hands the text before it to put_text, and then skips a comment, a whole hidden element
 * or a single tag. White space is not written when seen but remembered in a flag, which lives
 * across tags, so "a <b> b" yields one space. Unfinished markup does not fail: it is either
 * dropped to the end or shown as text.
 */
#include "decode/html_text.hpp"

#include <array>
#include <optional>

#include "base/text.hpp"

namespace kavrin_core::decode {
namespace {

struct Named { std::string_view name; char32_t c; };
constexpr std::array<Named, 40> kNamed = {{
    {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}, {"shy", 0xAD},
    {"zwj", 0x200D}, {"zwnj", 0x200C}, {"lrm", 0x200E}, {"rlm", 0x200F}, {"copy", 0xA9}, {"reg", 0xAE},
    {"trade", 0x2122}, {"bull", 0x2022}, {"middot", 0xB7}, {"hellip", 0x2026}, {"mdash", 0x2014},
    {"ndash", 0x2013}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C}, {"rdquo", 0x201D},
    {"laquo", 0xAB}, {"raquo", 0xBB}, {"euro", 0x20AC}, {"pound", 0xA3}, {"yen", 0xA5}, {"cent", 0xA2},
    {"sect", 0xA7}, {"deg", 0xB0}, {"plusmn", 0xB1}, {"times", 0xD7}, {"divide", 0xF7}, {"para", 0xB6},
    {"iexcl", 0xA1}, {"iquest", 0xBF}, {"eacute", 0xE9}, {"agrave", 0xE0}, {"ccedil", 0xE7},
}};

// Takes what stands between '&' and ';', so "#x41" and "#65" both give 'A'. Names match
// case-sensitively, and an unknown one gives nothing, which makes the caller copy the reference
// literally.
std::optional<char32_t> reference(std::string_view name) {
    if (!name.empty() && name.front() == '#') {
        name.remove_prefix(1);
        int base = 10;
        if (!name.empty() && (name.front() == 'x' || name.front() == 'X')) { base = 16; name.remove_prefix(1); }
        if (name.empty()) return std::nullopt;
        std::uint64_t v = 0;
        for (char c : name) {
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else return std::nullopt;
            v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
            if (v > 0x10FFFF) v = 0x110000;  // saturate: invalid either way
        }
        // Zero, surrogates and values beyond Unicode cannot be written as text, so the replacement
        // character stands in for them.
        if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0xFFFD;
        return static_cast<char32_t>(v);
    }
    for (const Named& n : kNamed)
        if (n.name == name) return n.c;
    return std::nullopt;
}

}  // namespace

std::string html_to_text(std::string_view html) {
    // No lower-cased copy: bodies may be tens of megabytes of inline data.
    std::string out;
    out.reserve(html.size() / 2);
    bool space = false;  // a white-space run is pending
    auto put_text = [&](std::string_view run) {
        std::size_t i = 0;
        while (i < run.size()) {
            const std::size_t start = i;
            char32_t c = text::next_scalar(run, i);
            std::string_view chunk = run.substr(start, i - start);
            std::string decoded;
            if (c == '&') {
                const std::size_t semi = run.find(';', i);
                // A reference may have at most 32 bytes between '&' and ';'; with a later
                // semicolon the '&' is ordinary text.
                if (semi != std::string_view::npos && semi - i <= 32) {
                    if (auto r = reference(run.substr(i, semi - i))) {
                        c = *r;
                        text::append_utf8(decoded, c);
                        chunk = decoded;
                        i = semi + 1;
                    }
                }
            }
            // White space that came from a reference is exempt, so "&nbsp;" is written out and
            // does not fold into a run.
            if (decoded.empty() && text::is_unicode_whitespace(c)) { space = true; continue; }
            // The pending space is written just before the next visible character, and dropped at
            // the start of the output or of a line.
            if (space && !out.empty() && out.back() != '\n') out.push_back(' ');
            space = false;
            out.append(chunk);
        }
    };
    auto line_break = [&] {
        out.push_back('\n');
        // Forgetting the pending space keeps blanks before a break from trailing on the line.
        space = false;
    };
    std::size_t p = 0;
    while (p < html.size()) {
        const std::size_t lt = html.find('<', p);
        if (lt == std::string_view::npos) { put_text(html.substr(p)); break; }
        put_text(html.substr(p, lt - p));
        if (html.compare(lt, 4, "<!--") == 0) {
            const std::size_t end = html.find("-->", lt + 4);
            // An unclosed comment hides everything up to the end of the input.
            p = end == std::string::npos ? html.size() : end + 3;
            continue;
        }
        const std::size_t gt = html.find('>', lt + 1);
        // A '<' with no '>' anywhere after it cannot be a tag, so the remainder is shown as text.
        if (gt == std::string_view::npos) { put_text(html.substr(lt)); break; }
        std::size_t n = lt + 1;
        const bool closing = n < gt && html[n] == '/';
        if (closing) ++n;
        std::size_t e = n;
        auto name_char = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
        while (e < gt && name_char(html[e])) ++e;
        // The name ends at the first character that is no letter or digit, so attributes and a
        // closing slash play no part; for a doctype it is empty and the tag simply vanishes.
        const std::string name = text::ascii_lowercase(html.substr(n, e - n));
        p = gt + 1;
        if (!closing && (name == "head" || name == "style" || name == "script" || name == "template")) {
            // The content is skipped by searching for the end tag, because a '<' inside a script
            // or style would otherwise be read as markup. Without an end tag the rest of the input
            // is dropped.
            const std::size_t close = text::ifind_ascii(html, "</" + name, p);
            if (close == std::string_view::npos) { p = html.size(); continue; }
            const std::size_t cgt = html.find('>', close);
            p = cgt == std::string_view::npos ? html.size() : cgt + 1;
            continue;
        }
        if (name == "br" || (closing && name == "p")) line_break();
    }
    return out;
}

}  // namespace kavrin_core::decode
