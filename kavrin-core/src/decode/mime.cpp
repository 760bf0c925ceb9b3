/*
 * Parses a raw message into a flat list of parts and answers questions about their bytes. A
 * Builder walks the message recursively: each part reads its headers, then splits a multipart body
 * into child parts or parses an embedded message into its own ParsedMessage. Parts refer to
 * children by index, and headers and content are views, so the raw bytes must outlive the result.
 * Once the tree is complete, a second walk picks the parts to show as HTML and as text. The
 * functions at the end decode a part's content on request.
 */
#include "decode/mime.hpp"

#include "base/text.hpp"
#include "decode/charset.hpp"

namespace kavrin_core::decode {
namespace {

struct Block {
    std::vector<RawHeader> headers;
    // Offset in raw just past the empty line.
    std::size_t body_start;
};

// Header lines from `start`; the block ends at the first empty line (or the end of the range).
Block read_headers(std::string_view raw, std::size_t start, std::size_t end) {
    // If no empty line turns up, the body starts at the end of the range and is therefore empty.
    Block b{{}, end};
    std::size_t i = start;
    while (i < end) {
        std::size_t nl = raw.find('\n', i);
        // A newline at or beyond end belongs to what follows the part, so the line is cut at end.
        if (nl == std::string_view::npos || nl >= end) nl = end;
        std::string_view line = raw.substr(i, nl - i);
        const std::size_t next = nl < end ? nl + 1 : end;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) { b.body_start = next; return b; }
        if ((line.front() == ' ' || line.front() == '\t')) {
            if (!b.headers.empty()) {
                // Extend the last value over the continuation line (views stay in the raw bytes).
                RawHeader& h = b.headers.back();
                const char* vbegin = h.value.data();
                // The value grows to cover everything from its first byte to the end of this line,
                // so the line breaks of a folded header are still inside it and readers of the
                // value must cope with them.
                h.value = std::string_view(vbegin, static_cast<std::size_t>(raw.data() + i + line.size() - vbegin));
            }
            i = next;
            continue;
        }
        const std::size_t colon = line.find(':');
        // Lines with no colon, or with nothing before it, are passed over without ending the
        // block.
        if (colon != std::string_view::npos && colon > 0) {
            std::string_view name = text::trim(line.substr(0, colon));
            // Blanks before the colon are trimmed away, but a name with blanks inside, as in "see
            // this: x", is not taken as a field.
            if (!name.empty() && name.find_first_of(" \t") == std::string_view::npos)
                b.headers.push_back({name, line.substr(colon + 1)});
        }
        i = next;
    }
    return b;
}

// When a header is repeated, the last one wins; the type, encoding and disposition of a part are
// all chosen this way.
std::optional<std::string_view> find_last(const std::vector<RawHeader>& hs, std::string_view name) {
    for (auto it = hs.rbegin(); it != hs.rend(); ++it)
        if (text::iequals_ascii(it->name, name)) return it->value;
    return std::nullopt;
}

std::optional<ContentTypeValue> read_content_type(std::optional<std::string_view> raw) {
    if (!raw) return std::nullopt;
    ContentTypeValue v = parse_content_type(*raw);
    // A header that yields neither a type nor parameters counts as absent, so the default type
    // applies to it.
    if (v.type.empty() && v.params.empty()) return std::nullopt;
    return v;
}

TransferEncoding encoding_of(const std::vector<RawHeader>& hs) {
    const auto v = find_last(hs, "Content-Transfer-Encoding");
    // A missing header and values such as 7bit, 8bit or an unknown name all map to Other, which
    // means the content is used undecoded.
    if (!v) return TransferEncoding::Other;
    const std::string e = text::ascii_lowercase(text::trim(*v));
    if (e == "base64") return TransferEncoding::Base64;
    if (e == "quoted-printable") return TransferEncoding::QuotedPrintable;
    return TransferEncoding::Other;
}

// Where the top-level headers begin: leading blank lines and an mbox "From " line are not headers.
std::size_t message_start(std::string_view raw) {
    std::size_t start = 0;
    while (start < raw.size() && (raw[start] == '\r' || raw[start] == '\n')) ++start;
    // The envelope line of an mbox has no header form, so it is stepped over as a whole; if
    // nothing follows it, the start is the end of raw.
    if (raw.substr(start, 5) == "From ") {
        const std::size_t nl = raw.find('\n', start);
        start = nl == std::string_view::npos ? raw.size() : nl + 1;
    }
    return start;
}

// Fills one ParsedMessage. An embedded message gets its own Builder one level deeper, so the
// multipart depth starts again at zero inside it while the message depth keeps counting.
class Builder {
public:
    Builder(ParsedMessage& msg, const MimeLimits& limits, int message_depth)
        : msg_(msg), limits_(limits), message_depth_(message_depth) {}

