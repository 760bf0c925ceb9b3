/*
 * Numbers the leaf parts of a parsed message, describes a part as an attachment record and
 * extracts one by its number. Extraction parses the raw message, walks the numbered list until the
 * id matches, decodes that part and builds its record. Numbers come only from the order and
 * nesting of the parts, so an id listed earlier finds the same part when the same bytes are parsed
 * again.
 */
#include "decode/parts.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "decode/filename.hpp"
#include "decode/header.hpp"

namespace kavrin_core::decode {
namespace {

// Multiparts use up a number but are not listed: a multipart holding an alternative of two texts
// and then a PDF gives 1.1, 1.2 and 2. An attached message is a single entry and is not entered.
void number_children(const ParsedMessage& m, const MimePart& parent, const std::string& prefix,
                     std::vector<PartIdEntry>& out) {
    std::size_t n = 0;
    for (std::size_t child : parent.children) {
        // Counted before the range check, so a skipped child does not shift the numbers after it.
        ++n;
        if (child >= m.parts.size()) continue;
        const std::string id = prefix.empty() ? std::to_string(n) : fmt::format("{}.{}", prefix, n);
        const MimePart& p = m.parts[child];
        if (p.kind == BodyKind::Multipart) number_children(m, p, id, out);
        else out.push_back({child, id});
    }
}

// A name given twice in plain form counts once, as first written; RFC 2231 forms still win.
std::optional<std::string> first_param_value(const ParamList& params, std::string_view name) {
    ParamList kept;
    bool plain_seen = false;
    for (const auto& p : params) {
        if (text::ascii_lowercase(text::trim(p.first)) == name) {
            // param_list_value would take the last plain form, so later ones are dropped first:
            // filename=a.txt; filename=b.txt gives a.txt.
            if (plain_seen) continue;
            plain_seen = true;
        }
        kept.push_back(p);
    }
    return param_list_value(kept, name);
}

std::optional<std::string> usable_name(std::optional<std::string> raw) {
    if (!raw) return std::nullopt;
    std::string s = sanitize_file_name(*raw);
    // An empty result or a lone underscore counts as no name, which lets the caller pick another.
    if (s.empty() || s == "_") return std::nullopt;
    return s;
}

}  // namespace

std::vector<PartIdEntry> list_part_ids(const ParsedMessage& m) {
    std::vector<PartIdEntry> out;
    if (m.parts.empty()) return out;
    if (m.parts[0].kind != BodyKind::Multipart) {
        out.push_back({0, "1"});
        return out;
    }
    number_children(m, m.parts[0], "", out);
    return out;
}

std::string part_mime_type(const MimePart& p) {
    if (auto ct = p.content_type()) {
        std::string t = ct->type;
        // A type without a slash is returned alone, as in "text"; the body kind decides only when
        // the header gives nothing.
        if (ct->subtype) {
            t.push_back('/');
            t.append(*ct->subtype);
        }
        return text::ascii_lowercase(t);
    }
    switch (p.kind) {
        case BodyKind::Text: return "text/plain";
        case BodyKind::Html: return "text/html";
        case BodyKind::Message: return "message/rfc822";
        default: return "application/octet-stream";
    }
}

std::string strip_content_id(std::string_view s) {
    s = text::trim(s);
    while (!s.empty() && s.front() == '<') s.remove_prefix(1);
    while (!s.empty() && s.back() == '>') s.remove_suffix(1);
    // Trimmed again for blanks inside the brackets: "< a@b >" becomes a@b.
    return std::string(text::trim(s));
}

std::optional<std::string> part_content_id(const MimePart& p) {
    const auto raw = p.header("Content-ID");
    if (!raw) return std::nullopt;
    std::string id = strip_content_id(text::collapse_whitespace(*raw));
    if (id.empty()) return std::nullopt;
    return id;
}

std::string default_attachment_name(std::string_view mime) {
    struct Row { std::string_view type, ext; };
    static constexpr Row kRows[] = {
        {"text/csv", "csv"}, {"text/html", "html"}, {"text/plain", "txt"}, {"text/calendar", "ics"},
        {"application/pdf", "pdf"}, {"application/zip", "zip"}, {"application/pkcs7-mime", "p7m"},
        {"application/x-pkcs7-mime", "p7m"}, {"image/png", "png"}, {"image/jpg", "jpg"}, {"image/jpeg", "jpg"},
        {"image/gif", "gif"}, {"image/webp", "webp"}, {"message/rfc822", "eml"},
    };
    std::string_view ext = "bin";
    // The comparison is exact, so the type must already be lower case. An unlisted type gives
    // attachment.bin.
    for (const Row& r : kRows)
        if (r.type == mime) { ext = r.ext; break; }
    if (ext == "p7m") return "smime.p7m";
    return fmt::format("attachment.{}", ext);
}

namespace {

// known_size: the length of the part's bytes when the caller has them already, so that a large
// part is not decoded a second time only to be measured.
Attachment make_attachment(const MimePart& p, std::string_view part_id, std::optional<std::size_t> known_size) {
    Attachment a;
    a.id = std::string(part_id);
    a.mime_type = part_mime_type(p);
    a.content_id = part_content_id(p);
    const auto disposition = p.content_disposition();
    std::optional<std::string> disposition_type;
    if (disposition) disposition_type = text::ascii_lowercase(disposition->type);

    std::optional<std::string> name;
    // Set even when the filename proves unusable, so the Content-Type name is tried only when the
    // disposition has no filename at all.
    bool had_filename = false;
    if (disposition) {
        if (auto v = first_param_value(disposition->params, "filename")) {
            had_filename = true;
            name = usable_name(std::move(v));
        }
    }
    if (!had_filename) {
        if (auto ct = p.content_type()) name = usable_name(first_param_value(ct->params, "name"));
    }
    if (!name && p.kind == BodyKind::Message && p.message && !p.message->parts.empty()) {
        if (auto subject = p.message->parts[0].header("Subject")) {
            const std::string s = sanitize_file_name(decode_header_text(*subject, std::nullopt));
            // The subject is shortened before the extension is added, so the .eml ending is kept.
            if (!s.empty()) name = truncate_chars(s, 80) + ".eml";
        }
    }
    a.filename = name ? std::move(*name) : default_attachment_name(a.mime_type);
    const std::size_t size = known_size ? *known_size : part_size(p);
    // Clamped because a plain cast would wrap: 4294967296 would become 0.
    a.size = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
    // Only images can be inline: those marked inline, or those with a Content-ID and no
    // disposition. An image marked as an attachment is not inline even with a Content-ID.
    a.is_inline = a.mime_type.starts_with("image/") &&
                  ((!disposition_type && a.content_id) || (disposition_type && *disposition_type == "inline"));
    return a;
}

}  // namespace

Attachment attachment_from_part(const MimePart& p, std::string_view part_id) {
    return make_attachment(p, part_id, std::nullopt);
}

namespace {

Result<PartContent> extract_part(std::string_view raw, std::string_view part_id, bool as_sent) {
    const auto msg = parse_mime_message(raw);
    if (!msg) return CoreError::parse("message could not be parsed");
    for (const PartIdEntry& e : list_part_ids(*msg)) {
        // Ids are compared as text, so "01" does not match "1". A nested multipart's own number
        // ends in not found, since it is never listed.
        if (e.id != part_id) continue;
        const MimePart& p = msg->parts[e.index];
        std::string bytes = as_sent ? part_transfer_bytes(p) : part_bytes(p);
        // The size is that of the bytes returned, so for text it can differ between the two
        // extraction modes.
        Attachment a = make_attachment(p, e.id, bytes.size());
        return PartContent{std::move(a), std::move(bytes)};
    }
    return CoreError::not_found(fmt::format("part {} not found", part_id));
}

}  // namespace

Result<PartContent> extract_message_part(std::string_view raw, std::string_view part_id) {
    return extract_part(raw, part_id, false);
}

Result<PartContent> extract_message_part_bytes(std::string_view raw, std::string_view part_id) {
    return extract_part(raw, part_id, true);
}

}  // namespace kavrin_core::decode
