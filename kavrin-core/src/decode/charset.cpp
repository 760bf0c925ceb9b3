/*
 * Turns message bytes into UTF-8 text by the charset label they came with.
 * charset_decoder_for_label cleans the label, sends an absent or UTF-8-like one to
 * decode_unlabelled_text, then tries the web's label table, then the extra allow-list, and ends in
 * decode_unlabelled_text again when nothing fits. decode_with_encoding chooses between the local
 * decoders for single-byte, UTF-16 and x-user-defined input and ICU for the East Asian multi-byte
 * charsets; iconv serves some allow-list names. The label tables are built once and shared, while
 * ICU converters are cached per thread and reset before reuse.
 */
#include "decode/charset.hpp"

#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <array>
#include <cerrno>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/text.hpp"
#include "decode/charset_tables.hpp"

namespace kavrin_core::decode {
namespace {

using E = Encoding;

// Built on first use and read-only afterwards, so threads can share it. The keys are views of
// string literals, which live as long as the program. They must be in lower case, because
// encoding_for_label folds its key before the lookup.
const std::unordered_map<std::string_view, Encoding>& label_table() {
    static const std::unordered_map<std::string_view, Encoding> table = [] {
        std::unordered_map<std::string_view, Encoding> t;
        auto add = [&](Encoding e, std::initializer_list<std::string_view> labels) {
            // emplace keeps the first entry, so a label listed twice would stay with the encoding
            // named earlier.
            for (auto l : labels) t.emplace(l, e);
        };
        add(E::Utf8, {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"});
        add(E::Ibm866, {"866", "cp866", "csibm866", "ibm866"});
        add(E::Iso8859_2, {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2",
                           "iso_8859-2:1987", "l2", "latin2"});
        add(E::Iso8859_3, {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3",
                           "iso_8859-3:1988", "l3", "latin3"});
        add(E::Iso8859_4, {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4",
                           "iso_8859-4:1988", "l4", "latin4"});
        add(E::Iso8859_5, {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595",
                           "iso_8859-5", "iso_8859-5:1988"});
        add(E::Iso8859_6, {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114",
                           "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596",
                           "iso_8859-6", "iso_8859-6:1987"});
        add(E::Iso8859_7, {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126",
                           "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"});
        add(E::Iso8859_8, {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138",
                           "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"});
        add(E::Iso8859_8I, {"csiso88598i", "iso-8859-8-i", "logical"});
        add(E::Iso8859_10, {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"});
        add(E::Iso8859_13, {"iso-8859-13", "iso8859-13", "iso885913"});
        add(E::Iso8859_14, {"iso-8859-14", "iso8859-14", "iso885914"});
        add(E::Iso8859_15, {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"});
        add(E::Iso8859_16, {"iso-8859-16"});
        add(E::Koi8R, {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"});
        add(E::Koi8U, {"koi8-ru", "koi8-u"});
        add(E::Macintosh, {"csmacintosh", "mac", "macintosh", "x-mac-roman"});
        add(E::Windows874, {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"});
        add(E::Windows1250, {"cp1250", "windows-1250", "x-cp1250"});
        add(E::Windows1251, {"cp1251", "windows-1251", "x-cp1251"});
        // Latin-1 and ASCII labels mean windows-1252 here, as in the Encoding Standard, so byte
        // 0x80 reads as the euro sign and not as a control character.
        add(E::Windows1252, {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
                             "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
                             "us-ascii", "windows-1252", "x-cp1252"});
        add(E::Windows1253, {"cp1253", "windows-1253", "x-cp1253"});
        add(E::Windows1254, {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599",
                             "iso_8859-9", "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"});
        add(E::Windows1255, {"cp1255", "windows-1255", "x-cp1255"});
        add(E::Windows1256, {"cp1256", "windows-1256", "x-cp1256"});
        add(E::Windows1257, {"cp1257", "windows-1257", "x-cp1257"});
        add(E::Windows1258, {"cp1258", "windows-1258", "x-cp1258"});
        add(E::XMacCyrillic, {"x-mac-cyrillic", "x-mac-ukrainian"});
        add(E::Gbk, {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58",
                     "x-gbk"});
        add(E::Gb18030, {"gb18030"});
        add(E::Big5, {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"});
        add(E::EucJp, {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"});
        add(E::Iso2022Jp, {"csiso2022jp", "iso-2022-jp"});
        add(E::ShiftJis, {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"});
        add(E::EucKr, {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987",
                       "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"});
        // charset_decoder_for_label passes over Replacement and looks in extra_table, where these
        // labels, except "replacement" itself, have a converter.
        add(E::Replacement, {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr",
                             "replacement"});
        add(E::Utf16Be, {"unicodefffe", "utf-16be"});
        add(E::Utf16Le, {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"});
        add(E::XUserDefined, {"x-user-defined"});
        return t;
    }();
    return table;
}

// Null means the encoding is not single-byte; decode_with_encoding takes it as the sign to go on
// to its other decoders.
const char16_t* single_byte_table(Encoding e) {
    namespace t = tables;
    switch (e) {
        case E::Ibm866: return t::ibm866;
        case E::Iso8859_2: return t::iso_8859_2;
        case E::Iso8859_3: return t::iso_8859_3;
        case E::Iso8859_4: return t::iso_8859_4;
        case E::Iso8859_5: return t::iso_8859_5;
        case E::Iso8859_6: return t::iso_8859_6;
        case E::Iso8859_7: return t::iso_8859_7;
        // The two differ in whether Hebrew is stored in visual or logical order, not in what the
        // bytes stand for, so one table does for both.
        case E::Iso8859_8: case E::Iso8859_8I: return t::iso_8859_8;
        case E::Iso8859_10: return t::iso_8859_10;
        case E::Iso8859_13: return t::iso_8859_13;
        case E::Iso8859_14: return t::iso_8859_14;
        case E::Iso8859_15: return t::iso_8859_15;
        case E::Iso8859_16: return t::iso_8859_16;
        case E::Koi8R: return t::koi8_r;
        case E::Koi8U: return t::koi8_u;
        case E::Macintosh: return t::macintosh;
        case E::Windows874: return t::windows_874;
        case E::Windows1250: return t::windows_1250;
        case E::Windows1251: return t::windows_1251;
        case E::Windows1252: return t::windows_1252;
        case E::Windows1253: return t::windows_1253;
        case E::Windows1254: return t::windows_1254;
        case E::Windows1255: return t::windows_1255;
        case E::Windows1256: return t::windows_1256;
        case E::Windows1257: return t::windows_1257;
        case E::Windows1258: return t::windows_1258;
        case E::XMacCyrillic: return t::x_mac_cyrillic;
        default: return nullptr;
    }
}

// Bytes below 0x80 are copied as ASCII. The others index the table from 0x80, so 0xE9 reads
// upper[0x69], and upper must hold 128 entries.
std::string decode_single_byte(const char16_t* upper, std::string_view in) {
    std::string out;
    out.reserve(in.size() + in.size() / 2);
    for (unsigned char b : in) {
        if (b < 0x80) out.push_back(static_cast<char>(b));
        else text::append_utf8(out, upper[b - 0x80]);
    }
    return out;
}

// Works in 16-bit units and holds a high surrogate in lead until the next unit shows whether it
// has a partner. D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. Zero can
// stand for "none held" because it is not a surrogate.
std::string decode_utf16(std::string_view in, bool big_endian) {
    std::string out;
    out.reserve(in.size());
    char32_t lead = 0;
    const std::size_t pairs = in.size() / 2;
    for (std::size_t i = 0; i < pairs; ++i) {
        const auto b0 = static_cast<unsigned char>(in[2 * i]);
        const auto b1 = static_cast<unsigned char>(in[2 * i + 1]);
        const char32_t unit = big_endian ? (b0 << 8 | b1) : (b1 << 8 | b0);
        if (lead != 0) {
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                text::append_utf8(out, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
                lead = 0;
                continue;
            }
            // The held surrogate had no partner. It becomes U+FFFD, and the present unit still
            // goes through the checks below, so D83D 0041 gives U+FFFD and then "A".
            out += "\xEF\xBF\xBD";
            lead = 0;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) lead = unit;
        else if (unit >= 0xDC00 && unit <= 0xDFFF) out += "\xEF\xBF\xBD";
        else text::append_utf8(out, unit);
    }
    // A surrogate still held and an odd last byte share one U+FFFD when both occur.
    if (lead != 0 || in.size() % 2 != 0) out += "\xEF\xBF\xBD";
    return out;
}

std::string decode_x_user_defined(std::string_view in) {
    std::string out;
    out.reserve(in.size() * 2);
    for (unsigned char b : in) {
        // Upper bytes go to the private use area, 0x80 to U+F780 and 0xFF to U+F7FF, so the
        // original byte can be worked out from the character.
        if (b < 0x80) out.push_back(static_cast<char>(b));
        else text::append_utf8(out, 0xF780 + (b - 0x80));
    }
    return out;
}

// ICU's own substitute callback can write U+001A for unmapped single bytes; the web wants U+FFFD.
void to_u_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                      UErrorCode* err) {
    // Reasons past UCNV_IRREGULAR are reset, close and clone notices, not bad input, so nothing
    // may be written for them. The reset in icu_converter brings one on reuse.
    if (reason > UCNV_IRREGULAR) return;
    static const UChar kFffd = 0xFFFD;
    *err = U_ZERO_ERROR;
    // The error is cleared before this write because ICU carries on past the bad bytes only when
    // the callback leaves a success code; the write itself can set it again.
    ucnv_cbToUWriteUChars(args, &kFffd, 1, 0, err);
}

// Lets unique_ptr close the cached converters when their thread ends.
struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

// One converter per ICU name and thread: opening one costs far more than a short header decode.
UConverter* icu_converter(const char* name) {
    // Keyed by the pointer, not by the characters, so name must be a constant that outlives the
    // thread. Equal names at two addresses cost a second converter but decode alike.
    thread_local std::unordered_map<const char*, std::unique_ptr<UConverter, ConverterCloser>> cache;
    auto it = cache.find(name);
    if (it != cache.end()) {
        // The last decode may have ended in a shifted state or inside a character; without the
        // reset that state would affect the first bytes of this input.
        ucnv_resetToUnicode(it->second.get());
        return it->second.get();
    }
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnv_open(name, &err);
    // A failure is not cached, so the next call with this name tries to open it again.
    if (U_FAILURE(err) || c == nullptr) return nullptr;
    err = U_ZERO_ERROR;
    ucnv_setToUCallBack(c, to_u_replacement, nullptr, nullptr, nullptr, &err);
    cache.emplace(name, std::unique_ptr<UConverter, ConverterCloser>(c));
    return c;
}

// Gives nothing only when the converter cannot be opened, and the callers then fall back to
// another way of decoding. Bad bytes do not count as failure, since the callback writes U+FFFD for
// them.
std::optional<std::string> decode_icu(const char* name, std::string_view in) {
    UConverter* conv = icu_converter(name);
    if (conv == nullptr) return std::nullopt;
    std::string out;
    out.reserve(in.size() * 3 / 2);
    std::array<UChar, 4096> buf;
    const char* src = in.data();
    const char* end = in.data() + in.size();
    // Lives outside the loop because a surrogate pair can be split between two fills of buf, with
    // the high half as the last unit of one and the low half as the first of the next.
    char32_t lead = 0;
    auto emit = [&](const UChar* from, const UChar* to) {
        for (const UChar* p = from; p < to; ++p) {
            const char32_t u = *p;
            if (lead != 0) {
                if (u >= 0xDC00 && u <= 0xDFFF) {
                    text::append_utf8(out, 0x10000 + ((lead - 0xD800) << 10) + (u - 0xDC00));
                    lead = 0;
                    continue;
                }
                out += "\xEF\xBF\xBD";
                lead = 0;
            }
            if (u >= 0xD800 && u <= 0xDBFF) lead = u;
            else text::append_utf8(out, u);
        }
    };
    for (;;) {
        UErrorCode err = U_ZERO_ERROR;
        UChar* target = buf.data();
        // src moves forward with each call, so the next round starts where this one stopped. The
        // whole input is given at once, hence the true for flush: a sequence cut short at the end
        // is then treated as malformed and not held for a later call.
        ucnv_toUnicode(conv, &target, buf.data() + buf.size(), &src, end, nullptr, true, &err);
        emit(buf.data(), target);
        // A full buffer is the one reason to go round again. After success or another error, the
        // text gathered so far is the result.
        if (err == U_BUFFER_OVERFLOW_ERROR) continue;
        break;
    }
    if (lead != 0) out += "\xEF\xBF\xBD";
    return out;
}

// Decodes through glibc iconv. Only constant names from the allow-list below ever get here.
std::optional<std::string> decode_iconv(const char* name, std::string_view in) {
    // A descriptor opened for this call starts in the initial state, so it needs no reset as the
    // cached ICU converters do.
    iconv_t cd = iconv_open("UTF-8", name);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    out.reserve(in.size() * 2);
    std::array<char, 4096> buf;
    // The signature of iconv wants a non-const pointer, but the input is only read.
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    while (left > 0) {
        char* dst = buf.data();
        std::size_t room = buf.size();
        const std::size_t r = iconv(cd, &src, &left, &dst, &room);
        // iconv can write good text and then report an error in the same call, so this output has
        // to be added ahead of the U+FFFD below.
        out.append(buf.data(), static_cast<std::size_t>(dst - buf.data()));
        if (r != static_cast<std::size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        out += "\xEF\xBF\xBD";
        if (errno == EINVAL) break;  // cut short at the end
        // An invalid sequence costs one byte and decoding tries again at the next, so left shrinks
        // and the loop comes to an end.
        ++src;
        --left;
    }
    iconv_close(cd);
    return out;
}

enum class Backend { Icu, Iconv };
// The name is a literal because icu_converter keeps its pointer as a cache key.
struct ExtraCharset {
    const char* name;  // what the library is asked for; never the message's text
    Backend backend;
    bool stateful;
};

// Names beyond the web's table: our own allow-list, the parser's "own table of charset names".
const std::unordered_map<std::string_view, ExtraCharset>& extra_table() {
    // Asked after the web's table, so a label that is in both is taken from here only when the
    // web's answer is Replacement. Keys are in lower case to match clean_label.
    static const std::unordered_map<std::string_view, ExtraCharset> table = {
        {"iso-2022-kr", {"ISO-2022-KR", Backend::Icu, true}},
        {"csiso2022kr", {"ISO-2022-KR", Backend::Icu, true}},
        {"iso-2022-cn", {"ISO-2022-CN", Backend::Icu, true}},
        {"iso-2022-cn-ext", {"ISO-2022-CN-EXT", Backend::Icu, true}},
        {"hz-gb-2312", {"HZ", Backend::Icu, true}},
        {"utf-7", {"UTF-7", Backend::Icu, true}},
        {"unicode-1-1-utf-7", {"UTF-7", Backend::Icu, true}},
        {"utf-32", {"UTF-32", Backend::Icu, false}},
        {"utf-32le", {"UTF-32LE", Backend::Icu, false}},
        {"utf-32be", {"UTF-32BE", Backend::Icu, false}},
        {"cp437", {"ibm-437_P100-1995", Backend::Icu, false}},
        {"ibm437", {"ibm-437_P100-1995", Backend::Icu, false}},
        {"cp737", {"ibm-737_P100-1997", Backend::Icu, false}},
        {"cp775", {"ibm-775_P100-1996", Backend::Icu, false}},
        {"cp850", {"ibm-850_P100-1995", Backend::Icu, false}},
        {"ibm850", {"ibm-850_P100-1995", Backend::Icu, false}},
        {"cp852", {"ibm-852_P100-1995", Backend::Icu, false}},
        {"ibm852", {"ibm-852_P100-1995", Backend::Icu, false}},
        {"cp855", {"ibm-855_P100-1995", Backend::Icu, false}},
        {"cp857", {"ibm-857_P100-1995", Backend::Icu, false}},
        {"cp860", {"ibm-860_P100-1995", Backend::Icu, false}},
        {"cp861", {"ibm-861_P100-1995", Backend::Icu, false}},
        {"cp862", {"ibm-862_P100-1995", Backend::Icu, false}},
        {"cp863", {"ibm-863_P100-1995", Backend::Icu, false}},
        {"cp864", {"ibm-864_X110-1999", Backend::Icu, false}},
        {"cp865", {"ibm-865_P100-1995", Backend::Icu, false}},
        {"cp869", {"ibm-869_P100-1995", Backend::Icu, false}},
        {"cp932", {"ibm-943_P15A-2003", Backend::Icu, false}},
        {"cp936", {"windows-936-2000", Backend::Icu, false}},
        {"cp949", {"windows-949-2000", Backend::Icu, false}},
        {"cp950", {"windows-950-2000", Backend::Icu, false}},
        {"armscii-8", {"ARMSCII-8", Backend::Iconv, false}},
        {"georgian-ps", {"GEORGIAN-PS", Backend::Iconv, false}},
        {"viscii", {"VISCII", Backend::Iconv, false}},
        {"tcvn", {"TCVN5712-1", Backend::Iconv, false}},
        {"koi8-t", {"KOI8-T", Backend::Iconv, false}},
        {"johab", {"JOHAB", Backend::Iconv, false}},
        {"cp1125", {"CP1125", Backend::Iconv, false}},
    };
    return table;
}

const char* icu_name(Encoding e) {
    switch (e) {
        // GB18030 extends GBK, so one converter serves both.
        case E::Gbk: case E::Gb18030: return "gb18030";
        case E::Big5: return "ibm-1375_P100-2008";
        case E::EucJp: return "euc-jp-2007";
        case E::Iso2022Jp: return "ISO_2022,locale=ja,version=0";
        case E::ShiftJis: return "ibm-943_P15A-2003";
        case E::EucKr: return "windows-949-2000";
        default: return nullptr;
    }
}

bool is_ascii_ws(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// The outer white space goes first, so that the quotes are at the ends when trim_quotes looks for
// them.
std::string clean_label(std::string_view label) {
    return text::ascii_lowercase(text::trim_quotes(text::trim(label)));
}

// Valid up to a multi-byte sequence that the end of the input cut short.
std::optional<std::size_t> cut_sequence_end(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t start = pos;
        const char32_t c = text::next_scalar(s, pos);
        // A U+FFFD from next_scalar marks malformed input unless the three bytes read are
        // themselves the encoding of that character.
        if (c != 0xFFFD || (pos - start == 3 && s.compare(start, 3, "\xEF\xBF\xBD") == 0)) continue;
        // The first malformed sequence decides. For "caf" followed by 0xC3, start is 3 and one
        // byte is left, so the result is 3 and the caller keeps "caf". 0xC2 to 0xF4 are the bytes
        // that can begin a multi-byte character.
        const auto lead = static_cast<unsigned char>(s[start]);
        // A lone lead byte is more likely a single-byte charset than a cut character.
        if (start > 0 && lead >= 0xC2 && lead <= 0xF4 && pos == s.size() && s.size() - start < 4) return start;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Encoding> encoding_for_label(std::string_view label) {
    std::size_t b = 0, e = label.size();
    while (b < e && is_ascii_ws(label[b])) ++b;
    while (e > b && is_ascii_ws(label[e - 1])) --e;
    // For example " Latin1 " becomes "latin1", which the table gives as Windows1252.
    const std::string key = text::ascii_lowercase(label.substr(b, e - b));
    const auto& t = label_table();
    const auto it = t.find(key);
    if (it == t.end()) return std::nullopt;
    return it->second;
}

// Tries the single-byte tables, then the decoders written here, then ICU. If ICU cannot open its
// converter, the input is read as lossy UTF-8, so there is still a result.
std::string decode_with_encoding(Encoding e, std::string_view input) {
    if (const char16_t* table = single_byte_table(e)) return decode_single_byte(table, input);
    switch (e) {
        case E::Utf8: return text::lossy_utf8(input);
        case E::Utf16Be: return decode_utf16(input, true);
        case E::Utf16Le: return decode_utf16(input, false);
        case E::XUserDefined: return decode_x_user_defined(input);
        // The whole of a non-empty input becomes a single U+FFFD, whatever its length.
        case E::Replacement: return input.empty() ? std::string() : std::string("\xEF\xBF\xBD");
        default: break;
    }
    if (const char* name = icu_name(e)) {
        if (auto s = decode_icu(name, input)) return std::move(*s);
    }
    return text::lossy_utf8(input);
}

std::string decode_unlabelled_text(std::string_view input) {
    if (text::is_valid_utf8(input)) return std::string(input);
    // Drops the unfinished last character and adds no U+FFFD in its place.
    if (auto cut = cut_sequence_end(input)) return std::string(input.substr(0, *cut));
    std::string lossy = text::lossy_utf8(input);
    std::size_t replaced = 0, other = 0, pos = 0;
    while (pos < lossy.size()) {
        const char32_t c = text::next_scalar(lossy, pos);
        if (c == 0xFFFD) ++replaced;
        else if (c > 0x7F) ++other;
    }
    // Mostly sound UTF-8 with some damage stays UTF-8; a tie goes to windows-1252. The bytes E9 74
    // E9 give two replacements and no other non-ASCII character, so they are read as windows-1252
    // "été".
    if (other > replaced) return lossy;
    return decode_single_byte(tables::windows_1252, input);
}

namespace {

// Used by both label_reads_as_utf8 and charset_decoder_for_label, so the promise of the first
// holds for the second. Expects a label that has been through clean_label.
bool reads_as_unlabelled(std::string_view cleaned) {
    return cleaned.empty() || cleaned == "utf8" || cleaned == "utf-8" || cleaned == "ascii" || cleaned == "us-ascii" ||
           cleaned == "x-unknown" || cleaned == "unknown-8bit";
}

}  // namespace

bool label_reads_as_utf8(std::optional<std::string_view> label) {
    return !label || reads_as_unlabelled(clean_label(*label));
}

std::string charset_decoder_for_label(std::string_view input, std::optional<std::string_view> label) {
    if (!label) return decode_unlabelled_text(input);
    const std::string cleaned = clean_label(*label);
    // Has to come before encoding_for_label, whose table would send "ascii" and "us-ascii" to
    // windows-1252 even when the bytes are valid UTF-8.
    if (reads_as_unlabelled(cleaned)) return decode_unlabelled_text(input);
    if (auto e = encoding_for_label(cleaned); e && *e != E::Replacement) return decode_with_encoding(*e, input);
    const auto& extra = extra_table();
    if (auto it = extra.find(std::string_view(cleaned)); it != extra.end()) {
        const ExtraCharset& x = it->second;
        auto s = x.backend == Backend::Icu ? decode_icu(x.name, input) : decode_iconv(x.name, input);
        // When the library lacks the converter, the text is treated as unlabelled.
        if (s) return std::move(*s);
    }
    return decode_unlabelled_text(input);
}

bool charset_is_stateful(std::string_view label) {
    const std::string cleaned = clean_label(label);
    // ISO-2022-JP is the one stateful charset the web's table decodes; the others carry their flag
    // in extra_table. An unknown label gives false.
    if (auto e = encoding_for_label(cleaned); e && *e == E::Iso2022Jp) return true;
    const auto& extra = extra_table();
    const auto it = extra.find(std::string_view(cleaned));
    return it != extra.end() && it->second.stateful;
}

}  // namespace kavrin_core::decode
