/*
 * Builds the bytes of a mail message from header fields and a tree of parts. Each header value is
 * cut into segments that begin with white space where the line may break, and append_folded joins
 * them into lines within the length limits. write_message puts the finished header block first and
 * then walks the tree with write_part, which settles a part's transfer encoding before it writes
 * the part's own header. Text that does not fit its plain form is encoded, while structured values
 * and verbatim bodies are refused with an error instead.
 */
#include "compose/mime_writer.hpp"

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "compose/ids.hpp"

namespace kavrin_core::compose {

namespace {

constexpr std::string_view kCrlf = "\r\n";

CoreError build_error(std::string_view why) { return CoreError::parse(fmt::format("cannot build message: {}", why)); }

bool is_wsp(char c) { return c == ' ' || c == '\t'; }

// Appends "Name: " and the segments, folding before a segment (each one after the first starts with
// white space) when the line would pass 78 characters. False when a line must pass 998.
bool append_folded(std::string& out, std::string_view name, const std::vector<std::string>& segments) {
    // When this returns false, out already holds the start of the field. The HeaderBlock methods
    // that can go on afterwards note the size beforehand and cut back to it.
    out.append(name);
    out.push_back(':');
    std::size_t line = name.size() + 1;
    bool first = true;
    for (const std::string& s : segments) {
        if (s.empty()) continue;
        if (first) {
            if (!is_wsp(s.front())) {
                out.push_back(' ');
                ++line;
            }
            first = false;
        } else if (line + s.size() > kFoldLineLength && is_wsp(s.front()) &&
                   s.find_first_not_of(" \t") != std::string::npos) {
            // The break goes in front of the segment's own white space, which marks the new line
            // as a continuation. A segment of white space alone is not folded, as it would leave a
            // line that looks empty.
            out.append(kCrlf);
            line = 0;
        }
        // Tested after the fold, so it fails for a segment too long for a line of its own. The
        // first segment is never folded and must fit beside the field name.
        if (line + s.size() > kMaxLineLength) return false;
        out.append(s);
        line += s.size();
    }
    out.append(kCrlf);
    return true;
}

// Segments of a text folded at its white space: a run of white space stays with the word after it.
std::vector<std::string> split_at_whitespace(std::string_view v) {
    std::vector<std::string> out;
    std::size_t start = 0, i = 0;
    while (i < v.size() && is_wsp(v[i])) ++i;  // leading white space belongs to the first segment
    while (i < v.size()) {
        // A cut falls where a word ends, so " a  b c" gives " a", "  b" and " c". White space at
        // the end becomes a segment of its own, and the segments joined give back the input.
        if (is_wsp(v[i]) && i > start && !is_wsp(v[i - 1])) {
            out.emplace_back(v.substr(start, i - start));
            start = i;
        }
        ++i;
    }
    if (start < v.size()) out.emplace_back(v.substr(start));
    return out;
}

bool printable_ascii(std::string_view s) {
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c >= 0x7F) return false;
    }
    return true;
}

// Length of the longest stretch without a blank, which folding cannot shorten.
std::size_t longest_word(std::string_view s) {
    std::size_t best = 0, run = 0;
    for (char c : s) {
        run = is_wsp(c) ? 0 : run + 1;
        best = std::max(best, run);
    }
    return best;
}

// Gives each word after the first a leading space, which is both the place to fold and the white
// space required between encoded words.
std::vector<std::string> spaced(std::vector<std::string> words) {
    for (std::size_t i = 1; i < words.size(); ++i) words[i].insert(words[i].begin(), ' ');
    return words;
}

// The characters of an RFC 5322 atom. The dot is not among them, so a name such as "J. Doe" is
// written as a quoted string.
bool atext(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(ch) != std::string_view::npos;
}

