#pragma once
// The outgoing MIME writer: header fields folded at 78 and never past 998 bytes a line, RFC 2047
// encoded words for non-ASCII or unfoldable text, parts in 7bit where they can be and in
// quoted-printable or base64 otherwise, boundaries that occur in no part. Pure code over buffers.
//
//   HeaderBlock h;
//   h.unstructured("Subject", subject);                 // CR, LF and NUL become spaces
//   KC_TRY_VOID(h.addresses("To", {{"Ann", "ann@x"}}));  // an address with a line break is refused
//   h.message_ids("References", {"a@x", "b@y"});          // ids that may not go into a header are left out
//   MimePart body = MimePart::text("text/plain", "hello");
//   Result<std::string> bytes = write_message(h, std::move(body));   // MIME-Version added
//
// A message is 8-bit only where its header carries raw UTF-8 (addresses, a quoted file name) or a
// verbatim part holds it; text bodies that are not plain ASCII are encoded.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "compose/text.hpp"

namespace kavrin_core::compose {

inline constexpr std::size_t kMaxLineLength = 998;   // RFC 5322 2.1.1, without the CRLF
inline constexpr std::size_t kFoldLineLength = 78;

struct MimeParam {
    std::string name;
    // A token as it is, otherwise a quoted string; in RFC 2231 pieces when no line could hold it.
    std::string value;
};

struct MimePart {
    enum class Body {
        Text,      // UTF-8 text: line ends made CRLF; 7bit when it can be, else quoted-printable or base64
        Binary,    // base64
        Verbatim,  // as it is, CRLF line ends expected: 7bit, or 8bit when it holds non-ASCII bytes
    };

    std::string media_type;  // type/subtype
    std::vector<MimeParam> params;
    std::optional<std::string> disposition;  // "inline", "attachment"
    std::vector<MimeParam> disposition_params;
    std::optional<std::string> content_id;  // without angle brackets
    Body body_kind = Body::Text;
    std::string body;
    std::vector<MimePart> children;  // a multipart when not empty

    // text/* with charset=utf-8.
    static MimePart text(std::string media_type, std::string body);
    static MimePart multipart(std::string subtype, std::vector<MimePart> children, std::vector<MimeParam> params = {});
};

// The header fields of a message in the order they are added.
class HeaderBlock {
public:
    // Free text: CR, LF and NUL become spaces; non-ASCII, "=?" or words too long to fold go into encoded words.
    void unstructured(std::string_view name, std::string_view text);
    // name-addr or addr-spec, separated by commas. Refused when an email holds CR, LF or NUL, or when
    // an address cannot be folded into lines of 998 bytes.
    Status addresses(std::string_view name, const std::vector<OutgoingAddress>& list);
    // "<id>" each, separated by spaces; ids that may not go into a header (is_header_message_id, or
    // too long for a line) are left out, and nothing is written when none is left.
    void message_ids(std::string_view name, const std::vector<std::string>& ids);
    // A value the caller made safe (ASCII, no line breaks), folded at its spaces.
    Status structured(std::string_view name, std::string_view value);

    const std::string& bytes() const noexcept { return out_; }

private:
    std::string out_;
};

// The header fields, MIME-Version, the root part's fields and the body.
// Errors: Parse "cannot build message: {}".
Result<std::string> write_message(const HeaderBlock& headers, const MimePart& root);

// Pieces, for tests and the receipt builder.
// RFC 2047 "B" words of UTF-8 text, each at most 75 characters, split only between scalar values.
std::vector<std::string> encoded_words(std::string_view utf8);
// The quoted-printable body of CRLF text (lines at most 76 characters, soft breaks "=\r\n").
std::string quoted_printable(std::string_view crlf_text);
// base64 in lines of 76 characters, each ended by CRLF.
void base64_lines_append(std::string& out, std::string_view bytes);
// Every CR, LF and CR LF made CR LF.
std::string crlf_lines(std::string_view text);

}  // namespace kavrin_core::compose
