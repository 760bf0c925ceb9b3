/*
 * Turns a mail body, as HTML or plain text, into a short single line of readable text.
 * preview_from_section is the way in: it undoes the transfer encoding, then the charset, and hands
 * the UTF-8 result to one of two cleaners. The HTML cleaner drops tags, comments and non-visible
 * elements, decodes references in the text between them, and passes its output through the plain
 * cleaner. Invisible characters, white space and the length limit are therefore handled in one
 * place for both kinds.
 */
#include "decode/preview.hpp"

#include <array>

#include "base/text.hpp"
#include "decode/charset.hpp"

namespace kavrin_core::decode {
namespace {

// Counted in code points, so the UTF-8 result can be longer than this in bytes.
constexpr std::size_t kPreviewChars = 180;

// U+200B to U+200F includes the joiners and direction marks that kNamed can produce, so "&zwnj;"
// is decoded first and then vanishes here.
bool removed_from_preview(char32_t c) {
    return c == 0x00AD || c == 0x034F || (c >= 0x200B && c <= 0x200F) || c == 0xFEFF || c == 0xFFFD;
}

struct Named { std::string_view name; char32_t c; };
// Names match exactly, case included. "nbsp" gives a plain space.
constexpr std::array<Named, 27> kNamed = {{
    {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", ' '}, {"shy", 0xAD},
    {"zwj", 0x200D}, {"zwnj", 0x200C}, {"lrm", 0x200E}, {"rlm", 0x200F}, {"copy", 0xA9}, {"reg", 0xAE},
    {"trade", 0x2122}, {"bull", 0x2022}, {"middot", 0xB7}, {"hellip", 0x2026}, {"mdash", 0x2014},
    {"ndash", 0x2013}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C}, {"rdquo", 0x201D},
    {"laquo", 0xAB}, {"raquo", 0xBB}, {"euro", 0x20AC}, {"pound", 0xA3},
}};

// Takes "65" or "x41", both giving U+0041. An empty number, a foreign digit, a surrogate or a
// value above U+10FFFF gives nullopt, and the caller then keeps the text as written.
std::optional<char32_t> numeric_reference(std::string_view name) {
    // name starts after "#"
    int base = 10;
    if (!name.empty() && (name.front() == 'x' || name.front() == 'X')) { base = 16; name.remove_prefix(1); }
    if (!name.empty() && name.front() == '+') name.remove_prefix(1);
    if (name.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : name) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        // Stopping inside the loop keeps v from wrapping round to a valid code point on a long run
        // of digits.
        if (v > 0xFFFFFFFFu) return std::nullopt;
    }
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
    return static_cast<char32_t>(v);
}

// White space here is Unicode's, so a name may also end at U+00A0 or U+3000.
bool name_ends(std::string_view lower, std::size_t at) {
    if (at >= lower.size()) return true;
    const char c = lower[at];
    if (c == '/' || c == '>') return true;
    // next_scalar moves the position it is given; at is a copy, so the caller's index stays put.
    return text::is_unicode_whitespace(text::next_scalar(lower, at));
}

// Tags that separate words. Others, such as "b" or "span", leave no gap: "a<b>b</b>" becomes "ab".
bool is_space_tag(std::string_view n) {
    static constexpr std::string_view kTags[] = {"p", "br", "tr", "td", "th", "li", "ul", "ol", "h1", "h2", "h3", "h4",
                                                 "h5", "h6", "hr", "div", "table", "header", "footer", "center",
                                                 "section", "article", "blockquote"};
    for (auto t : kTags)
        if (n == t) return true;
    return false;
}

}  // namespace

void decode_html_entities(std::string& out, std::string_view in) {
    std::size_t i = 0;
    while (i < in.size()) {
        const std::size_t amp = in.find('&', i);
        if (amp == std::string_view::npos) { out.append(in.substr(i)); return; }
        out.append(in.substr(i, amp - i));
        i = amp + 1;
        const std::size_t semi = in.find(';', i);
        // A name has 1 to 10 characters. Otherwise the "&" is plain text and the scan resumes
        // right after it, so a later reference is still found: "a & b &lt; c" gives "a & b < c".
        if (semi == std::string_view::npos || semi == i || semi - i > 10) { out.push_back('&'); continue; }
        const std::string_view name = in.substr(i, semi - i);
        std::optional<char32_t> c;
        if (name.front() == '#') c = numeric_reference(name.substr(1));
        else
            for (const Named& n : kNamed)
                if (n.name == name) { c = n.c; break; }
        if (!c) { out.push_back('&'); continue; }
        text::append_utf8(out, *c);
        // The scan moves past the decoded reference, so nothing is decoded twice: "&amp;lt;" gives
        // "&lt;".
        i = semi + 1;
    }
}

