// MIME parameters and the preview part of a body structure.
#include <gtest/gtest.h>

#include "decode/params.hpp"
#include "decode/structure.hpp"

using namespace kavrin_core;
using namespace kavrin_core::decode;

// Checks MIME parameter lookup, content-type parsing and the choice of the body part used for a
// preview. Parameter tests work on lists or header strings directly. Structure tests first build a
// draft with leaf and multi, then pass it through mail::tree_of and query the root, so nesting and
// part order in the draft decide the section numbers expected.
TEST(Params, PlainExtendedAndContinued) {
    struct Case { ParamList params; std::optional<std::string> out; };
    // Names match without regard to case and the last duplicate wins. Numbered pieces are joined
    // by number, not by position, and before charset decoding: %C3 from piece 0 and %A9 from piece
    // 1 form one letter. A suffix that is no number, such as *x, is ignored and does not hide a
    // usable name.
    const Case cases[] = {
        {{{"name", "a.pdf"}}, "a.pdf"},
        {{{"NAME", "a.pdf"}}, "a.pdf"},
        {{{"name", "a"}, {"name", "b"}}, "b"},
        {{{"name*", "utf-8''%C3%A9t%C3%A9.txt"}}, "\xC3\xA9t\xC3\xA9.txt"},
        {{{"name*", "''abc"}}, "abc"},
        {{{"name*", "%41"}}, "A"},
        {{{"name*0", "long"}, {"name*1", "name.txt"}}, "longname.txt"},
        {{{"name*1", "name.txt"}, {"name*0", "long"}}, "longname.txt"},
        {{{"name*0*", "utf-8''%C3"}, {"name*1*", "%A9"}}, "\xC3\xA9"},
        {{{"name*0", "a"}, {"name*1*", "%41"}}, "aA"},
        {{{"name*x", "1"}, {"name*", "b"}}, "b"},
        {{{"name*x", "1"}, {"name", "c"}}, "c"},
        {{{"name*x", "1"}}, std::nullopt},
        {{{"name*+1", "b"}, {"name*0", "a"}}, "ab"},
        {{{"name*99999999999", "x"}}, std::nullopt},
        {{{"name", "=?UTF-8?B?w6k=?=.pdf"}}, "\xC3\xA9.pdf"},
        {{{"name", "a   b"}}, "a b"},
        {{{"filename", "x"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(param_list_value(c.params, "name"), c.out);
    EXPECT_EQ(percent_decode("100%"), "100%");
    // A percent sign without two hex digits after it stays as written, so no text is lost.
    EXPECT_EQ(percent_decode("%zz"), "%zz");
    EXPECT_EQ(percent_decode("%4"), "%4");
}

TEST(Params, ContentTypeValues) {
    // The comment is removed and "bad" is skipped for want of "=", leaving charset and name. Type
    // and subtype keep their case here.
    const auto ct = parse_content_type(" Text/HTML ; charset=\"utf-8\" (comment); name=a\\\"b; bad");
    EXPECT_EQ(ct.type, "Text");
    EXPECT_EQ(ct.subtype, "HTML");
    ASSERT_EQ(ct.params.size(), 2u);
    EXPECT_EQ(ct.params[0], (std::pair<std::string, std::string>{"charset", "utf-8"}));
    EXPECT_FALSE(parse_content_type("text").subtype);
}

namespace {
// The kind is chosen by exact lower-case comparison, so a type written "TEXT" gets kind Basic. It
// has to be chosen before the type string is moved away.
mail::BodyDraft leaf(std::string type, std::string sub, std::optional<std::string> disposition = std::nullopt) {
    mail::BodyDraft b;
    b.kind = type == "text" ? mail::BodyStructure::Kind::Text
             : type == "message" ? mail::BodyStructure::Kind::Message
                                 : mail::BodyStructure::Kind::Basic;
    b.content_type.type = std::move(type);
    b.content_type.subtype = std::move(sub);
    if (disposition) b.disposition = mail::BodyDraft::Disposition{*disposition, std::nullopt};
    return b;
}
// Parts are appended in argument order, which fixes their section numbers from 1. They are moved
// from, even when passed by name, so a caller must not reuse them.
template <class... P>
mail::BodyDraft multi(std::string sub, P&&... parts) {
    mail::BodyDraft b;
    b.kind = mail::BodyStructure::Kind::Multipart;
    b.content_type.type = "multipart";
    b.content_type.subtype = std::move(sub);
    (b.parts.push_back(std::move(parts)), ...);
    return b;
}
}  // namespace

TEST(Structure, PreviewPartChoice) {
    struct Case { mail::BodyDraft s; std::optional<std::string> section; bool html; };
    std::vector<Case> cases;
    cases.push_back({multi("alternative", leaf("text", "plain"), leaf("text", "html")), "1", false});
    // The disposition is compared without regard to case; the plain part is an attachment, so the
    // HTML part wins.
    cases.push_back({multi("mixed", leaf("text", "html"), leaf("text", "plain", "ATTACHMENT")), "1", true});
    cases.push_back({multi("mixed", multi("alternative", leaf("text", "plain"), leaf("text", "html")),
                                     leaf("application", "pdf")), "1.1", false});
    // The text inside an attached message is not a candidate, so this structure has no preview
    // part.
    auto msg = leaf("message", "rfc822");
    msg.body = std::make_unique<mail::BodyDraft>(leaf("text", "plain"));
    cases.push_back({multi("mixed", std::move(msg), leaf("application", "pdf")), std::nullopt, false});
    // A body that is not multipart has no part number and is addressed as TEXT.
    cases.push_back({leaf("text", "plain"), "TEXT", false});
    cases.push_back({leaf("text", "plain", "attachment"), std::nullopt, false});
    // Plain text is preferred over HTML even when it comes later and deeper: part 1 of part 2 is
    // "2.1".
    cases.push_back({multi("mixed", leaf("text", "html"), multi("x", leaf("text", "PLAIN"))), "2.1", false});
    for (const auto& c : cases) {
        const auto p = choose_preview_part(mail::tree_of(c.s).root());
        EXPECT_EQ(p ? std::optional<std::string>(p->section) : std::nullopt, c.section);
        if (p) {
            EXPECT_EQ(p->is_html, c.html);
        }
    }
}

TEST(Structure, EncodingsAndCharsets) {
    auto b = leaf("text", "plain");
    // An encoding given as free text is still recognised after trimming and ignoring case.
    b.fields.encoding = {mail::TransferEncoding::Kind::Other, " Base64 "};
    EXPECT_EQ(body_part_transfer_encoding(mail::tree_of(b).root()), TransferEncoding::Base64);
    b.fields.encoding = {mail::TransferEncoding::Kind::Other, "x-uuencode"};
    EXPECT_EQ(body_part_transfer_encoding(mail::tree_of(b).root()), TransferEncoding::Other);
    b.fields.encoding = {mail::TransferEncoding::Kind::QuotedPrintable, ""};
    EXPECT_EQ(body_part_transfer_encoding(mail::tree_of(b).root()), TransferEncoding::QuotedPrintable);
    auto t = leaf("text", "html");
    t.content_type.params = mail::BodyParamList{{"CHARSET", "\"koi8-r\""}};
    // The search goes past the image, which has no charset, to the second part, and returns the
    // value with its quotes.
    EXPECT_EQ(find_charset_param(mail::tree_of(multi("mixed", leaf("image", "png"), std::move(t))).root()), "\"koi8-r\"");
    // This leaf has kind Basic, so the MIME type must come from the type strings, lower-cased.
    EXPECT_EQ(body_part_mime_type(mail::tree_of(leaf("TEXT", "Plain")).root()), "text/plain");
}