std::string quote_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// The display name as phrase segments: atoms, one quoted string, or encoded words.
std::vector<std::string> phrase_segments(std::string_view raw) {
    const std::string name = header_text(raw);
    // A literal "=?" could be read as the start of an encoded word, so such names are encoded as
    // well. So are long ones, since a quoted string is a single segment and cannot be folded.
    if (printable_ascii(name) && name.find("=?") == std::string::npos && name.size() <= 900) {
        bool atoms = true;
        for (char c : name) atoms = atoms && (atext(c) || c == ' ');
        // Ann Lee becomes the atoms "Ann" and " Lee"; a name with a comma is quoted. An empty or
        // blank name is quoted too, since it holds no atom.
        if (atoms && name.find_first_not_of(' ') != std::string::npos) return split_at_whitespace(name);
        return {quote_string(name)};
    }
    return spaced(encoded_words(name));
}

// An RFC 2045 token: no blanks, control characters, non-ASCII bytes or separators. An empty value
// is not a token and is therefore written as "".
bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F) return false;
        if (std::string_view("()<>@,;:\\\"/[]?=").find(ch) != std::string_view::npos) return false;
    }
    return true;
}

void percent_encode_append(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The percent sign, the apostrophe and the asterisk are encoded too, because they have a
    // meaning of their own in RFC 2231 values.
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
        out.push_back(static_cast<char>(c));
        return;
    }
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
}

// "; name=value" segments of one parameter: a token, a quoted string, or RFC 2231 pieces when the
// quoted form would not fit a line.
void param_segments(std::vector<std::string>& out, const MimeParam& p) {
    const std::string value = header_text(p.value);
    std::string one = p.name + "=" + (is_token(value) ? value : quote_string(value));
    if (one.size() + 2 <= kMaxLineLength - 4) {
        // The semicolon ends the segment before, so a fold leaves it on the earlier line:
        // "attachment;" and then " filename=a.txt". This needs at least one segment in out, which
        // append_field supplies with the head of the value.
        out.back().push_back(';');
        out.push_back(" " + one);
        return;
    }
    std::string piece;
    std::size_t n = 0;
    auto flush = [&] {
        out.back().push_back(';');
        // Pieces are numbered from 0 and only the first names the character set, as in
        // name*0*=utf-8''... and name*1*=...
        out.push_back(fmt::format(" {}*{}*={}{}", p.name, n, n == 0 ? "utf-8''" : "", piece));
        piece.clear();
        ++n;
    };
    // Pieces end between scalar values, so each one decodes on its own as well.
    std::size_t pos = 0;
    while (pos < value.size()) {
        const std::size_t start = pos;
        text::next_scalar(value, pos);
        std::string enc;
        for (std::size_t i = start; i < pos; ++i) percent_encode_append(enc, static_cast<unsigned char>(value[i]));
        // A scalar value of four bytes takes up to 12 characters once encoded, so it moves to the
        // next piece as a whole when it would pass 60.
        if (!piece.empty() && piece.size() + enc.size() > 60) flush();
        piece += enc;
    }
    if (!piece.empty() || n == 0) flush();
}

Status append_field(std::string& out, std::string_view name, std::string_view value_head,
                    const std::vector<MimeParam>& params) {
    std::vector<std::string> segments{std::string(value_head)};
    for (const auto& p : params) param_segments(segments, p);
    if (!append_folded(out, name, segments)) return build_error(fmt::format("the {} field does not fit a line", name));
    return {};
}

enum class Cte { SevenBit, EightBit, QuotedPrintable, Base64 };

std::string_view cte_name(Cte c) {
    switch (c) {
        case Cte::SevenBit: return "7bit";
        case Cte::EightBit: return "8bit";
        case Cte::QuotedPrintable: return "quoted-printable";
        case Cte::Base64: return "base64";
    }
    return "7bit";
}

// Tells whether the bytes can go out unencoded. Only CRLF ends a line; a lone CR or LF, a NUL or a
// line over the limit makes it false. The last line counts even without a line break.
bool seven_bit_lines(std::string_view crlf, bool allow_8bit) {
    std::size_t line = 0;
    for (std::size_t i = 0; i < crlf.size(); ++i) {
        const auto c = static_cast<unsigned char>(crlf[i]);
        if (c == '\r' && i + 1 < crlf.size() && crlf[i + 1] == '\n') {
            line = 0;
            ++i;
            continue;
        }
        if (c == 0 || c == '\r' || c == '\n' || (c >= 0x80 && !allow_8bit)) return false;
        if (++line > kMaxLineLength) return false;
    }
    return true;
}

