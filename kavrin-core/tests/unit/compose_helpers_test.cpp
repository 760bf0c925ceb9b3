// The small helpers of the outgoing-message code.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "base/time.hpp"
#include "compose/ids.hpp"
#include "compose/mime_writer.hpp"
#include "compose/text.hpp"

namespace {

using namespace kavrin_core;
using namespace kavrin_core::compose;

// Whitespace and brackets come off both ends repeatedly, so "< a@b >" gives "a@b". Brackets
// between two identifiers stay: "<a@b> <c@d>" gives "a@b> <c@d". When nothing is left the result
// is nullopt, not an empty string.
TEST(ComposeText, StripAngleBrackets) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"<<a@b>>", "a@b"}, {"  <a@b> ", "a@b"}, {"<>", std::nullopt}, {"   ", std::nullopt},
        {"<a@b> <c@d>", "a@b> <c@d"}, {"< a@b >", "a@b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(strip_angle_brackets(in), out) << in;
}

TEST(ComposeText, MessageIdDomain) {
    EXPECT_EQ(message_id_domain("abc@example.org"), "example.org");
    // The split is at the last "@", and the rest is returned untrimmed, trailing space included.
    EXPECT_EQ(message_id_domain("a@b@c "), "c ");
    // An "@" with nothing after it gives an empty domain. The fallback pelora.local is only for
    // text without any "@".
    EXPECT_EQ(message_id_domain("abc@"), "");
    EXPECT_EQ(message_id_domain("abc"), "pelora.local");
}

TEST(ComposeText, NewMessageId) {
    const std::regex shape("[0-9a-f]{32}@example\\.org");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string id = new_message_id("ann@example.org ");
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        EXPECT_EQ(id[12], '4') << id;  // version 4
        // With the hyphens left out, index 16 is the UUID variant digit. Its top two bits are 10,
        // which leaves just 8, 9, a or b.
        EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_TRUE(std::regex_match(new_message_id("no-at-sign"), std::regex("[0-9a-f]{32}@pelora\\.local")));
    // Unlike message_id_domain, this trims the address first and uses the fallback for an empty
    // domain too, so an identifier does not end in a bare "@".
    EXPECT_TRUE(std::regex_match(new_message_id("ann@  "), std::regex("[0-9a-f]{32}@pelora\\.local")));
}

