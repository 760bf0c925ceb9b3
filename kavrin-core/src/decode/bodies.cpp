/*
 * Builds what is shown of a parsed message: one html, one text, and the list of parts that neither
 * of them used. build_bodies joins the html pieces, swaps cid: references for data: URLs, then
 * gathers the text, which can fall back on the finished html. On the way it notes part indexes in
 * two sets, consumed for parts shown as a body and inlined for embedded ones; the attachment list
 * comes last because it is drawn from what those sets leave over. One Embedder serves both ways of
 * embedding, so they draw on one budget.
 */
#include "decode/bodies.hpp"

#include <cstring>
#include <unordered_set>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "decode/html_text.hpp"
#include "decode/params.hpp"
#include "decode/parts.hpp"

namespace kavrin_core::decode {
namespace {

// Data URLs for embedded parts, written straight into the output: no copy of a URL is kept,
// since each reference embeds its own and a large image would otherwise be held twice.
class Embedder {
public:
    // Holds a reference to the message, so it must not outlive it. The budget counts part bytes
    // before base64, which makes the written URLs about a third larger.
    Embedder(const ParsedMessage& m, std::size_t budget) : m_(m), budget_(budget) {}

    // Counts one reference against the budget; the length of its data URL, or nothing once spent.
    std::optional<std::size_t> claim(std::size_t index) {
        // Once one reference does not fit, all later ones are refused, even small ones. With a
        // budget of 10, parts of 6, 5 and 1 bytes give a single URL: the 5 exceeds the 4 left and
        // closes the budget.
        if (exhausted_) return std::nullopt;
        const MimePart& p = m_.parts[index];
        const std::size_t size = part_size(p);
        // used_ stays at or below budget_, so this subtraction cannot wrap, whereas used_ + size
        // could for a huge size.
        if (size > budget_ - used_) {
            exhausted_ = true;
            return std::nullopt;
        }
        used_ += size;
        // Has to agree with what write() appends, as the callers reserve by it. Four bytes of
        // image/png come to 13 + 9 + (4 + 2) / 3 * 4 = 30.
        return std::strlen("data:;base64,") + part_mime_type(p).size() + (size + 2) / 3 * 4;
    }
    void write(std::string& out, std::size_t index) const {
        const MimePart& p = m_.parts[index];
        out.append("data:").append(part_mime_type(p)).append(";base64,");
        base64_encode_append(out, part_bytes(p));
    }

private:
    const ParsedMessage& m_;
    std::size_t budget_;
    std::size_t used_ = 0;
    bool exhausted_ = false;
};

// A reference ends at an attribute's quote, the closing parenthesis of a CSS url(), an angle
// bracket or white space.
bool token_end(char32_t c) {
    return text::is_unicode_whitespace(c) || c == '"' || c == '\'' || c == ')' || c == '<' || c == '>';
}

// Takes the document whole, so that one without references to parts comes back as it is, not copied.
std::string replace_cid_references(std::string document, const ParsedMessage& m, Embedder& embed,
                                   std::unordered_set<std::size_t>& inlined) {
    // A view into document, so document must not be changed or moved while html is still being
    // read.
    const std::string_view html = document;
    // Content ids of every part, computed once.
    std::vector<std::optional<std::string>> ids(m.parts.size());
    bool any = false;
    for (std::size_t i = 0; i < m.parts.size(); ++i) {
        ids[i] = part_content_id(m.parts[i]);
        any = any || ids[i].has_value();
    }
    if (!any || text::ifind_ascii(html, "cid:") == std::string_view::npos) return document;
    // First the replacements and the exact output size, so that the output is allocated once.
    struct Replacement { std::size_t at, end, part; };
    std::vector<Replacement> reps;
    std::size_t total = html.size();
    std::size_t search = 0;
    for (;;) {
        const std::size_t at = text::ifind_ascii(html, "cid:", search);
        if (at == std::string_view::npos) break;
        std::size_t end = at + 4;
        while (end < html.size()) {
            std::size_t next = end;
            if (token_end(text::next_scalar(html, next))) break;
            end = next;
        }
        // Set before the skips below, so that a rejected reference is not found again and the loop
        // comes to an end.
        search = end;
        const std::string token = strip_content_id(text::lossy_utf8(percent_decode(html.substr(at + 4, end - at - 4))));
        if (token.empty()) continue;
        std::optional<std::size_t> match;
        // With duplicate content ids the first part in order wins.
        for (std::size_t i = 0; i < m.parts.size(); ++i)
            if (ids[i] && text::iequals_ascii(*ids[i], token)) { match = i; break; }
        if (!match) continue;
        const BodyKind kind = m.parts[*match].kind;
        // A reference to a nested message or a multipart stays as written and costs no budget.
        if (kind == BodyKind::Message || kind == BodyKind::Multipart) continue;
        const auto len = embed.claim(*match);
        if (!len) continue;
        reps.push_back({at, end, *match});
        // A 100-byte document whose 8-byte "cid:logo" gives way to a 30-byte URL comes to 122.
        total = total - (end - at) + *len;
        inlined.insert(*match);
    }
    if (reps.empty()) return document;
    std::string out;
    out.reserve(total);
    std::size_t copied = 0;
    for (const Replacement& r : reps) {
        out.append(html.substr(copied, r.at - copied));
        embed.write(out, r.part);
        copied = r.end;
    }
    out.append(html.substr(copied));
    return out;
}

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Elements whose content the HTML tokenizer reads as text up to their own end tag.
bool raw_text_element(std::string_view name) {
    for (std::string_view raw : {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes",
                                 "noscript", "plaintext"})
        if (text::iequals_ascii(name, raw)) return true;
    return false;
}

// The end of a tag starting at `at` (one past its '>'), or npos when the text ends inside it.
std::size_t tag_end(std::string_view html, std::size_t at) {
    std::size_t i = at + 1;
    while (i < html.size()) {
        const char c = html[i];
        if (c == '>') return i + 1;
        // A ">" inside a quoted value does not end the tag, and a quote opens a value only after
        // "=" and optional white space.
        if (c == '=') {
            ++i;
            while (i < html.size() && html_space(html[i])) ++i;
            if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                const std::size_t close = html.find(html[i], i + 1);
                if (close == std::string_view::npos) return std::string_view::npos;
                i = close + 1;
            }
            // Goes round without another step, since the character reached may already be the
            // closing ">".
            continue;
        }
        ++i;
    }
    return std::string_view::npos;
}

}  // namespace

