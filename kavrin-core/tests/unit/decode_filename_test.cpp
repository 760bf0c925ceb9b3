// File-name sanitising, text helpers and dates.
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "base/time.hpp"
#include "compose/text.hpp"
#include "decode/filename.hpp"

using namespace kavrin_core;
using namespace kavrin_core::decode;

// Checks file-name sanitising, small text helpers and the parsing of three date formats. The tests
// share no state; tables hold input and expected output, and a failing row prints its input.
// Parsed dates go back through format_rfc3339 as UTC strings, so a wrong offset or calendar step
// shows up as a different string.
TEST(FileNames, Sanitising) {
    const std::string l250(250, 'l');
    struct Case { std::string in, out; };
    // The limit is 200 characters, and a short extension survives it: 250 letters plus ".pdf"
    // become 196 + 4. The 18-character extension gets no such room, so that name is simply cut at
    // 200.
    const Case cases[] = {
        {"report: Q1/Q2 <final>?.pdf", "report_ Q1_Q2 _final__.pdf"},
        {"a\tb\nc", "a b c"},
        {"  name.txt  ", "name.txt"},
        {".htaccess", "_htaccess"},
        {"...hidden", "_hidden"},
        {"...", "_"},
        {l250 + ".pdf", std::string(196, 'l') + ".pdf"},
        {l250 + ".verylongextension", (l250 + ".verylongextension").substr(0, 200)},
        {std::string(200, 'x'), std::string(200, 'x')},
        {std::string(300, 'x'), std::string(200, 'x')},
        {"", ""},
        {" \xC2\xA0 ", ""},
        {"a\x01\x7F" "b\xC2\x85" "c", "a__b c"},
        {"x\xE2\x80\xAE" "fdp.exe", "xfdp.exe"},               // bidi override removed
        {"\xE2\x81\xA6" "a\xE2\x81\xA9.txt", "a.txt"},         // isolates removed
        {"\xD8\xAA\xD9\x82\xD8\xB1\xD9\x8A\xD8\xB1.pdf", "\xD8\xAA\xD9\x82\xD8\xB1\xD9\x8A\xD8\xB1.pdf"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
    // Lengths count characters: 250 two-byte letters keep 196 of them and the extension.
    std::string arabic;
    for (int i = 0; i < 250; ++i) arabic += "\xD8\xA8";
    EXPECT_EQ(text::scalar_len(sanitize_file_name(arabic + ".pdf")), 200u);
}

TEST(TextHelpers, Basics) {
    EXPECT_EQ(truncate_chars("\xC3\xA9t\xC3\xA9", 1), "\xC3\xA9");
    EXPECT_EQ(truncate_chars("abc", 0), "");
    EXPECT_EQ(text::collapse_whitespace("  a\n\tb "), "a b");
    // Quotes come off both ends however many there are, while the one between b and c stays.
    EXPECT_EQ(text::trim_quotes("\"\"\"ab\"c\"\""), "ab\"c");
    EXPECT_EQ(text::trim_quotes("\"\"\""), "");
    EXPECT_EQ(compose::strip_angle_brackets(" <<a@b>> "), "a@b");
    EXPECT_EQ(compose::strip_angle_brackets("<>"), std::nullopt);
}

TEST(Dates, InternalDateAndRfc3339) {
    const auto d = parse_internal_date(" \"17-Jul-1996 02:44:25 -0700\"");
    ASSERT_TRUE(d);
    // -0700 is -(7 * 60) = -420 minutes, and UTC is local time minus the offset: 02:44:25 becomes
    // 09:44:25.
    EXPECT_EQ(d->offset_minutes, -420);
    EXPECT_EQ(format_rfc3339(d->unix_seconds), "1996-07-17T09:44:25Z");
    EXPECT_FALSE(parse_internal_date("1996-07-17"));
    // A one-digit day is padded with a blank, which must not be taken for a missing digit.
    EXPECT_TRUE(parse_internal_date(" 7-Jul-1996 02:44:25 +0000"));
    struct Case { std::string in; std::optional<std::string> out; };
    // A blank or lower-case t may separate date and time, and fractions are dropped, but an offset
    // is required and the day must exist: 2023 has no 29 February.
    const Case cases[] = {
        {"2024-05-01 09:30:00+02:00", "2024-05-01T07:30:00Z"},
        {"2024-05-01t09:30:00.123Z", "2024-05-01T09:30:00Z"},
        {"2024-05-01T09:30:00", std::nullopt},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"tomorrow", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto t = parse_rfc3339(c.in);
        EXPECT_EQ(t ? std::optional<std::string>(format_rfc3339(t->unix_seconds)) : std::nullopt, c.out) << c.in;
    }
    // Times before 1970 must round down to the previous day; division towards zero would land on 1
    // January.
    EXPECT_EQ(format_rfc3339(-1), "1969-12-31T23:59:59Z");
}

TEST(Dates, Rfc2822) {
    struct Case { std::string in; std::optional<std::string> out; };
    // Unlike the RFC 3339 parser, this one rolls an impossible day over: 31 February 2023 is 3
    // days past the 28th, so 3 March. EST counts as -5 hours, 08:49:37 giving 13:49:37.
    const Case cases[] = {
        {"Mon, 1 Jan 2024 10:00:00 +0200", "2024-01-01T08:00:00Z"},
        {"1 Jan 24 10:00 GMT", "2024-01-01T10:00:00Z"},
        {"Tue, 31 Feb 2023 12:00:00 +0000", "2023-03-03T12:00:00Z"},
        {"Sun, 06 Nov 1994 08:49:37 EST (comment)", "1994-11-06T13:49:37Z"},
        {"garbage", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto p = parse_rfc2822_date(c.in);
        EXPECT_EQ(p ? std::optional<std::string>(format_rfc3339(unix_seconds_of(*p))) : std::nullopt, c.out) << c.in;
    }
}
