/*
 * Turns raw header bytes into fields, readable text and message ids. A block is first made valid
 * UTF-8 and split into owned name and value strings, which the lookup functions then search.
 * Encoded words stay untouched at that stage; decoding is a separate step that collects the bytes
 * of neighbouring words before converting them. Malformed input is skipped or copied through
 * literally instead of being reported.
 */
#include "decode/header.hpp"

#include "base/text.hpp"
#include "compose/text.hpp"
#include "decode/charset.hpp"
#include "decode/transfer.hpp"

namespace kavrin_core::decode {
namespace {

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool has_whitespace(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size())
        if (text::is_unicode_whitespace(text::next_scalar(s, pos))) return true;
    return false;
}

// Undoes the Q encoding to bytes still in the word's charset: "=C3=A9" gives the two bytes C3 A9.
// An '=' without two hex digits after it is kept as it stands.
std::string decode_q(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '_') { out.push_back(' '); continue; }
        if (c == '=' && i + 2 < in.size()) {
            const int h = hex_value(in[i + 1]), l = hex_value(in[i + 2]);
            if (h >= 0 && l >= 0) { out.push_back(static_cast<char>(h * 16 + l)); i += 2; continue; }
        }
        out.push_back(c);
    }
    return out;
}

struct EncodedWord {
    // A view into the scanned text, so it must be copied before that text goes away.
    std::string_view charset;
    std::string bytes;
    std::size_t end;  // index just past "?="
};

// At s[i] == "=?"; nothing when the text there is not a well-formed encoded word.
std::optional<EncodedWord> try_encoded_word(std::string_view s, std::size_t i) {
    // For "=?utf-8?Q?a=20b?=" at i = 0: the charset starts at 2, q1 is 7, the letter is at 8, the
    // text runs from 10 to 15, and end is 17.
    const std::size_t cs = i + 2;
    const std::size_t q1 = s.find('?', cs);
    if (q1 == std::string_view::npos || q1 == cs) return std::nullopt;
    std::string_view charset = s.substr(cs, q1 - cs);
    if (has_whitespace(charset)) return std::nullopt;
    if (q1 + 2 >= s.size() || s[q1 + 2] != '?') return std::nullopt;
    const char letter = text::ascii_lower(s[q1 + 1]);
    if (letter != 'b' && letter != 'q') return std::nullopt;
    const std::size_t ts = q1 + 3;
    // The search starts after the third '?', so Q text that begins with '=' is not taken for the
    // terminator together with that '?'.
    const std::size_t te = s.find("?=", ts);
    if (te == std::string_view::npos) return std::nullopt;
    const std::string_view encoded = s.substr(ts, te - ts);
    if (has_whitespace(encoded)) return std::nullopt;
    // A language tag may follow the charset, as in "utf-8*en"; it is cut off so that the label can
    // be looked up.
    if (const std::size_t star = charset.find('*'); star != std::string_view::npos) charset = charset.substr(0, star);
    EncodedWord w{charset, letter == 'b' ? decode_base64_lenient(encoded) : decode_q(encoded), te + 2};
    return w;
}

}  // namespace

std::vector<HeaderField> parse_header_fields(std::string_view block) {
    // The fields copy their text out of this local string, so the result does not depend on it or
    // on block.
    const std::string textual = text::lossy_utf8(block);
    std::vector<HeaderField> fields;
    std::string_view rest = textual;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) {
            // Empty lines before the first field are passed over; after one they end the block.
            if (!fields.empty()) break;
            continue;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            if (fields.empty()) continue;
            std::string& v = fields.back().value;
            // A fold becomes a single space whatever indentation it had, so "a" continued by a tab
            // and "b" reads "a b".
            v.push_back(' ');
            v.append(text::trim(line));
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        fields.push_back({std::string(text::trim(line.substr(0, colon))), std::string(text::trim(line.substr(colon + 1)))});
    }
    return fields;
}

// The pointer refers into the vector and is valid until the vector is changed or destroyed.
const HeaderField* first_field(const std::vector<HeaderField>& fields, std::string_view name) noexcept {
    for (const HeaderField& f : fields)
        if (text::iequals_ascii(f.name, name)) return &f;
    return nullptr;
}