// Walks the markup one construct at a time, with i just past the last finished one. A construct
// without its end is where the cut falls, at its own "<". The result is a view into html, so the
// caller's bytes must outlive it.
std::string_view closed_html(std::string_view html) {
    std::size_t i = 0;
    for (;;) {
        const std::size_t lt = html.find('<', i);
        if (lt == std::string_view::npos || lt + 1 >= html.size()) return html;
        const std::string_view rest = html.substr(lt);
        if (rest.starts_with("<!--")) {
            const std::size_t end = html.find("-->", lt + 4);
            if (end == std::string_view::npos) return html.substr(0, lt);
            i = end + 3;
        } else if (rest[1] == '!' || rest[1] == '?') {
            const std::size_t end = html.find('>', lt + 2);
            if (end == std::string_view::npos) return html.substr(0, lt);
            i = end + 1;
        } else if (ascii_alpha(rest[1]) || (rest[1] == '/' && rest.size() > 2 && ascii_alpha(rest[2]))) {
            const std::size_t end = tag_end(html, lt);
            if (end == std::string_view::npos) return html.substr(0, lt);
            i = end;
            // An end tag opens no raw text, so the walk goes on right behind it.
            if (rest[1] == '/') continue;
            std::size_t name_end = lt + 1;
            while (name_end < end && ascii_alpha(html[name_end])) ++name_end;
            const std::string_view name = html.substr(lt + 1, name_end - lt - 1);
            if (!raw_text_element(name)) continue;
            const std::size_t close = text::ifind_ascii(html, std::string("</") + std::string(name), end);
            // A raw-text element that is never closed is dropped from its start tag on; plaintext
            // has no end tag in HTML, so it is treated as unclosed in every case.
            if (close == std::string_view::npos || text::iequals_ascii(name, "plaintext")) return html.substr(0, lt);
            // Resumes at the end tag, not past it, so that the next round checks whether that tag
            // is itself complete.
            i = close;
        } else {
            // A "<" before anything else, as in "a < b", is plain text.
            i = lt + 1;
        }
    }
}

namespace {

bool is_signature(std::string_view mime) {
    return mime == "application/pgp-signature" || mime == "application/pkcs7-signature" ||
           mime == "application/x-pkcs7-signature";
}

}  // namespace

