// Transfer decoding and charsets by label.
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "decode/charset.hpp"
#include "decode/transfer.hpp"

using namespace kavrin_core::decode;

TEST(TransferDecoding, QuotedPrintableIsLenient) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"a=3Db", "a=b"},
        {"=3d", "="},
        {"x=\r\ny", "xy"},
        {"x=  \r\ny", "xy"},
        {"x=\ny", "xy"},
        {"x=G1", "x=G1"},
        {"a= b", "a= b"},
        {"abc=", "abc"},
        {"abc=4", "abc"},
        {"ab=\n", "ab"},
        {"a=\rb", "a=\rb"},     // CR without LF is no soft break
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_transfer_encoding(TransferEncoding::QuotedPrintable, c.in), c.out) << c.in;
    // Blanks to the end of the input are no soft break: "=" stays, the blanks follow.
    EXPECT_EQ(decode_quoted_printable("a=   "), "a=   ");
}

TEST(TransferDecoding, Base64AcceptsBothAlphabetsAndGarbage) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"aGk=", "hi"}, {"aGk", "hi"}, {"aG\nk=", "hi"}, {"aGk=aGk=", "hihi"},
        {"+/+/", "\xFB\xFF\xBF"}, {"-_-_", "\xFB\xFF\xBF"}, {"a", ""}, {"", ""},
        {"a G\t*k", "hi"}, {"aGk===", "hi"},
        // the output's room is exact for groups without padding: 3, 6 and 7 characters
        {"QUJ", "AB"}, {"QUJDRA", "ABCD"}, {"QUJDREU", "ABCDE"}, {"QQ=QQ=QQ=", "AAA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_transfer_encoding(TransferEncoding::Base64, c.in), c.out) << c.in;
        EXPECT_EQ(base64_lenient_decoded_size(c.in), c.out.size()) << c.in;
    }
    EXPECT_EQ(decode_transfer_encoding(TransferEncoding::Other, "=3D"), "=3D");
}

namespace {

// The rules spelled out one character at a time, as the reference for the decoder's fast path.
std::string reference_base64(std::string_view in) {
    auto value = [](unsigned char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+' || c == '-') return 62;
        if (c == '/' || c == '_') return 63;
        return -1;
    };
    std::string out;
    std::vector<int> group;
    auto close = [&] {
        if (group.size() >= 2) out += static_cast<char>(group[0] << 2 | group[1] >> 4);
        if (group.size() >= 3) out += static_cast<char>((group[1] & 15) << 4 | group[2] >> 2);
        if (group.size() == 4) out += static_cast<char>((group[2] & 3) << 6 | group[3]);
        group.clear();
    };
    for (unsigned char c : in) {
        if (c == '=') { close(); continue; }
        if (value(c) < 0) continue;
        group.push_back(value(c));
        if (group.size() == 4) close();
    }
    close();
    return out;
}

}  // namespace