const HeaderField* last_field(const std::vector<HeaderField>& fields, std::string_view name) noexcept {
    for (auto it = fields.rbegin(); it != fields.rend(); ++it)
        if (text::iequals_ascii(it->name, name)) return &*it;
    return nullptr;
}

std::string decode_encoded_words(std::string_view s) {
    if (s.find("=?") == std::string_view::npos) return std::string(s);
    std::string out;
    out.reserve(s.size());
    struct Pending { std::string charset; std::string bytes; };
    // Bytes of consecutive words in one charset gather here undecoded, because a character may be
    // split between words: "=?utf-8?Q?=C3?= =?utf-8?Q?=A9?=" must be converted as C3 A9, not as
    // two broken halves.
    std::optional<Pending> pending;
    std::string held;  // white space after a pending word
    auto flush = [&] {
        if (!pending) return;
        out += charset_decoder_for_label(pending->bytes, std::string_view(pending->charset));
        pending.reset();
    };
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '=' && i + 1 < s.size() && s[i + 1] == '?') {
            if (auto w = try_encoded_word(s, i)) {
                // White space between two encoded words is not part of the text, so what was held
                // since the last word is dropped.
                held.clear();
                // A stateful charset (ISO-2022-JP) resets its state per word: joining the bytes would garble it.
                if (pending && text::iequals_ascii(pending->charset, w->charset) && !charset_is_stateful(w->charset)) {
                    pending->bytes += w->bytes;
                } else {
                    flush();
                    pending = Pending{std::string(w->charset), std::move(w->bytes)};
                }
                i = w->end;
                continue;
            }
        }
        // A "=?" that does not form a word also ends up here: its '=' is copied literally and the
        // scan goes on with the next character.
        const std::size_t start = i;
        const char32_t c = text::next_scalar(s, i);
        const std::string_view chunk = s.substr(start, i - start);
        if (text::is_unicode_whitespace(c)) {
            (pending ? held : out).append(chunk);
            continue;
        }
        if (pending) {
            // Ordinary text follows, so the held white space was real; it must go out after the
            // decoded word and before this character.
            flush();
            out += held;
            held.clear();
        }
        out.append(chunk);
    }
    flush();
    out += held;
    return out;
}

std::string decode_header_text(std::string_view raw, std::optional<std::string_view> hint) {
    std::string textual = text::is_valid_utf8(raw)
                              ? std::string(raw)
                              : charset_decoder_for_label(raw, hint ? hint : std::optional<std::string_view>("windows-1252"));
    // Collapsing comes last because the encoded words may themselves decode to white space.
    return text::collapse_whitespace(decode_encoded_words(textual));
}

std::vector<std::string> parse_message_id_list(std::string_view value) {
    std::vector<std::string> ids;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t lt = value.find('<', pos);
        if (lt == std::string_view::npos) break;
        const std::size_t gt = value.find('>', lt + 1);
        if (gt == std::string_view::npos) break;
        // A bracketed piece that yields no id is left out of the list.
        if (auto id = compose::strip_angle_brackets(value.substr(lt + 1, gt - lt - 1))) ids.push_back(std::move(*id));
        pos = gt + 1;
    }
    if (!ids.empty()) return ids;
    // No bracketed id was found, so the value is read as bare ids separated by white space. Here
    // piece marks where the current id starts.
    std::size_t i = 0, piece = 0;
    auto take = [&](std::size_t end) {
        if (end > piece)
            if (auto id = compose::strip_angle_brackets(value.substr(piece, end - piece))) ids.push_back(std::move(*id));
    };
    while (i < value.size()) {
        const std::size_t start = i;
        // next_scalar moves i past the character, so start is where the id ends and i is where the
        // next may begin; runs of white space give empty pieces, which take ignores.
        if (text::is_unicode_whitespace(text::next_scalar(value, i))) {
            take(start);
            piece = i;
        }
    }
    take(value.size());
    return ids;
}

}  // namespace kavrin_core::decode