// CR is dropped and LF makes the break, so CRLF gives one break and a lone CR none. Quotes are not
// escaped, so the result suits element content, not an attribute value.
std::string text_to_html(std::string_view s) {
    std::string out = "<html><body>";
    out.reserve(s.size() + 32);
    for (char c : s) {
        switch (c) {
            case '\r': break;
            case '\n': out += "<br/>"; break;
            case '<': out += "&lt;"; break;
            // Without this a text holding "&lt;" would show as "<".
            case '&': out += "&amp;"; break;
            default: out.push_back(c);
        }
    }
    out += "</body></html>";
    return out;
}

MessageBodies build_bodies(const ParsedMessage& m, std::size_t max_embedded_bytes, bool text_as_it_stands) {
    MessageBodies r;
    std::unordered_set<std::size_t> consumed, inlined;

    bool has_html = false;
    for (std::size_t i : m.html_body)
        if (i < m.parts.size() && m.parts[i].kind == BodyKind::Html) has_html = true;
    // Without an Html part r.html stays unset, even when html_body lists text or images.
    if (has_html) {
        // The embedder's cache of data URLs lives only while the html is built.
        Embedder embed(m, max_embedded_bytes);
        std::string html;
        for (std::size_t i : m.html_body) {
            if (i >= m.parts.size()) continue;
            const MimePart& p = m.parts[i];
            if (p.kind == BodyKind::Html) {
                // Each part ends where it began, outside any tag, so that no part reads into the next one.
                std::string bytes = part_bytes(p);
                if (m.html_body.size() > 1) html += closed_html(bytes);
                else if (html.empty()) html = std::move(bytes);
                else html += bytes;
                consumed.insert(i);
            } else if (p.kind == BodyKind::Text) {
                html += text_to_html(part_bytes(p));
                consumed.insert(i);
            } else if ((p.kind == BodyKind::Binary || p.kind == BodyKind::InlineBinary) &&
                       part_mime_type(p).starts_with("image/")) {
                // An image refused here stays out of inlined, and so is left for the attachment
                // list.
                const auto len = embed.claim(i);
                if (!len) continue;
                // The 12 is the ten characters written before the URL plus the two after it.
                html.reserve(html.size() + *len + 12);
                html += "<img src=\"";
                embed.write(html, i);
                html += "\">";
                inlined.insert(i);
            }
        }
        r.html = replace_cid_references(std::move(html), m, embed, inlined);
    }

    std::string textual;
    std::vector<std::size_t> texts;
    for (std::size_t i : m.text_body)
        if (i < m.parts.size() && m.parts[i].kind == BodyKind::Text) texts.push_back(i);
    if (text_as_it_stands && texts.size() == 1) {
        // An absent or empty view falls through to the copying path below.
        if (auto view = part_text_as_it_stands(m.parts[texts[0]]); view && !view->empty()) {
            r.text_as_it_stands = view;
            consumed.insert(texts[0]);
            // Emptied so that the loop below does not also copy this text.
            texts.clear();
        }
    }
    for (std::size_t i : texts) {
        // Tests the text gathered so far, not the position, so an empty first part leaves no
        // leading line break: "", "a" and "b" give "a" and "b" on two lines.
        if (textual.empty()) {
            textual = part_bytes(m.parts[i]);
        } else {
            textual.push_back('\n');
            textual += part_bytes(m.parts[i]);
        }
        consumed.insert(i);
    }
    if (!textual.empty()) {
        r.text = std::move(textual);
    } else if (r.html && !r.text_as_it_stands) {
        // Reads the html after embedding and joining, so the fallback covers each piece that went
        // into it. A blank result leaves r.text unset.
        std::string converted = html_to_text(*r.html);
        if (!text::trim(converted).empty()) r.text = std::move(converted);
    }

    for (const PartIdEntry& e : list_part_ids(m)) {
        if (consumed.count(e.index) || inlined.count(e.index)) continue;
        // A multipart only holds other parts and has no content of its own to offer.
        if (e.index >= m.parts.size() || m.parts[e.index].kind == BodyKind::Multipart) continue;
        const MimePart& p = m.parts[e.index];
        if (is_signature(part_mime_type(p))) continue;
        r.attachments.push_back(attachment_from_part(p, e.id));
    }
    return r;
}

}  // namespace kavrin_core::decode