TEST(TransferDecoding, Base64FastPathMatchesTheRulesCharacterByCharacter) {
    // Plain groups decode four characters at once: line ends, padding, garbage and both alphabets
    // placed at every offset of a group must give what the one-character rules give.
    // (and the size, counted apart: the neighbours of the alphabet's ranges are no letters)
    const std::string pieces[] = {"QUJD", "\r\n", "\n", "=", "==", "-_", "+/", "*", "\xC3\xA9", "a", "Zm9v", " ", "\t",
                                  "@", "[", "`", "{", "\xE1", ":", ".", "9", ",", "\x7F", "\xC1", "Z", "z", "0"};
    std::mt19937 rng(7);
    for (int round = 0; round < 4000; ++round) {
        std::string in;
        const int count = static_cast<int>(rng() % 24);
        for (int i = 0; i < count; ++i) in += pieces[rng() % std::size(pieces)];
        const std::string want = reference_base64(in);
        ASSERT_EQ(decode_base64_lenient(in), want) << in;
        ASSERT_EQ(base64_lenient_decoded_size(in), want.size()) << in;
    }
    // a long body in 76-character lines, as attachments come
    std::string body;
    for (int i = 0; i < 3000; ++i) body += static_cast<char>("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[rng() % 64]);
    for (std::size_t i = 76; i < body.size(); i += 78) body.insert(i, "\r\n");
    EXPECT_EQ(decode_base64_lenient(body), reference_base64(body));
    // the size over stretches without "=" long enough for the counts held per lane to be summed several
    // times, with stray characters anywhere in them
    for (int round = 0; round < 20; ++round) {
        std::string big;
        const std::size_t len = 4000 + rng() % 20000;
        while (big.size() < len) {
            const std::string& piece = pieces[rng() % std::size(pieces)];
            big += rng() % 8 == 0 && piece.find('=') == std::string::npos ? piece : "QUJD";
        }
        if (round % 2) big += "==";
        ASSERT_EQ(base64_lenient_decoded_size(big), reference_base64(big).size()) << round;
        ASSERT_EQ(base64_lenient_decoded_size_narrow(big), reference_base64(big).size()) << round;
    }
}

TEST(TransferDecoding, Base64SizeMatchesTheWalkAroundEveryBlockEdge) {
    // The size is counted 32 and 16 bytes at a time: padding, junk and high bytes at each place of bodies
    // around those lengths, in either alphabet, must give the length the walk gives, on both paths.
    const std::string alphabets[] = {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
                                     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"};
    const std::string odd[] = {"=", "==", "\r\n", "*", " ", "@", "[", "`", "{", ":", ".", "\x7F", "\x80", "\xDF", "\xFF"};
    auto check = [](const std::string& in) {
        const std::size_t want = decode_base64_lenient(in).size();
        ASSERT_EQ(base64_lenient_decoded_size(in), want) << in;
        ASSERT_EQ(base64_lenient_decoded_size_narrow(in), want) << in;
    };
    for (const std::size_t len : {0, 1, 2, 3, 15, 16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65, 95, 96, 97, 130}) {
        for (const std::string& alphabet : alphabets) {
            std::string body;
            for (std::size_t i = 0; i < len; ++i) body += alphabet[i * 7 % 64];
            check(body);
            for (const std::string& o : odd) {
                for (std::size_t at = 0; at <= len; ++at) {
                    check(body.substr(0, at) + o + body.substr(at));
                    if (at < len) check(body.substr(0, at) + o + body.substr(at + 1));
                }
            }
            // many "=" in one block, and nothing but padding or junk
            std::string dotted = body;
            for (std::size_t at = 0; at < len; at += 5) dotted[at] = '=';
            check(dotted);
            check(std::string(len, '='));
            check(std::string(len, '\xC3'));
        }
    }
}

TEST(Charset, LabelsAndFallbacks) {
    struct Case { std::optional<std::string> label; std::string in, out; };
    const Case cases[] = {
        {"\" ISO-8859-1 \"", "caf\xE9", "caf\xC3\xA9"},
        {"latin1", "\xE9", "\xC3\xA9"},
        {"l1", "\x80", "\xE2\x82\xAC"},                   // windows-1252, not ISO-8859-1
        {"ascii", "\xE9", "\xC3\xA9"},                     // R = 1, N = 0: windows-1252
        {std::nullopt, "caf\xC3", "caf"},                  // cut sequence at the end dropped
        {std::nullopt, "\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
        {std::nullopt, "d\xC3\xA9j\xC3\xA0 vu\xFF", "d\xC3\xA9j\xC3\xA0 vu\xEF\xBF\xBD"},
        {"x-foo", "\xC3\xA9", "\xC3\xA9"},
        {"\" utf-8 \"", "a\xFF", "a\xEF\xBF\xBD"},         // blanks defeat the UTF-8 shortcut
        {"", "\xC3\xA9", "\xC3\xA9"},
        {"windows-1256", "\xC7\xE1\xDA\xD1\xC8\xED\xC9", "\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9"},
        {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"utf-16le", std::string("h\0i\0", 4), "hi"},
        {"utf-16be", std::string("\xD8\x3D\xDE\x00", 4), "\xF0\x9F\x98\x80"},
        {"utf-16le", std::string("\x00\xD8", 2), "\xEF\xBF\xBD"},     // lone lead surrogate
        {"utf-16le", std::string("a\0b", 3), "a\xEF\xBF\xBD"},        // odd byte at the end
        {"x-user-defined", "a\x80\xFF", "a\xEF\x9E\x80\xEF\x9F\xBF"},
        {"shift_jis", "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"euc-kr", "\xC7\xD1", "\xED\x95\x9C"},
        {"gb2312", "\xD6\xD0", "\xE4\xB8\xAD"},
        {"big5", "\xA4\xA4", "\xE4\xB8\xAD"},
        {"iso-2022-jp", "\x1B$BF|K\\\x1B(B", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"iso-8859-16", "\xAA", "\xC8\x98"},
        {"koi8-u", "\xAE", "\xD1\x9E"},
        {"windows-1253", "\xAA", "\xEF\xBF\xBD"},          // unmapped byte
        {"cp850", "\x82", "\xC3\xA9"},                      // our own allow-list beyond the web's table
        {"iso-2022-kr", "abc", "abc"},                      // the web's replacement label goes to our table
        {"hz-gb-2312", "~{VP~}", "\xE4\xB8\xAD"},
        {"../../etc/passwd", "\xC3\xA9", "\xC3\xA9"},       // unknown: never handed to a library
    };
    for (const auto& c : cases) {
        const auto label = c.label ? std::optional<std::string_view>(*c.label) : std::nullopt;
        EXPECT_EQ(charset_decoder_for_label(c.in, label), c.out) << (c.label ? *c.label : "(none)");
    }
}

TEST(Charset, StatefulLabels) {
    EXPECT_TRUE(charset_is_stateful("ISO-2022-JP"));
    EXPECT_TRUE(charset_is_stateful("csiso2022jp"));
    EXPECT_TRUE(charset_is_stateful("utf-7"));
    EXPECT_FALSE(charset_is_stateful("utf-8"));
    EXPECT_FALSE(charset_is_stateful("shift_jis"));
}