    // Parses the part whose headers start at `start` and whose content ends at `end`.
    std::size_t part(std::size_t start, std::size_t end, bool digest_child, int multipart_depth,
                     bool headerless = false) {
        const std::string_view raw = msg_.raw;
        // A headerless part has all its bytes as body, even if they look like header lines.
        Block block = headerless ? Block{{}, start} : read_headers(raw, start, end);
        // The slot is taken before any child is parsed, so a parent has a lower index than its
        // children and the root is 0. It is addressed by index because parsing children grows the
        // vector and would leave a reference dangling.
        const std::size_t index = msg_.parts.size();
        msg_.parts.emplace_back();
        {
            MimePart& p = msg_.parts[index];
            p.headers = std::move(block.headers);
            p.header_start = start;
            p.end = end;
            p.content = raw.substr(block.body_start, end - block.body_start);
            p.encoding = encoding_of(p.headers);
        }
        const auto ct = read_content_type(find_last(msg_.parts[index].headers, "Content-Type"));
        // Without a usable Content-Type a part is text/plain, except directly inside
        // multipart/digest, where it is message/rfc822.
        std::string type = ct ? text::ascii_lowercase(ct->type) : (digest_child ? "message" : "text");
        std::string sub = ct ? text::ascii_lowercase(ct->subtype.value_or("")) : (digest_child ? "rfc822" : "plain");
        const auto disposition = read_content_type(find_last(msg_.parts[index].headers, "Content-Disposition"));
        const bool disp_inline = disposition && text::iequals_ascii(disposition->type, "inline");

        if (type == "multipart" && ct) {
            const auto boundary = param_list_value(ct->params, "boundary");
            // A multipart with no boundary, or nested too deep, is not split; it falls through and
            // becomes a binary leaf, which also bounds the recursion.
            if (boundary && !boundary->empty() && multipart_depth < limits_.multipart_depth) {
                msg_.parts[index].kind = BodyKind::Multipart;
                split_multipart(index, *boundary, sub == "digest", multipart_depth + 1);
                return index;
            }
        }
        if (type == "message" && (sub == "rfc822" || sub == "global") && message_depth_ < limits_.message_depth) {
            // This reference can be held across the nested parse because the child builder adds
            // parts to the nested message, not to this vector.
            MimePart& p = msg_.parts[index];
            std::shared_ptr<const std::string> owned;
            std::string_view inner = p.content;
            if (p.encoding != TransferEncoding::Other) {
                // A transfer-encoded message has to be decoded before it can be parsed. The nested
                // message keeps the decoded string in owned, since its raw and all its views point
                // into it; moving the shared pointer does not move the text.
                owned = std::make_shared<const std::string>(decode_transfer_encoding(p.encoding, p.content));
                inner = *owned;
            }
            auto nested = std::make_unique<ParsedMessage>();
            nested->raw = inner;
            nested->owned = std::move(owned);
            Builder child(*nested, limits_, message_depth_ + 1);
            // Content without a single header line is no message: the nested object is discarded
            // and the part becomes a binary leaf.
            if (child.message()) {
                p.kind = BodyKind::Message;
                p.message = std::move(nested);
                return index;
            }
        }
        MimePart& p = msg_.parts[index];
        if (type == "text") {
            p.kind = sub == "html" ? BodyKind::Html : BodyKind::Text;
            // The label is stored as written; part_bytes applies it when the text is asked for.
            if (ct) p.charset = param_list_value(ct->params, "charset");
        } else {
            p.kind = disp_inline ? BodyKind::InlineBinary : BodyKind::Binary;
        }
        return index;
    }

