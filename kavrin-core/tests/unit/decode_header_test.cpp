// Header blocks, encoded words, addresses and message ids.
#include <gtest/gtest.h>

#include "decode/address.hpp"
#include "decode/header.hpp"
#include "decode/structure.hpp"

using namespace kavrin_core;
using namespace kavrin_core::decode;

// Checks the path from raw header bytes to usable values: splitting a block into fields, decoding
// encoded words and raw bytes, and building addresses and message ids. Addresses come from two
// sources, envelope parts that are already split and header text that still has to be parsed. The
// tests are independent of each other, and malformed input is expected to be skipped or kept as
// text rather than to fail.
TEST(HeaderFields, ParsesBlocks) {
    // The leading empty line is skipped, the folded line joins its field with one blank, and the
    // line without a colon is dropped. The next empty line ends the block, so "Body" is not a
    // field and two remain.
    const auto f = parse_header_fields("\r\nSubject: a\r\n\tb\r\nno colon here\r\nX-A :  v \r\n\r\nBody: no\r\n");
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0], (HeaderField{"Subject", "a b"}));
    EXPECT_EQ(f[1], (HeaderField{"X-A", "v"}));
    // A continuation line with no field before it has nothing to join and is dropped.
    EXPECT_TRUE(parse_header_fields(" continued first\n").empty());
    EXPECT_EQ(parse_header_fields("A: \xFF\n")[0].value, "\xEF\xBF\xBD");
}