// A text part's content as it is written and its encoding.
struct Encoded {
    Cte cte;
    std::string text;  // empty for base64 of a body written straight from the part
};

// White space is listed as literal here, although quoted_printable still encodes it at the end of
// a line.
bool qp_literal(unsigned char c) { return (c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t'; }

Cte text_encoding(std::string_view crlf) {
    if (seven_bit_lines(crlf, false)) return Cte::SevenBit;
    std::size_t qp = 0;
    for (char ch : crlf) qp += qp_literal(static_cast<unsigned char>(ch)) || ch == '\r' || ch == '\n' ? 1 : 3;
    const std::size_t b64 = (crlf.size() + 2) / 3 * 4;
    // Compares the two sizes with their line breaks: three characters for each soft break, two for
    // each base64 line. For 300 bytes of which 30 need escaping it is 374 against 410, so
    // quoted-printable; with 60 it is 437 against 410, so base64. A tie goes to quoted-printable.
    return qp * 76 / 73 <= b64 * 78 / 76 ? Cte::QuotedPrintable : Cte::Base64;
}

// "=_" cannot occur in base64 or quoted-printable output, so only bodies written unencoded can
// clash with a boundary. The equals sign also makes param_segments put the value in quotes.
std::string random_boundary() { return "=_" + random_uuid_hex(); }

// Gathers views of the leaf bodies that may be written unencoded. Binary is left out because it is
// written as base64. The views point into the tree, which must stay unchanged while they are in
// use.
void collect_verbatim(const MimePart& part, std::vector<std::string_view>& out) {
    for (const auto& c : part.children) collect_verbatim(c, out);
    if (part.children.empty() && part.body_kind != MimePart::Body::Binary) out.push_back(part.body);
}

std::string boundary_for(const MimePart& part) {
    std::vector<std::string_view> bodies;
    collect_verbatim(part, bodies);
    // Searching the bodies before their line ends are converted is enough, since a boundary holds
    // no line break.
    while (true) {
        std::string b = random_boundary();
        bool clash = false;
        for (auto body : bodies) clash = clash || body.find(b) != std::string_view::npos;
        if (!clash) return b;
    }
}

void end_with_crlf(std::string& out) {
    if (out.size() < 2 || out.compare(out.size() - 2, 2, kCrlf) != 0) out.append(kCrlf);
}

Status write_part(std::string& out, const MimePart& part) {
    // A part with children is a container, and its own body, disposition and content id are not
    // written.
    if (!part.children.empty()) {
        const std::string boundary = boundary_for(part);
        std::vector<MimeParam> params = part.params;
        // Added to a copy, since the part is const. The boundary is chosen here and should not be
        // among the caller's parameters.
        params.push_back({"boundary", boundary});
        KC_TRY_VOID(append_field(out, "Content-Type", part.media_type, params));
        out.append(kCrlf);
        for (const auto& child : part.children) {
            out.append("--").append(boundary).append(kCrlf);
            KC_TRY_VOID(write_part(out, child));
            out.append(kCrlf);  // belongs to the delimiter: a part's own last line break survives
        }
        out.append("--").append(boundary).append("--").append(kCrlf);
        return {};
    }

    // Binary parts keep this value; the other two kinds set their own below.
    Cte cte = Cte::Base64;
    std::string text;
    switch (part.body_kind) {
        case MimePart::Body::Text:
            // Line ends are converted first, so that the encoding is chosen for the bytes that are
            // really written.
            text = crlf_lines(part.body);
            cte = text_encoding(text);
            if (cte == Cte::QuotedPrintable) text = quoted_printable(text);
            break;
        case MimePart::Body::Verbatim:
            // A verbatim body is never re-encoded, so a lone CR or LF, a NUL or an overlong line
            // can only be refused.
            if (!seven_bit_lines(part.body, true)) return build_error("a part has lines that are too long");
            cte = seven_bit_lines(part.body, false) ? Cte::SevenBit : Cte::EightBit;
            break;
        case MimePart::Body::Binary: break;
    }
    KC_TRY_VOID(append_field(out, "Content-Type", part.media_type, part.params));
    out.append("Content-Transfer-Encoding: ").append(cte_name(cte)).append(kCrlf);
    if (part.disposition) KC_TRY_VOID(append_field(out, "Content-Disposition", *part.disposition, part.disposition_params));
    if (part.content_id) {
        // A line break in the id would end the field early and start another one.
        if (has_line_break(*part.content_id)) return build_error("a content id holds a line break");
        if (!append_folded(out, "Content-ID", {"<" + *part.content_id + ">"}))
            return build_error("a content id does not fit a line");
    }
    out.append(kCrlf);
    switch (cte) {
        case Cte::Base64:
            if (part.body_kind == MimePart::Body::Binary) base64_lines_append(out, part.body);
            else base64_lines_append(out, text);
            break;
        case Cte::QuotedPrintable:
        // Text was converted into the local copy, while a verbatim body left that copy empty and
        // is written from the part.
        case Cte::SevenBit: out.append(part.body_kind == MimePart::Body::Text ? text : part.body); break;
        case Cte::EightBit: out.append(part.body); break;
    }
    return {};
}

std::size_t size_estimate(const MimePart& p) {
    // base64 in lines of 76: 4/3 of the bytes and a CRLF for every 57 of them.
    std::size_t n = 512 + p.body.size() * 4 / 3 + p.body.size() / 28;
    for (const auto& c : p.children) n += size_estimate(c);
    return n;
}

}  // namespace

MimePart MimePart::text(std::string media_type, std::string body) {
    MimePart p;
    p.media_type = std::move(media_type);
    // Only declares the character set; the body is stored as given and not checked.
    p.params.push_back({"charset", "utf-8"});
    p.body_kind = Body::Text;
    p.body = std::move(body);
    return p;
}

MimePart MimePart::multipart(std::string subtype, std::vector<MimePart> children, std::vector<MimeParam> params) {
    MimePart p;
    p.media_type = "multipart/" + subtype;
    p.params = std::move(params);
    p.children = std::move(children);
    return p;
}

void HeaderBlock::unstructured(std::string_view name, std::string_view raw) {
    const std::string text = header_text(raw);
    // The 2 stands for the colon and the space after the name. A word too long for a line cannot
    // be folded, so the whole text is encoded instead.
    const bool plain = printable_ascii(text) && text.find("=?") == std::string::npos &&
                       longest_word(text) + name.size() + 2 <= kMaxLineLength;
    // The size before the attempt, so that a plain form that fails halfway can be removed before
    // the encoded one is written.
    const std::size_t mark = out_.size();
    if (plain && append_folded(out_, name, split_at_whitespace(text))) return;
    out_.resize(mark);
    // Encoded words are at most 75 characters: these lines always fit.
    append_folded(out_, name, spaced(encoded_words(text)));
}

Status HeaderBlock::addresses(std::string_view name, const std::vector<OutgoingAddress>& list) {
    std::vector<std::string> segments;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& a = list[i];
        if (has_line_break(a.email)) {
            std::string shown;
            // Control characters are spelled out so that the error text stays on one line.
            for (char c : a.email) {
                if (c == '\r') shown += "\\r";
                else if (c == '\n') shown += "\\n";
                else if (c == '\0') shown += "\\0";
                else shown.push_back(c);
            }
            return build_error(fmt::format("the address \"{}\" holds a line break", shown));
        }
        std::vector<std::string> one;
        if (a.name) {
            one = phrase_segments(*a.name);
            one.push_back("<" + a.email + ">");
        } else {
            one.push_back(a.email);
        }
        // The comma joins the last segment of its address, so a fold never puts it at the start of
        // a line.
        if (i + 1 < list.size()) one.back().push_back(',');
        for (auto& s : one) {
            // Separates the segments and allows a fold before each one. Those from phrase_segments
            // after the first already start with a space and are left alone.
            if (!segments.empty() && !is_wsp(s.front())) s.insert(s.begin(), ' ');
            segments.push_back(std::move(s));
        }
    }
    const std::size_t mark = out_.size();
    if (!append_folded(out_, name, segments)) {
        out_.resize(mark);
        return build_error(fmt::format("an address of the {} field does not fit a line", name));
    }
    return {};
}