TEST(ComposeText, StripHeader) {
    struct Case {
        const char* name;
        std::string in, out;
    };
    // A field is dropped together with its continuation lines, which start with a space or a tab.
    // The name matches in either case but must be followed directly by the colon, so "Bcc-Extra:"
    // and a bare "Bcc" line stay. Matching ends at the blank line, which keeps a "Bcc:" line in
    // the body. Without a blank line the whole input is header, and an unterminated last field
    // goes as well.
    const Case cases[] = {
        {"field in lower case with a continuation",
         "From: a\r\nbcc: x@y,\r\n  z@w\r\nBcc-Extra: keep\r\nTo: t\r\n\r\nBcc: body line\r\n",
         "From: a\r\nBcc-Extra: keep\r\nTo: t\r\n\r\nBcc: body line\r\n"},
        {"no blank line: all header", "Bcc: a\r\nTo: b\r\nBcc: c", "To: b\r\n"},
        {"the name alone is no field", "Bcc\r\nBcc:\r\n\r\n", "Bcc\r\n\r\n"},
        {"tab continuation", "Bcc: a\r\n\tb\r\nX: y\r\n\r\nz", "X: y\r\n\r\nz"},
        {"nothing to drop", "A: b\r\n\r\n", "A: b\r\n\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_header(c.in, "Bcc"), c.out) << c.name;
}

TEST(ComposeText, OutgoingAddress) {
    EXPECT_EQ(outgoing_address({"  Ann  ", " a@x "}), (OutgoingAddress{"Ann", "a@x"}));
    // A blank name becomes nullopt, so later code has one form of "no name" to handle.
    EXPECT_EQ(outgoing_address({"   ", "a@x"}), (OutgoingAddress{std::nullopt, "a@x"}));
    EXPECT_EQ(outgoing_address({std::nullopt, "a@x"}), (OutgoingAddress{std::nullopt, "a@x"}));
}

TEST(ComposeText, HeaderSafeMessageIds) {
    EXPECT_TRUE(is_header_message_id("a.b@c"));
    // Spaces, tabs, line breaks, angle brackets, non-ASCII bytes and the empty string each make an
    // identifier unfit for a header.
    for (const char* bad : {"", "a b@c", "a<b@c", "a>b@c", "a\r\nb", "\xd8\xa7@c", "a\tb"}) EXPECT_FALSE(is_header_message_id(bad)) << bad;
}

TEST(Dates, Rfc3339AndMailDate) {
    const auto t = parse_rfc3339("2025-03-04T09:05:07.250Z");
    ASSERT_TRUE(t);
    EXPECT_EQ(format_rfc3339(t->unix_seconds), "2025-03-04T09:05:07Z");
    EXPECT_EQ(format_mail_date(t->unix_seconds), "Tue, 4 Mar 2025 09:05:07 +0000");
    // A space may stand in for the "T", and the offset is subtracted: 12:00 at +03:00 is 09:00
    // UTC.
    EXPECT_EQ(format_rfc3339(parse_rfc3339("2025-03-04 12:00:00+03:00")->unix_seconds), "2025-03-04T09:00:00Z");
    EXPECT_EQ(format_mail_date(0), "Thu, 1 Jan 1970 00:00:00 +0000");
    EXPECT_EQ(format_mail_date(-1), "Wed, 31 Dec 1969 23:59:59 +0000");
    // This is one second after the end of year 9999. Years outside 0 to 9999 are written with a
    // sign, here with five digits.
    EXPECT_EQ(format_rfc3339(253402300800), "+10000-01-01T00:00:00Z");
    // Year 0 begins at -62167219200, so one second earlier falls in year -1, padded to four
    // digits.
    EXPECT_EQ(format_rfc3339(-62167219201), "-0001-12-31T23:59:59Z");
}

TEST(MimeWriter, EncodedWordsSplitBetweenScalars) {
    const std::string arabic = "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85";  // four two-byte letters
    std::string long_text;
    for (int i = 0; i < 40; ++i) long_text += arabic;
    const auto words = encoded_words(long_text);
    EXPECT_GT(words.size(), 1u);
    for (const auto& w : words) {
        // An encoded word may have 75 characters. The frame "=?UTF-8?B?" and "?=" takes 12, and
        // the 63 left hold 60 of base64, or 45 bytes. As that is odd, two-byte letters can fill
        // only 44, so the 320 bytes here need several words.
        EXPECT_LE(w.size(), 75u) << w;
        EXPECT_EQ(w.rfind("=?UTF-8?B?", 0), 0u);
    }
}

TEST(MimeWriter, QuotedPrintable) {
    // A space or tab right before a line break is encoded, since mail transport may strip trailing
    // whitespace. The CRLF itself stays a real line break.
    EXPECT_EQ(quoted_printable("a=b \r\nc\t\r\n\xc3\xa9"), "a=3Db=20\r\nc=09\r\n=C3=A9");
    const std::string long_line(200, 'x');
    const std::string encoded = quoted_printable(long_line);
    for (std::string_view rest = encoded; !rest.empty();) {
        const auto eol = rest.find("\r\n");
        const auto line = rest.substr(0, eol);
        // The 76 characters include the "=" of a soft line break.
        EXPECT_LE(line.size(), 76u);
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
    }
}

TEST(MimeWriter, CrlfLines) { EXPECT_EQ(crlf_lines("a\nb\rc\r\nd"), "a\r\nb\r\nc\r\nd"); }

TEST(MimeWriter, HeaderFieldsFoldAndNeverPass998) {
    HeaderBlock h;
    h.unstructured("Subject", std::string(3000, 'a'));  // one word: no place to fold, so encoded words
    // The first line reaches column 73 with the b's. The c's would take it to 134, so the fold
    // falls on the space before them, and that space opens the continuation line.
    h.unstructured("X-Long", "word " + std::string(60, 'b') + " " + std::string(60, 'c'));
    std::vector<OutgoingAddress> many;
    for (int i = 0; i < 100; ++i) many.push_back({"Person " + std::to_string(i), "p" + std::to_string(i) + "@x.org"});
    ASSERT_TRUE(h.addresses("To", many).ok());
    const std::string& bytes = h.bytes();
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t eol = bytes.find("\r\n", start);
        ASSERT_NE(eol, std::string::npos);
        EXPECT_LE(eol - start, 998u);
        start = eol + 2;
    }
    EXPECT_NE(bytes.find("X-Long: word " + std::string(60, 'b') + "\r\n " + std::string(60, 'c') + "\r\n"),
              std::string::npos)
        << bytes;
}

TEST(MimeWriter, AddressWithLineBreakIsRefused) {
    HeaderBlock h;
    auto st = h.addresses("To", {{std::nullopt, "a@x\r\nBcc: evil@y"}});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind, ErrorKind::Parse);
    EXPECT_EQ(st.error().text, "cannot build message: the address \"a@x\\r\\nBcc: evil@y\" holds a line break");
    // A refused field leaves nothing behind in the block, not even its name.
    EXPECT_EQ(h.bytes(), "");
}

}  // namespace
