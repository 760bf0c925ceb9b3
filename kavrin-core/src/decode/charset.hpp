#pragma once
// Bytes to text by a charset label as a message names it. The label table is the web's
// (WHATWG Encoding Standard); a few more names come from our own allow-list. Never fails.

#include <optional>
#include <string>
#include <string_view>

namespace kavrin_core::decode {

enum class Encoding : unsigned char {
    Utf8, Ibm866, Iso8859_2, Iso8859_3, Iso8859_4, Iso8859_5, Iso8859_6, Iso8859_7, Iso8859_8, Iso8859_8I,
    Iso8859_10, Iso8859_13, Iso8859_14, Iso8859_15, Iso8859_16, Koi8R, Koi8U, Macintosh, Windows874,
    Windows1250, Windows1251, Windows1252, Windows1253, Windows1254, Windows1255, Windows1256, Windows1257,
    Windows1258, XMacCyrillic, Gbk, Gb18030, Big5, EucJp, Iso2022Jp, ShiftJis, EucKr, Replacement, Utf16Be,
    Utf16Le, XUserDefined,
};

// The web's get-an-encoding: ASCII white space trimmed, ASCII case folded. Nothing for an unknown label.
std::optional<Encoding> encoding_for_label(std::string_view label);
// The web's decode without BOM sniffing; each malformed sequence becomes U+FFFD.
std::string decode_with_encoding(Encoding encoding, std::string_view input);

std::string charset_decoder_for_label(std::string_view input, std::optional<std::string_view> label);
// True when the label (or its absence) has valid UTF-8 come back from charset_decoder_for_label as it stands.
bool label_reads_as_utf8(std::optional<std::string_view> label);
std::string decode_unlabelled_text(std::string_view input);
// Whether text in this charset carries shift state across bytes (ISO-2022 and kin), so that
// two separately encoded pieces must not be joined before decoding.
bool charset_is_stateful(std::string_view label);

}  // namespace kavrin_core::decode