    // The whole raw as one message; false when it holds no header at all.
    bool message() {
        const std::string_view raw = msg_.raw;
        const std::size_t start = message_start(raw);
        // Tested before any part is added, so a refusal leaves the list empty.
        if (read_headers(raw, start, raw.size()).headers.empty()) return false;
        part(start, raw.size(), false, 0);
        // This must wait until the vector has stopped growing, because the walk holds references
        // to parts.
        body_lists();
        return true;
    }

private:
    void split_multipart(std::size_t index, const std::string& boundary, bool digest, int depth) {
        const std::string_view raw = msg_.raw;
        const std::string_view content = msg_.parts[index].content;
        // The content is a view into raw, so the pointer difference gives its offset there; all
        // positions below are offsets in raw.
        const std::size_t base = static_cast<std::size_t>(content.data() - raw.data());
        const std::size_t limit = base + content.size();
        const std::string delim = "--" + boundary;
        // Finds the next delimiter line at or after `from`: returns its start (the CRLF before it
        // belongs to it) and the position after its line, and whether it closes.
        struct Delim { std::size_t line_start, before, after; bool close; };
        auto next_delim = [&](std::size_t from) -> std::optional<Delim> {
            std::size_t pos = from;
            while (pos < limit) {
                std::size_t at;
                // At the very start of the body a delimiter needs no line break before it, as
                // there may be no preamble.
                if (pos == base && base + delim.size() <= limit && raw.compare(pos, delim.size(), delim) == 0) at = pos;
                else {
                    const std::size_t f = raw.find(delim, pos);
                    if (f == std::string_view::npos || f + delim.size() > limit) return std::nullopt;
                    // Elsewhere the delimiter must begin a line; a match in the middle of one is
                    // skipped.
                    if (f == base || raw[f - 1] != '\n') { pos = f + 1; continue; }
                    at = f;
                }
                std::size_t k = at + delim.size();
                bool close = false;
                if (k + 2 <= limit && raw.compare(k, 2, "--") == 0) { close = true; k += 2; }
                std::size_t eol = k;
                while (eol < limit && (raw[eol] == ' ' || raw[eol] == '\t')) ++eol;
                // Nothing but blanks may follow on the line, so with boundary "ab" the line
                // "--abc" is not a delimiter.
                if (eol < limit && raw[eol] != '\r' && raw[eol] != '\n') { pos = at + 1; continue; }
                std::size_t before = at;
                // In "--b", CRLF, "X", CRLF, "--b--" the second delimiter starts at 8, but before
                // steps back over the line break to 6. The first has after = 5, so the part is the
                // single byte from 5 to 6.
                if (before > base && raw[before - 1] == '\n') {
                    --before;
                    if (before > base && raw[before - 1] == '\r') --before;
                }
                const std::size_t nl = raw.find('\n', eol);
                // A delimiter on the last line, with no newline inside the range, leaves nothing
                // after it.
                const std::size_t after = (nl == std::string_view::npos || nl >= limit) ? limit : nl + 1;
                return Delim{at, before, after, close};
            }
            return std::nullopt;
        };
        // Whatever precedes the first delimiter is preamble and belongs to no part.
        auto d = next_delim(base);
        std::vector<std::size_t> children;
        // The closing delimiter ends the loop, so text after it is ignored.
        while (d && !d->close) {
            const std::size_t start = d->after;
            auto n = next_delim(start);
            // Two delimiter lines in a row share one line break, which puts before ahead of start;
            // the maximum turns that into an empty part instead of a negative length. If no
            // further delimiter exists, the last part runs to the end of the body.
            const std::size_t end = n ? std::max(start, n->before) : limit;
            // Indices are collected locally because part may reallocate the list, and the parent's
            // entry with it.
            children.push_back(part(start, end, digest, depth));
            d = n;
            if (!n) break;
        }
        // Without any delimiter the server reads the whole body as one part without headers (id 1);
        // so do we, or the ids would part company.
        if (children.empty() && !d) children.push_back(part(base, limit, digest, depth, true));
        msg_.parts[index].children = std::move(children);
    }

    // Expects a lower-case type, as mime_of returns it.
    static bool inline_media(std::string_view mime) {
        return mime.starts_with("image/") || mime.starts_with("audio/") || mime.starts_with("video/");
    }

    std::string mime_of(const MimePart& p) const {
        // A declared type is used even when it has no subtype, giving just "text" for example; the
        // defaults below apply to parts that declare none.
        if (auto ct = p.content_type()) {
            std::string t = text::ascii_lowercase(ct->type);
            if (ct->subtype) {
                t.push_back('/');
                t.append(text::ascii_lowercase(*ct->subtype));
            }
            return t;
        }
        switch (p.kind) {
            case BodyKind::Html: return "text/html";
            case BodyKind::Message: return "message/rfc822";
            case BodyKind::Text: return "text/plain";
            default: return "application/octet-stream";
        }
    }

    // A name in either header counts; structure uses it to tell a later text part meant as a file
    // from one meant to be read.
    bool has_name(const MimePart& p) const {
        if (auto d = p.content_disposition(); d && param_list_value(d->params, "filename")) return true;
        if (auto ct = p.content_type(); ct && param_list_value(ct->params, "name")) return true;
        return false;
    }