void HeaderBlock::message_ids(std::string_view name, const std::vector<std::string>& ids) {
    std::vector<std::string> segments;
    for (const auto& id : ids) {
        // An unusable id is passed over instead of failing the message. The 3 counts the angle
        // brackets and the space, so each id left fits a line even beside the field name, and the
        // call below cannot run out of room.
        if (!is_header_message_id(id) || id.size() + 3 > kMaxLineLength - name.size() - 2) continue;
        segments.push_back((segments.empty() ? "<" : " <") + id + ">");
    }
    // No field is written when no id is left, as an empty one would not be valid.
    if (!segments.empty()) append_folded(out_, name, segments);
}

Status HeaderBlock::structured(std::string_view name, std::string_view value) {
    if (has_line_break(value)) return build_error(fmt::format("the {} field holds a line break", name));
    const std::size_t mark = out_.size();
    if (!append_folded(out_, name, split_at_whitespace(value))) {
        out_.resize(mark);
        return build_error(fmt::format("the {} field does not fit a line", name));
    }
    return {};
}

Result<std::string> write_message(const HeaderBlock& headers, const MimePart& root) {
    std::string out;
    // Only a hint that saves reallocations; the text may grow past it.
    out.reserve(headers.bytes().size() + size_estimate(root));
    out.append(headers.bytes());
    out.append("MIME-Version: 1.0\r\n");
    KC_TRY_VOID(write_part(out, root));
    end_with_crlf(out);
    return out;
}

