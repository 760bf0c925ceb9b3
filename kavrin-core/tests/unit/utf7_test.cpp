/*
 * Checks the folder name encoder and the two decoders against fixed wire strings and against each
 * other. Well-formed names go through all three functions, while damaged or unusual wire text goes
 * to the decoders, and a last test builds UTF-8 by hand to reach the edges of each encoded length.
 * The exact flag ties them together: in these cases it is true just when encoding the decoded name
 * gives the same wire text again.
 */
#include <gtest/gtest.h>

#include "utf7.hpp"

namespace kavrin_core {
namespace {

TEST(Utf7, EncodeDecodeTable) {
    struct Case {
        std::string name;
        std::string wire;
    };
    // The u-umlaut is U+00FC, in 16 bits 0000000011111100. Cut into sixes and filled up with two
    // zero bits this is 0, 15 and 48, hence "APw".
    const Case cases[] = {
        {"", ""},
        {"INBOX", "INBOX"},
        {"&", "&-"},
        {"~peter/mail/\u53f0\u5317/\u65e5\u672c\u8a9e", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        {"Entw\u00fcrfe", "Entw&APw-rfe"},
        {"tab\there", "tab&AAk-here"},
        {"del\x7f", "del&AH8-"},
        {"\U0001F600", "&2D3eAA-"},
        {"\u00e4 \u00f6", "&AOQ- &APY-"},
        {"\u041e\u0442\u043f\u0440\u0430\u0432\u043b\u0435\u043d\u043d\u044b\u0435", "&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-"},
        {"a&b\u00e9&", "a&-b&AOk-&-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_EQ(utf7_encode_folder_name(c.name), c.wire);
        EXPECT_EQ(utf7_decode_folder_name(c.wire), c.name);
        auto d = utf7_decode_folder_name_exact(c.wire);
        EXPECT_EQ(d.name, c.name);
        EXPECT_TRUE(d.exact);
    }
}

TEST(Utf7, LenientAndMalformedDecoding) {
    struct Case {
        std::string wire;
        std::string name;
        bool exact;
    };
    // U+00E9 needs two filler bits, and zeros give "AOk". "AOl" ends in 01 instead, so it still
    // decodes to the same letter but is not exact.
    const Case cases[] = {
        {"a&b", "a&b", false},                       // no closing "-"
        {"&AOk/-", "&AOk/-", false},                 // "/" is outside the alphabet
        {"&AOk-x&a/b-y&AOk-", "\u00e9x&a/b-y\u00e9", false},
        {"&AOk=-", "&AOk=-", false},
        {"&AO-", "&AO-", false},                     // one byte: odd
        {"&2D0-", "&2D0-", false},                   // lone high surrogate
        {"&3gA-", "&3gA-", false},                   // lone low surrogate
        {"\u00e9&AOk-", "\u00e9&AOk-", false},       // non-ASCII: kept as is
        {"&AGEAYgBj-", "abc", false},                // ASCII in a run is accepted, not canonical
        {"&AOl-", "\u00e9", false},                  // non-zero filler bits
        {"&AOk-&AOk-", "\u00e9\u00e9", false},       // runs that could have been joined
        {"&A-", "", false},                          // too short for a byte: nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_EQ(utf7_decode_folder_name(c.wire), c.name);
        auto d = utf7_decode_folder_name_exact(c.wire);
        EXPECT_EQ(d.name, c.name);
        EXPECT_EQ(d.exact, c.exact);
    }
    // why the flag matters: re-encoding a kept malformed name addresses another folder
    EXPECT_EQ(utf7_encode_folder_name(utf7_decode_folder_name("&AOk/-")), "&-AOk/-");
}

TEST(Utf7, RoundTripsEveryPlane) {
    // Not reset between rounds: each round encodes the new character after all earlier ones, so
    // the characters from U+0000 to U+10FFFF must join into one run before "&" ends it.
    std::string name;
    for (char32_t c : {U'a', U'\u0000', U'\u001f', U'\u0080', U'\u07ff', U'\u0800', U'\ud7ff', U'\ue000',
                       U'\uffff', U'\U00010000', U'\U0010ffff', U'&', U'-'}) {
        std::string one;
        // The UTF-8 is built by hand, by length: U+07FF becomes DF BF, U+0800 becomes E0 A0 80 and
        // U+10FFFF becomes F4 8F BF BF.
        if (c < 0x80) one += static_cast<char>(c);
        else if (c < 0x800) { one += static_cast<char>(0xC0 | (c >> 6)); one += static_cast<char>(0x80 | (c & 0x3F)); }
        else if (c < 0x10000) {
            one += static_cast<char>(0xE0 | (c >> 12)); one += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            one += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            one += static_cast<char>(0xF0 | (c >> 18)); one += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            one += static_cast<char>(0x80 | ((c >> 6) & 0x3F)); one += static_cast<char>(0x80 | (c & 0x3F));
        }
        name += one;
        std::string wire = utf7_encode_folder_name(name);
        auto d = utf7_decode_folder_name_exact(wire);
        EXPECT_EQ(d.name, name);
        EXPECT_TRUE(d.exact);
    }
}

}  // namespace
}  // namespace kavrin_core