    // The body lists of a JMAP-style reading: the parts a reader shows, in order, for each rendition.
    void structure(const std::vector<std::size_t>& parts, std::string_view multipart_type, bool in_alternative,
                   std::vector<std::size_t>* html, std::vector<std::size_t>* textb) {
        // The lengths on entry let the end of this call see what this level and those below it
        // have added.
        const std::ptrdiff_t text_len = textb ? static_cast<std::ptrdiff_t>(textb->size()) : -1;
        const std::ptrdiff_t html_len = html ? static_cast<std::ptrdiff_t>(html->size()) : -1;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const std::size_t idx = parts[i];
            const MimePart& p = msg_.parts[idx];
            const std::string mime = mime_of(p);
            const auto disp = p.content_disposition();
            const bool is_attachment = disp && text::iequals_ascii(disp->type, "attachment");
            if (p.kind == BodyKind::Multipart) {
                // With no slash in the type, find gives npos and adding 1 wraps to 0, so the whole
                // string is used.
                const std::string sub = mime.substr(mime.find('/') + 1);
                // Once inside an alternative, deeper levels stay marked, so their text and HTML
                // remain separate renditions.
                structure(p.children, sub, in_alternative || sub == "alternative", html, textb);
                continue;
            }
            const bool body_type = ((mime == "text/plain" || mime == "text/html") &&
                                    (p.kind == BodyKind::Text || p.kind == BodyKind::Html)) ||
                                   inline_media(mime);
            // The first part is shown if its type allows. Later ones are shown outside
            // multipart/related when they are media or have no name: related with HTML and a logo
            // shows just the HTML, while mixed with a text and a photo shows both.
            const bool shown = !is_attachment && body_type &&
                               (i == 0 || (multipart_type != "related" && (inline_media(mime) || !has_name(p))));
            if (!shown) continue;
            // Direct children of an alternative are versions of the same content, so each goes to
            // the list of its own kind and media goes to neither.
            if (multipart_type == "alternative") {
                if (p.kind == BodyKind::Text && mime == "text/plain" && textb) textb->push_back(idx);
                else if (p.kind == BodyKind::Html && html) html->push_back(idx);
                continue;
            }
            std::vector<std::size_t>* h = html;
            std::vector<std::size_t>* t = textb;
            // In a group nested within an alternative, text is kept out of the HTML list and HTML
            // out of the text list. Outside any alternative a part joins both lists, since both
            // readings need it.
            if (in_alternative) {
                if (p.kind == BodyKind::Text) h = nullptr;
                if (p.kind == BodyKind::Html) t = nullptr;
            }
            if (t) t->push_back(idx);
            if (h) h->push_back(idx);
        }
        if (multipart_type == "alternative" && textb && html) {
            // If the alternative gave just one rendition, the other list borrows it: with HTML
            // part 2 alone, the text list gets 2 as well. At most one of the two copies runs,
            // because the first changes the length that the second tests.
            if (text_len == static_cast<std::ptrdiff_t>(textb->size()) && html_len != static_cast<std::ptrdiff_t>(html->size()))
                for (std::size_t k = static_cast<std::size_t>(html_len); k < html->size(); ++k) textb->push_back((*html)[k]);
            if (html_len == static_cast<std::ptrdiff_t>(html->size()) && text_len != static_cast<std::ptrdiff_t>(textb->size()))
                for (std::size_t k = static_cast<std::size_t>(text_len); k < textb->size(); ++k) html->push_back((*textb)[k]);
        }
    }

    void body_lists() {
        if (msg_.parts.empty()) return;
        // The root container is not listed itself. A single-part message is treated as the first
        // child of a mixed one, so a name does not keep it from being shown.
        if (msg_.parts[0].kind == BodyKind::Multipart) {
            const std::string mime = mime_of(msg_.parts[0]);
            const std::string sub = mime.substr(mime.find('/') + 1);
            structure(msg_.parts[0].children, sub, sub == "alternative", &msg_.html_body, &msg_.text_body);
        } else {
            structure({0}, "mixed", false, &msg_.html_body, &msg_.text_body);
        }
    }

    ParsedMessage& msg_;
    // Held by reference and shared with child builders, so the limits must live as long as the
    // outermost builder.
    const MimeLimits& limits_;
    int message_depth_;
};

}  // namespace

