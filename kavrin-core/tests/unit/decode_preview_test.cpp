// Preview text: the HTML stripper, character references, cleaning and cutting.
#include <gtest/gtest.h>

#include "decode/preview.hpp"

using namespace kavrin_core::decode;

TEST(Preview, CleanAndCut) {
    const std::string a300(300, 'a'), a180(180, 'a');
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"  a \t\n b  ", "a b"},
        {a300, a180},
        {a180, a180},
        {std::string(179, 'a') + " bcd", std::string(179, 'a')},
        {"wo\xE2\x80\x8Brd so\xC2\xAD" "ft", "word soft"},
        {"x\xEF\xBF\xBD", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_preview_text(c.in), c.out) << c.in;
    EXPECT_EQ(preview_from_section("caf\xC3", std::nullopt, false, TransferEncoding::Other), "caf");
    EXPECT_EQ(preview_from_section("Y2Fmw6k=", "utf-8", false, TransferEncoding::Base64), "caf\xC3\xA9");
    EXPECT_EQ(preview_from_section("abc\xFF\xFF", "unicode-1-1-utf-8", false, TransferEncoding::Other), "abc");
}

TEST(Preview, HtmlStripper) {
    struct Case { std::string in, out; };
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
