// Preview text: the HTML stripper, character references, cleaning and cutting.
#include <random>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "decode/preview.hpp"

using namespace kavrin_core::decode;

// Checks how a body section becomes a one-line preview of at most 180 characters. Section bytes
// are transfer-decoded, converted from their charset and cleaned; HTML is first reduced to text by
// a stripper tested on its own. Cleaning is checked twice, with fixed cases and with random
// strings compared to a plain step-by-step reference.
TEST(Preview, CleanAndCut) {
    const std::string a300(300, 'a'), a180(180, 'a');
    struct Case { std::string in, out; };
    // The cut comes before the final trim: with 179 letters and " bcd" the 180th character is the
    // blank, so 179 remain. Invisible characters do not count: 178 letters, one blank and b make
    // exactly 180.
    const Case cases[] = {
        {"  a \t\n b  ", "a b"},
        {a300, a180},
        {a180, a180},
        {std::string(179, 'a') + " bcd", std::string(179, 'a')},
        {"wo\xE2\x80\x8Brd so\xC2\xAD" "ft", "word soft"},
        {"x\xEF\xBF\xBD", "x"},
        {std::string(179, 'a') + " " + std::string(5, 'b'), std::string(179, 'a')},
        {std::string(178, 'a') + " \xE2\x80\x8B b c", std::string(178, 'a') + " b"},
        {" \t" + a180 + " \xC2\xA0 ", a180},
        {"head " + std::string(20u << 20, 'z'), "head " + std::string(175, 'z')},
    };
    // The message is shortened because one input is over 20 MiB long.
    for (const auto& c : cases) EXPECT_EQ(clean_preview_text(c.in), c.out) << c.in.substr(0, 400);
    EXPECT_EQ(preview_from_section("caf\xC3", std::nullopt, false, TransferEncoding::Other), "caf");
    EXPECT_EQ(preview_from_section("Y2Fmw6k=", "utf-8", false, TransferEncoding::Base64), "caf\xC3\xA9");
    // Invalid bytes become U+FFFD in charset decoding, and cleaning then removes them.
    EXPECT_EQ(preview_from_section("abc\xFF\xFF", "unicode-1-1-utf-8", false, TransferEncoding::Other), "abc");
}

// The one-walk cleaning against its definition: drop the invisible characters, collapse white
// space, cut to 180 characters and trim the cut's end.
TEST(Preview, CleaningMatchesItsDefinition) {
    auto reference = [](std::string_view s) {
        std::string kept;
        std::size_t pos = 0;
        while (pos < s.size()) {
            const std::size_t start = pos;
            const char32_t c = kavrin_core::text::next_scalar(s, pos);
            // next_scalar has already moved pos on, so start is needed to copy the character's
            // original bytes.
            if (!(c == 0x00AD || c == 0x034F || (c >= 0x200B && c <= 0x200F) || c == 0xFEFF || c == 0xFFFD))
                kept.append(s.substr(start, pos - start));
        }
        // Collapsing must follow the removal: blanks on both sides of a dropped character become
        // neighbours and have to merge into one.
        std::string collapsed = kavrin_core::text::collapse_whitespace(kept);
        if (kavrin_core::text::scalar_len(collapsed) <= 180) return collapsed;
        return std::string(kavrin_core::text::trim_end(kavrin_core::text::take_scalars(collapsed, 180)));
    };
    const char* pieces[] = {"a", "b", " ", "\t", "\r\n", "\xC2\xA0", "\xE2\x80\x8B", "\xC2\xAD", "\xFF", "\xC3\xA9", "\xE3\x80\x80"};
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::string in;
        // 150 to 229 pieces, some of which vanish or merge, put results on both sides of the 180
        // limit. The fixed seed repeats the same inputs on each run.
        const int n = 150 + static_cast<int>(rng() % 80);
        for (int i = 0; i < n; ++i) in += pieces[rng() % std::size(pieces)];
        ASSERT_EQ(clean_preview_text(in), reference(in)) << in;
    }
}

TEST(Preview, HtmlStripper) {
    struct Case { std::string in, out; };
    // Block tags and br leave a blank, while o:p and comments leave nothing, so "Te" and "xt"
    // join. An unclosed tag, comment or style element swallows the rest: "a < b" gives "a".
    // References that are unknown, wrongly cased or name a surrogate stay as text.
    const Case cases[] = {
        {"<p>Hello</p><p>World</p>", "Hello World"},
        {"<style>p{color:red}</style>Text", "Text"},
        {"<head><title>T</title></head>Body", "Body"},
        {"<script>var a='<p>';</script>x", "x"},
        {"a<!-- hidden -->b", "ab"},
        {"<xml><o:p>junk</o:p></xml>Te<o:p></o:p>xt", "Text"},
        {"a<style>b", "a"},
        {"a<!-- b", "a"},
        {"a < b", "a"},
        {"Fish &amp; Chips", "Fish & Chips"},
        {"Fish &AMP; Chips", "Fish &AMP; Chips"},
        {"a&nbsp;b", "a b"},
        {"&#233;&#xE9;", "\xC3\xA9\xC3\xA9"},
        {"&#xD800; &#-1;", "&#xD800; &#-1;"},
        {"&#0;", std::string("\0", 1)},
        {"a &verylongname; b", "a &verylongname; b"},
        {"<styles>x</styles>", "x"},   // not the style element
        {"a<br/>b<DIV>c", "a b c"},
        {"</style>x", "x"},
        {"<style\xC2\xA0type=x>p{}</style>Text", "Text"},   // names end at any Unicode white space
        {"a<p\xE3\x80\x80" "class=x>b", "a b"},
    };
    for (const auto& c : cases) EXPECT_EQ(html_to_preview_text(c.in), c.out) << c.in;
}