std::optional<std::string_view> MimePart::header(std::string_view name) const { return find_last(headers, name); }
std::optional<ContentTypeValue> MimePart::content_type() const { return read_content_type(header("Content-Type")); }
std::optional<ContentTypeValue> MimePart::content_disposition() const {
    return read_content_type(header("Content-Disposition"));
}

// Gives null when raw holds no header field. The bytes are not copied, so the caller must keep
// them unchanged for as long as the result is used.
std::unique_ptr<ParsedMessage> parse_mime_message(std::string_view raw, const MimeLimits& limits) {
    auto msg = std::make_unique<ParsedMessage>();
    msg->raw = raw;
    Builder b(*msg, limits, 0);
    if (!b.message()) return nullptr;
    return msg;
}

// Reads the same header block as a full parse but builds no parts; the views returned point into
// raw.
std::optional<std::vector<RawHeader>> parse_top_level_headers(std::string_view raw) {
    Block block = read_headers(raw, message_start(raw), raw.size());
    if (block.headers.empty()) return std::nullopt;
    return std::move(block.headers);
}

// For text, the transfer encoding is undone first and the charset conversion follows, since the
// charset describes the decoded bytes. A multipart has no content of its own and gives an empty
// string.
std::string part_bytes(const MimePart& p) {
    switch (p.kind) {
        case BodyKind::Text:
        case BodyKind::Html: {
            const auto charset = p.charset ? std::optional<std::string_view>(*p.charset) : std::nullopt;
            // without a transfer encoding the decoder reads the part in place, and its text is the only copy
            if (p.encoding == TransferEncoding::Other) return charset_decoder_for_label(p.content, charset);
            return charset_decoder_for_label(decode_transfer_encoding(p.encoding, p.content), charset);
        }
        case BodyKind::Binary:
        case BodyKind::InlineBinary: return decode_transfer_encoding(p.encoding, p.content);
        case BodyKind::Message: {
            const ParsedMessage& m = *p.message;
            if (m.parts.empty() || m.parts[0].header_start > m.parts[0].end || m.parts[0].end > m.raw.size()) return {};
            // An embedded message is returned from its first header line on, without blank lines
            // or an mbox line before it. If it was transfer-encoded, this is the decoded form,
            // because raw then views the decoded copy.
            return std::string(m.raw.substr(m.parts[0].header_start, m.parts[0].end - m.parts[0].header_start));
        }
        case BodyKind::Multipart: break;
    }
    return {};
}

// Gives a view when the text can be used without a copy: no transfer encoding, a label that reads
// as UTF-8, and bytes that really are valid UTF-8. Otherwise it gives nothing and part_bytes has
// to produce the text. The view lives as long as the message's raw bytes.
std::optional<std::string_view> part_text_as_it_stands(const MimePart& p) {
    if (p.kind != BodyKind::Text && p.kind != BodyKind::Html) return std::nullopt;
    if (p.encoding != TransferEncoding::Other) return std::nullopt;
    if (!label_reads_as_utf8(p.charset ? std::optional<std::string_view>(*p.charset) : std::nullopt)) return std::nullopt;
    if (!text::is_valid_utf8(p.content)) return std::nullopt;
    return p.content;
}

// For text this stops before the charset conversion, so the bytes are still in the charset of the
// sender; other kinds are the same as in part_bytes.
std::string part_transfer_bytes(const MimePart& p) {
    if (p.kind == BodyKind::Text || p.kind == BodyKind::Html) return decode_transfer_encoding(p.encoding, p.content);
    return part_bytes(p);
}

// Avoids decoding where the size can be worked out: base64 is measured, and unencoded binary and
// embedded messages are plain lengths.
std::size_t part_size(const MimePart& p) {
    switch (p.kind) {
        case BodyKind::Binary:
        case BodyKind::InlineBinary:
            if (p.encoding == TransferEncoding::Base64) return base64_lenient_decoded_size(p.content);
            if (p.encoding == TransferEncoding::Other) return p.content.size();
            break;
        case BodyKind::Message: {
            const ParsedMessage& m = *p.message;
            if (m.parts.empty() || m.parts[0].header_start > m.parts[0].end || m.parts[0].end > m.raw.size()) return 0;
            return m.parts[0].end - m.parts[0].header_start;
        }
        case BodyKind::Multipart: return 0;
        default: break;
    }
    // Text and quoted-printable data are decoded in full just to be measured, so for text the size
    // is that after charset conversion and may differ from the bytes in the message.
    return part_bytes(p).size();
}

}  // namespace kavrin_core::decode