// Removal, white-space collapsing and the cut in one walk that ends with the preview's last
// character: a body of many megabytes costs what its first lines cost.
std::string clean_preview_text(std::string_view s) {
    std::string out;
    std::size_t chars = 0;
    bool pending_space = false;
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t start = pos;
        const char32_t c = text::next_scalar(s, pos);
        if (removed_from_preview(c)) continue;
        if (text::is_unicode_whitespace(c)) {
            // A space is noted here and written only once a visible character follows, so leading
            // and trailing white space never reach the output.
            pending_space = !out.empty();
            continue;
        }
        // one more character than the preview holds: cut (a space before the cut goes too)
        if (chars + (pending_space ? 1 : 0) >= kPreviewChars) return std::string(text::trim_end(out));
        if (pending_space) {
            out.push_back(' ');
            ++chars;
            pending_space = false;
        }
        out.append(s.substr(start, pos - start));
        ++chars;
    }
    return out;
}

std::string html_to_preview_text(std::string_view html) {
    // Tags are matched in the lowered copy and text is taken from html. The same offsets serve
    // both, which holds because ASCII lowering keeps the length.
    const std::string lower = text::ascii_lowercase(html);
    std::string out;
    out.reserve(html.size() / 2);
    std::size_t p = 0;
    while (p < html.size()) {
        const std::size_t lt = html.find('<', p);
        if (lt == std::string_view::npos) { decode_html_entities(out, html.substr(p)); break; }
        decode_html_entities(out, html.substr(p, lt - p));
        if (lower.compare(lt, 4, "<!--") == 0) {
            // Searching from the "<" itself lets the short form "<!-->" close at once. With no end
            // in sight, the rest of the input counts as comment and is dropped.
            const std::size_t end = lower.find("-->", lt);
            if (end == std::string::npos) break;
            p = end + 3;
            continue;
        }
        bool dropped = false, cut = false;
        for (std::string_view el : {"style", "script", "head", "title", "xml"}) {
            // The name must end here, or "<header>" would be taken for "<head>" and its text lost.
            if (lower.compare(lt + 1, el.size(), el) != 0 || !name_ends(lower, lt + 1 + el.size())) continue;
            dropped = true;
            const std::size_t close = lower.find("</" + std::string(el), lt);
            // The input may be just the start of a body, so a style sheet can lack its closing
            // tag. What follows is then dropped, not shown as text.
            if (close == std::string::npos) { cut = true; break; }
            const std::size_t gt = lower.find('>', close);
            p = gt == std::string::npos ? html.size() : gt + 1;
            break;
        }
        if (cut) break;
        if (dropped) continue;
        const std::size_t gt = lower.find('>', lt + 1);
        if (gt == std::string::npos) break;
        std::size_t n = lt + 1;
        while (n < gt && lower[n] == '/') ++n;
        std::size_t e = n;
        while (e < gt && lower[e] != '/' && !name_ends(lower, e)) ++e;
        // Closing tags count as well, since leading slashes were skipped. Runs of these spaces are
        // collapsed by clean_preview_text at the end.
        if (is_space_tag(std::string_view(lower).substr(n, e - n))) out.push_back(' ');
        p = gt + 1;
    }
    return clean_preview_text(out);
}

std::string preview_from_section(std::string_view bytes, std::optional<std::string_view> charset, bool is_html,
                                 TransferEncoding encoding) {
    // The charset applies to the decoded bytes, so the transfer encoding has to go first. The loop
    // below then strips U+FFFD (EF BF BD) from the end, where a character cut by the fetch limit
    // would show up.
    std::string textual = charset_decoder_for_label(decode_transfer_encoding(encoding, bytes), charset);
    while (textual.size() >= 3 && textual.compare(textual.size() - 3, 3, "\xEF\xBF\xBD") == 0) textual.resize(textual.size() - 3);
    return is_html ? html_to_preview_text(textual) : clean_preview_text(textual);
}

}  // namespace kavrin_core::decode