TEST(EncodedWords, Decoding) {
    struct Case { std::string in, out; };
    // White space between two encoded words vanishes, but between a word and plain text it stays.
    // Bytes of neighbouring words in one charset are joined before charset decoding: =C3 and =A9
    // are each invalid alone and give one letter together. Words with an unknown encoding letter
    // or a blank in the charset stay as written.
    const Case cases[] = {
        {"plain text", "plain text"},
        {"=?UTF-8?B?w6k=?=", "\xC3\xA9"},
        {"=?utf-8?q?caf=C3=A9_au_lait?=", "caf\xC3\xA9 au lait"},
        {"=?UTF-8?B?w6k=?= =?UTF-8?B?w6k=?=", "\xC3\xA9\xC3\xA9"},
        {"=?UTF-8?B?w6k=?= x", "\xC3\xA9 x"},
        {"=?UTF-8?Q?=C3?= =?UTF-8?Q?=A9?=", "\xC3\xA9"},          // a character split across two words
        {"=?utf-8*en?Q?a?=", "a"},
        {"=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
        {"=? utf-8?Q?a?=", "=? utf-8?Q?a?="},
        {"=?utf-8?q?=ZZ?=", "=ZZ"},
        {"a =?utf-8?q?b?=  ", "a b  "},
        {"=?iso-8859-1?q?caf=E9?= =?utf-8?q?=C3=A9?=", "caf\xC3\xA9\xC3\xA9"},
        {"=?utf-8?q?a=00b?=", std::string("a\0b", 3)},              // never cut at a NUL
        // ISO-2022-JP words each end in ASCII: decoded one by one, never joined mid-escape.
        {"=?ISO-2022-JP?B?GyRCRnxLXBsoQg==?= =?ISO-2022-JP?B?GyRCRnxLXBsoQg==?=",
         "\xE6\x97\xA5\xE6\x9C\xAC\xE6\x97\xA5\xE6\x9C\xAC"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_encoded_words(c.in), c.out) << c.in;
}

TEST(HeaderText, RawBytesAndHints) {
    EXPECT_EQ(decode_header_text("\xE9", std::nullopt), "\xC3\xA9");
    // The same kind of raw byte depends on the hint: under windows-1256 these two bytes are two
    // Arabic letters.
    EXPECT_EQ(decode_header_text("\xC7\xE1", "windows-1256"), "\xD8\xA7\xD9\x84");
    EXPECT_EQ(decode_header_text("  a \t =?utf-8?q?b?=  ", std::nullopt), "a b");
}

TEST(EnvelopeAddresses, Rules) {
    using mail::EnvelopeAddress;
    // The four fields are positional; the second is left unset here, so the arguments are name,
    // mailbox and host.
    auto addr = [](mail::EnvelopeText n, mail::EnvelopeText m, mail::EnvelopeText h) {
        return EnvelopeAddress{n, std::nullopt, m, h};
    };
    EXPECT_EQ(envelope_address(addr(std::nullopt, "info", "example.org"), std::nullopt),
              (Address{std::nullopt, "info@example.org"}));
    EXPECT_EQ(envelope_address(addr(std::nullopt, "MISSING_MAILBOX", "x"), std::nullopt), std::nullopt);
    // With a display name the entry is kept with an empty address; without one, as above, nothing
    // is left to show.
    EXPECT_EQ(envelope_address(addr("Undisclosed", "MISSING_MAILBOX", "x"), std::nullopt),
              (Address{"Undisclosed", ""}));
    EXPECT_EQ(envelope_address(addr("  \"Jo Doe\"  ", "j", "d"), std::nullopt), (Address{"Jo Doe", "j@d"}));
    // A name with neither mailbox nor host marks a group, so it yields no address, unlike the
    // placeholder mailbox above.
    EXPECT_EQ(envelope_address(addr("Group", std::nullopt, std::nullopt), std::nullopt), std::nullopt);
    const std::vector<EnvelopeAddress> list = {addr("G", std::nullopt, std::nullopt), addr(std::nullopt, "a", "b"),
                                               addr(std::nullopt, std::nullopt, std::nullopt)};
    // Of the three entries just a@b survives: the group marker and the wholly empty entry are
    // skipped.
    EXPECT_EQ(envelope_address_list(list, std::nullopt).size(), 1u);
    EXPECT_TRUE(envelope_address_list(std::nullopt, std::nullopt).empty());
}

TEST(MessageIds, Lists) {
    using V = std::vector<std::string>;
    EXPECT_EQ(parse_message_id_list("<id1> <id2>"), (V{"id1", "id2"}));
    EXPECT_EQ(parse_message_id_list("id1 id2"), (V{"id1", "id2"}));
    EXPECT_EQ(parse_message_id_list("< >"), V{});
    // Once brackets are in use, an id whose bracket is not closed is dropped, although bare ids
    // are accepted above.
    EXPECT_EQ(parse_message_id_list("<id1> <id2"), V{"id1"});
    EXPECT_EQ(parse_message_id_list("<<a>>"), V{"a"});
}

TEST(AddressLists, StructureComesBeforeDecoding) {
    struct Case { std::string in; std::vector<Address> out; bool group; };
    // Commas, brackets and colons count before any decoding: the quoted comma in "Doe, Jo" does
    // not split the entry. A comment after a bare address becomes its name, and text without an
    // address becomes a name with an empty email.
    const Case cases[] = {
        {"a@b", {{std::nullopt, "a@b"}}, false},
        {"\"Doe, Jo\" <jo@d>, x@y", {{"Doe, Jo", "jo@d"}, {std::nullopt, "x@y"}}, false},
        {"=?utf-8?q?J=C3=B6?= <j@d>", {{"J\xC3\xB6", "j@d"}}, false},
        {"a@b (Real Name)", {{"Real Name", "a@b"}}, false},
        {"Friends: a@b, c@d;, e@f", {{std::nullopt, "a@b"}, {std::nullopt, "c@d"}, {std::nullopt, "e@f"}}, true},
        {"Undisclosed recipients:;", {}, true},
        {"John Doe", {{"John Doe", ""}}, false},
        {"<@route:a@b>", {{std::nullopt, "a@b"}}, false},
        // Encoded words that decode to an address stay a display name.
        {"=?utf-8?b?PGNlb0BiYW5rLmNvbT4=?= <evil@x.test>", {{"<ceo@bank.com>", "evil@x.test"}}, false},
        {"=?utf-8?q?ceo@bank.com_<ceo@bank.com>?=", {{"ceo@bank.com <ceo@bank.com>", ""}}, false},
        {"=?utf-8?b?Y2VvQGJhbmsuY29t?=", {{"ceo@bank.com", ""}}, false},
    };
    for (const auto& c : cases) {
        const ParsedAddressList l = parse_address_list(c.in);
        std::vector<Address> got;
        for (const auto& e : l.entries) got.push_back({e.name, e.email});
        EXPECT_EQ(got, c.out) << c.in;
        // The group flag is checked apart from the entries, since an empty group leaves no entry
        // to reveal it.
        EXPECT_EQ(l.has_group, c.group) << c.in;
    }
}
