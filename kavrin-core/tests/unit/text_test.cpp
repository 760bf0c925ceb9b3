/*
 * Checks the text helpers and the display of errors against literal results, except for the fast
 * scans, which are compared with slow reference scans over random texts. The shortening test
 * measures its result with the scalar helpers, so a fault in those can show up there too. The
 * tests share no state and can run in any order.
 */
#include <random>

#include <gtest/gtest.h>

#include "base/result.hpp"
#include "base/text.hpp"

using namespace kavrin_core;
using namespace kavrin_core::text;

TEST(Text, TrimUsesUnicodeWhiteSpace) {
    EXPECT_EQ(trim("\xC2\xA0 a b\xE3\x80\x80\t"), "a b");
    // The literal is split because a hex escape takes in every hex digit that follows, and the
    // letter a is one.
    EXPECT_EQ(trim("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // zero-width space is not white space
    EXPECT_EQ(trim(""), "");
    // The whole run of space, U+0085, newline and space becomes one space, and the ends are
    // trimmed.
    EXPECT_EQ(collapse_whitespace("  a \xC2\x85\n b  "), "a b");
}

TEST(Text, LossyUtf8ReplacesEachMaximalSubpart) {
    struct Case { std::string in, out; };
    // E2 82 could still begin a valid character, so the two bytes get one replacement. A0 can't
    // follow ED, so there each byte is replaced alone.
    const Case cases[] = {
        {"abc", "abc"},
        {"\xC3", "\xEF\xBF\xBD"},
        {"\xE2\x82x", "\xEF\xBF\xBDx"},            // truncated 3-byte sequence is one subpart
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogates: three
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    EXPECT_TRUE(is_valid_utf8("\xEF\xBF\xBD ok"));
    // C0 80 is an overlong form of NUL, which UTF-8 forbids.
    EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
}

// The word-at-a-time runs end where a byte-at-a-time scan ends, from every start and at every length, and
// UTF-8 validity through them agrees with decoding scalar by scalar.
TEST(Text, RunsEndWhereAByteScanEnds) {
    const unsigned char alphabet[] = {'a', ' ', '~', '"', '\\', '\n', '\r', 0x00, 0x1f, 0x20, 0x7f, 0x80, 0xbf, 0xc3, 0xa9,
                                      0xe2, 0x82, 0xac, 0xed, 0xa0, 0xf0, 0x9f, 0xff};
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 rng(5);
    const auto byte_end = [](std::string_view s, std::size_t i, auto keep) {
        while (i < s.size() && keep(static_cast<unsigned char>(s[i]))) ++i;
        return i;
    };
    const auto ascii = [](unsigned char c) { return c < 0x80; };
    const auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; };
    for (int round = 0; round < 3000; ++round) {
        // short and long texts, mostly plain so that whole words and blocks pass, with the odd byte of
        // the alphabet among them, often or seldom
        std::string s(round % 2 ? rng() % 40 : rng() % 300, 'x');
        // Two rounds in three replace about one byte in 6, the third about one in 90, which leaves
        // long plain runs.
        const unsigned odds = round % 3 ? 6 : 90;
        for (char& c : s)
            if (rng() % odds == 0) c = static_cast<char>(alphabet[rng() % std::size(alphabet)]);
        // Starting at each offset varies the alignment, and from equal to the size checks the
        // empty run at the end.
        for (std::size_t from = 0; from <= s.size(); ++from) {
            ASSERT_EQ(ascii_run_end(s, from), byte_end(s, from, ascii)) << s << " from " << from;
            ASSERT_EQ(json_plain_run_end(s, from), byte_end(s, from, plain)) << s << " from " << from;
        }
        bool valid = true;
        for (std::size_t pos = 0; pos < s.size() && valid;) {
            const std::size_t start = pos;
            // next_scalar returns 0xFFFD both for bad bytes and for a real U+FFFD, so the bytes it
            // consumed decide: a lone C3 is invalid, EF BF BD is valid.
            valid = next_scalar(s, pos) != 0xFFFD || s.compare(start, pos - start, "\xEF\xBF\xBD") == 0;
        }
        ASSERT_EQ(is_valid_utf8(s), valid) << s;
    }
}

TEST(Text, ScalarLengths) {
    EXPECT_EQ(scalar_len("\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85"), 4u);  // Arabic "salam"
    EXPECT_EQ(take_scalars("\xD8\xB3\xD9\x84x", 2), "\xD8\xB3\xD9\x84");
}

TEST(Text, ShortenServerText) {
    const std::string a500 = [] { std::string s; for (int i = 0; i < 500; ++i) s += "\u00e9"; return s; }();
    // 500 scalars of two bytes each pass unchanged, so the limit counts scalars, not bytes. One
    // more scalar leaves 499 and the ellipsis, again 500.
    EXPECT_EQ(shorten_text(a500, "NO"), a500);
    std::string a501 = a500 + "x";
    std::string got = shorten_text(a501, "NO");
    EXPECT_EQ(scalar_len(got), 500u);
    EXPECT_EQ(got, std::string(take_scalars(a500, 499)) + "\u2026");
    const std::string long_fallback(600, 'f');
    // The fallback for an empty text is returned uncut, even at 600 scalars.
    EXPECT_EQ(shorten_text("", long_fallback), long_fallback);
}

TEST(CoreErrorDisplay, PrefixAndCodeFollowTheKind) {
    EXPECT_EQ(CoreError::tls_unavailable("x").display(), "TLS error: x");
    EXPECT_EQ(error_code(ErrorKind::NotFound), "notFound");
    EXPECT_EQ(error_code(ErrorKind::KeywordsFull), "keywordsFull");
    Result<int> r = CoreError::network("down");
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "network error: down");
}