std::vector<std::string> encoded_words(std::string_view s) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    auto flush = [&](std::size_t start, std::size_t end) {
        std::string w = "=?UTF-8?B?";
        base64_encode_append(w, s.substr(start, end - start));
        w += "?=";
        out.push_back(std::move(w));
    };
    std::size_t start = 0;
    while (pos < s.size()) {
        std::size_t next = pos;
        text::next_scalar(s, next);
        // 45 bytes become 60 characters of base64, and with the 12 of the frame a word has 72. The
        // cut falls before the scalar value that would pass 45, so no character is split between
        // two words.
        if (next - start > 45) {
            flush(start, pos);
            start = pos;
        }
        pos = next;
    }
    // Empty input still gives one word with nothing in it, so callers always have a segment to
    // write.
    if (pos > start || out.empty()) flush(start, pos);
    return out;
}

std::string quoted_printable(std::string_view in) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(in.size() + in.size() / 2);
    std::size_t line = 0;
    auto emit = [&](std::string_view piece) {
        // 75 leaves room for the "=" of the soft break within 76 characters. An escape arrives as
        // one piece of three and is never split.
        if (line + piece.size() > 75) {
            out.append("=\r\n");
            line = 0;
        }
        out.append(piece);
        line += piece.size();
    };
    std::size_t i = 0;
    while (i < in.size()) {
        // Only CRLF is kept as a line break; a lone CR or LF falls through and is written as =0D
        // or =0A.
        if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') {
            out.append(kCrlf);
            line = 0;
            i += 2;
            continue;
        }
        const auto c = static_cast<unsigned char>(in[i]);
        const bool at_line_end = i + 1 == in.size() || (in[i + 1] == '\r' && i + 2 < in.size() && in[i + 2] == '\n');
        // White space before a line break would be lost in transport: encode it there.
        if (qp_literal(c) && !((c == ' ' || c == '\t') && at_line_end)) {
            const char one[1] = {static_cast<char>(c)};
            emit(std::string_view(one, 1));
        } else {
            const char three[3] = {'=', kHex[c >> 4], kHex[c & 15]};
            emit(std::string_view(three, 3));
        }
        ++i;
    }
    return out;
}

void base64_lines_append(std::string& out, std::string_view bytes) {
    // 57 input bytes make one line of 76 characters.
    for (std::size_t i = 0; i < bytes.size(); i += 57) {
        base64_encode_append(out, bytes.substr(i, 57));
        out.append(kCrlf);
    }
}

std::string crlf_lines(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 32);
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out.append(kCrlf);
            // Takes the LF of a CRLF pair along with its CR, so the pair gives one line break and
            // not two. A missing break at the end of the text is not added.
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else if (s[i] == '\n') {
            out.append(kCrlf);
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

}  // namespace kavrin_core::compose
