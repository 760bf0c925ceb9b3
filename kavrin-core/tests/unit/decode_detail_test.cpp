// Part ids, extraction, bodies and the detail rules that the corpus does not show one by one.
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "decode/bodies.hpp"
#include "decode/detail.hpp"
#include "decode/parts.hpp"

using namespace kavrin_core;
using namespace kavrin_core::decode;

namespace {

// Feeds small handwritten messages to the parser, the detail builder and the part extractors, and
// checks one rule at a time. A message is parsed into a tree whose leaf parts get dotted ids; the
// detail lists attachments under those ids, and extraction finds the same part again from the raw
// bytes. The builder also joins text and html bodies, puts referenced images into the html and
// reads the header fields. The helper fixes the clock at zero and lets a test set the budget for
// embedded images, so dates and html come out the same on every run.
MessageDetail detail(const std::string& raw, std::optional<std::string_view> internal = std::nullopt,
                     std::size_t cap = kMaxEmbeddedBytes) {
    DetailOptions o;
    o.now = 0;
    o.max_embedded_bytes = cap;
    auto d = build_message_detail("INBOX", 1, raw, mail::Flags{}, internal, 0, o);
    EXPECT_TRUE(d.ok());
    return d.ok() ? std::move(*d) : MessageDetail{};
}

// A message that can't be parsed gives an empty list, which would differ from any expected ids.
std::vector<std::string> ids_of(const std::string& raw) {
    std::vector<std::string> out;
    auto m = parse_mime_message(raw);
    if (!m) return out;
    for (const auto& e : list_part_ids(*m)) out.push_back(e.id);
    return out;
}

// The outer multipart has three children: an alternative holding plain and html, a base64 PDF, and
// an attached message with a multipart of its own. The ids are therefore 1.1, 1.2, 2 and 3.
const std::string kNested =
    "Content-Type: multipart/mixed; boundary=a\r\n\r\n"
    "--a\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n"
    "--b\r\nContent-Type: text/plain\r\n\r\nplain\r\n--b\r\nContent-Type: text/html\r\n\r\n<p>h</p>\r\n--b--\r\n"
    "--a\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n"
    "--a\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\nContent-Type: multipart/mixed; boundary=c\r\n\r\n"
    "--c\r\nContent-Type: text/plain\r\n\r\nin\r\n--c--\r\n"
    "--a--\r\n";

}  // namespace

TEST(PartIds, NumberingAndExtraction) {
    // A message without any multipart still has one part, and its id is "1".
    EXPECT_EQ(ids_of("Subject: x\r\n\r\nbody"), std::vector<std::string>{"1"});
    EXPECT_EQ(ids_of(kNested), (std::vector<std::string>{"1.1", "1.2", "2", "3"}));

    // When bytes is empty the id must be refused, and only then is kind read.
    struct Case { std::string id; std::optional<std::string> bytes; ErrorKind kind; };
    // Ids are matched exactly, so a leading space or zero finds nothing. Part 2 is compared after
    // base64 decoding: "JVBERg==" becomes "%PDF". Part 3 comes out as the whole inner message,
    // headers included, and ends at "--c--", because the line break before the outer boundary
    // belongs to that boundary.
    const Case cases[] = {
        {"1.1", "plain", ErrorKind::NotFound},
        {"2", "%PDF", ErrorKind::NotFound},
        {"3", "Subject: inner\r\nContent-Type: multipart/mixed; boundary=c\r\n\r\n--c\r\nContent-Type: text/plain\r\n\r\nin\r\n--c--",
         ErrorKind::NotFound},
        {"1", std::nullopt, ErrorKind::NotFound},     // a multipart has no id
        {"3.1", std::nullopt, ErrorKind::NotFound},   // inside an attached message
        {" 2", std::nullopt, ErrorKind::NotFound},
        {"02", std::nullopt, ErrorKind::NotFound},
    };
    for (const auto& c : cases) {
        auto r = extract_message_part(kNested, c.id);
        if (c.bytes) {
            ASSERT_TRUE(r.ok()) << c.id;
            EXPECT_EQ(r->bytes, *c.bytes) << c.id;
            EXPECT_EQ(r->attachment.id, c.id);
        } else {
            ASSERT_FALSE(r.ok()) << c.id;
            EXPECT_EQ(r.error().kind, c.kind);
            EXPECT_EQ(r.error().text, fmt::format("part {} not found", c.id));
        }
    }
    // An empty message is a parse error, not a missing part, although the id "1" would be valid
    // for any single-part message.
    auto bad = extract_message_part("", "1");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), CoreError::parse("message could not be parsed"));
    // The detail builder names the uid it was given, here 42, in its own parse error.
    auto d = build_message_detail("INBOX", 42, "no headers at all\r\n", mail::Flags{}, std::nullopt, 0);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error(), CoreError::parse("message 42 could not be parsed"));
}

TEST(PartIds, AttachedMessagesStopAtDepthThree) {
    std::string raw = "Subject: leaf\r\n\r\nleaf\r\n";
    // Each turn wraps the text so far in another message, so d4 ends up outermost and the leaf
    // lies five levels down.
    for (int i = 0; i < 5; ++i) raw = fmt::format("Subject: d{}\r\nContent-Type: message/rfc822\r\n\r\n{}", i, raw);
    auto m = parse_mime_message(raw);
    ASSERT_TRUE(m);
    int depth = 0;
    const ParsedMessage* cur = m.get();
    // Walks from d4 through d3 and d2 to d1, which is depth 3.
    while (cur->parts[0].kind == BodyKind::Message) {
        cur = cur->parts[0].message.get();
        ++depth;
    }
    EXPECT_EQ(depth, 3);
    // The part inside d1 is still labelled message/rfc822 but is kept as plain bytes, so nesting
    // can't drive the parser any deeper.
    EXPECT_EQ(cur->parts[0].kind, BodyKind::Binary);
}

TEST(Attachments, Records) {
    // The expected kind comes from the parser, and the other values from the attachment record
    // built on that part.
    struct Case { std::string headers; BodyKind kind; std::string mime, filename; bool is_inline; std::optional<std::string> cid; };
    // A Content-ID or an inline disposition makes an image inline, but a PDF stays a normal
    // attachment even when its kind is InlineBinary. With two Content-Type fields the last
    // readable one wins, while of two filename parameters the first wins. The encoded filename*
    // beats a plain filename, so "%C3%A9.pdf" becomes "é.pdf". Slashes turn into underscores, and
    // a filename of just "_" gives the default name instead of falling back to the name parameter.
    const Case cases[] = {
        {"Content-Type: image/png\r\nContent-ID: <a>\r\n", BodyKind::Binary, "image/png", "attachment.png", true, "a"},
        {"Content-Type: image/png\r\n", BodyKind::Binary, "image/png", "attachment.png", false, std::nullopt},
        {"Content-Type: image/png\r\nContent-Disposition: INLINE\r\n", BodyKind::InlineBinary, "image/png", "attachment.png", true, std::nullopt},
        {"Content-Type: application/pdf\r\nContent-Disposition: inline\r\n", BodyKind::InlineBinary, "application/pdf", "attachment.pdf", false, std::nullopt},
        {"Content-Type: text/plain\r\nContent-Type: ;;\r\n", BodyKind::Text, "text/plain", "attachment.txt", false, std::nullopt},
        {"Content-Type: text/plain\r\nContent-Type: Text/HTML; charset=x\r\n", BodyKind::Html, "text/html", "attachment.html", false, std::nullopt},
        {"Content-Type: text\r\n", BodyKind::Text, "text", "attachment.bin", false, std::nullopt},
        {"Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"a/b/c.pdf\"\r\n", BodyKind::Binary, "application/pdf", "a_b_c.pdf", false, std::nullopt},
        {"Content-Type: application/pdf; name=n.pdf\r\nContent-Disposition: attachment; filename=\"_\"\r\n", BodyKind::Binary, "application/pdf", "attachment.pdf", false, std::nullopt},
        {"Content-Type: application/pdf\r\nContent-ID:  <<logo7>>  \r\n", BodyKind::Binary, "application/pdf", "attachment.pdf", false, "logo7"},
        {"Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=a.pdf; filename=b.exe\r\n", BodyKind::Binary, "application/pdf", "a.pdf", false, std::nullopt},
        {"Content-Type: application/pdf; name=a.pdf; name=b.exe\r\n", BodyKind::Binary, "application/pdf", "a.pdf", false, std::nullopt},
        {"Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=a.txt; filename*=utf-8''%C3%A9.pdf\r\n", BodyKind::Binary, "application/pdf", "\xC3\xA9.pdf", false, std::nullopt},
    };
    for (const auto& c : cases) {
        // The header text already ends in a line break, so the one added here makes the blank line
        // before the body.
        const std::string raw = c.headers + "\r\nx";
        auto m = parse_mime_message(raw);
        ASSERT_TRUE(m) << c.headers;
        EXPECT_EQ(m->parts[0].kind, c.kind) << c.headers;
        const Attachment a = attachment_from_part(m->parts[0], "1");
        EXPECT_EQ(a.mime_type, c.mime) << c.headers;
        EXPECT_EQ(a.filename, c.filename) << c.headers;
        EXPECT_EQ(a.is_inline, c.is_inline) << c.headers;
        EXPECT_EQ(a.content_id, c.cid) << c.headers;
    }
    // The lookup is by exact lower-case type: "application/PDF" finds no extension and gets .bin,
    // where "application/pdf" gives .pdf above.
    EXPECT_EQ(default_attachment_name("application/PDF"), "attachment.bin");
    EXPECT_EQ(default_attachment_name("application/x-pkcs7-mime"), "smime.p7m");
    EXPECT_EQ(default_attachment_name("message/rfc822"), "attachment.eml");
}

TEST(Bodies, TextPiecesAndCidReferences) {
    // The ampersand is escaped too, so a literal "&lt;" in the text becomes "&amp;lt;" and is
    // shown as typed. The ">" can stay, and a CRLF pair gives one line break, not two.
    EXPECT_EQ(text_to_html("a<b>&lt;\r\nc"), "<html><body>a&lt;b>&amp;lt;<br/>c</body></html>");

    const std::string png = base64_encode("PNGDATA");
    // The html refers to one image three ways: in upper case, in lower case, and with
    // percent-encoded angle brackets. The bare "cid:" names nothing and must stay as it is.
    const std::string raw =
        "Content-Type: multipart/related; boundary=r\r\n\r\n"
        "--r\r\nContent-Type: text/html\r\n\r\n<a href=cid:LOGO)>x</a> cid:logo\"q cid: cid:%3clogo%3E\r\n"
        "--r\r\nContent-Type: image/png\r\nContent-ID: <Logo>\r\nContent-Transfer-Encoding: base64\r\n\r\n" + png + "\r\n"
        "--r--\r\n";
    const std::string url = "data:image/png;base64," + png;
    const MessageDetail d = detail(raw);
    EXPECT_EQ(d.html, "<a href=" + url + ")>x</a> " + url + "\"q cid: " + url);
    // Once the image is embedded in the html it is no longer listed as an attachment.
    EXPECT_TRUE(d.attachments.empty());

    // With a budget for two copies, the third reference stays as written and the image stays listed.
    const MessageDetail capped = detail(raw, std::nullopt, 14);
    EXPECT_EQ(capped.html, "<a href=" + url + ")>x</a> " + url + "\"q cid: cid:%3clogo%3E");
    // With no budget the html is left untouched, and the image has to stay listed so that it isn't
    // lost.
    const MessageDetail none = detail(raw, std::nullopt, 0);
    EXPECT_EQ(none.html, "<a href=cid:LOGO)>x</a> cid:logo\"q cid: cid:%3clogo%3E");
    ASSERT_EQ(none.attachments.size(), 1u);
    EXPECT_TRUE(none.attachments[0].is_inline);
    // An inline image alone doesn't set the attachment flag, even while it is in the list.
    EXPECT_FALSE(none.has_attachments);
}

TEST(Bodies, AnUnfinishedTagIsCutOff) {
    // Text is cut back to the start of a tag that never ends. A ">" inside quotes doesn't end a
    // tag, so title="a>b" survives. An open comment, style or textarea is cut together with its
    // content, and plaintext is cut in any case because html gives it no closing tag. A "<"
    // followed by a space is ordinary text and stays.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"<p>a</p>", "<p>a</p>"},
        {"<p>a</p><img src=\"http://x/?", "<p>a</p>"},
        {"<p>a</p><img src='http://x/?", "<p>a</p>"},
        {"<p>a<img src=http://x/?a", "<p>a"},
        {"<p title=\"a>b\">x</p><a", "<p title=\"a>b\">x</p>"},
        {"x<!-- open", "x"},
        {"x<!-- a --><!doctype html>y", "x<!-- a --><!doctype html>y"},
        {"x<style>@import url(http://x/?", "x"},
        {"x<STYLE>p{}</Style>y", "x<STYLE>p{}</Style>y"},
        {"x<textarea>", "x"},
        {"x<plaintext>y", "x"},
        {"a < b and c <", "a < b and c <"},
        {"x</p", "x"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(closed_html(in), out) << in;

    // The attack that reads an encrypted or armoured part into a picture address of the part before it.
    const std::string raw =
        "Content-Type: multipart/mixed; boundary=e\r\n\r\n"
        "--e\r\nContent-Type: text/html\r\n\r\n<p>before</p><img src=\"http://127.0.0.1:1/?\r\n"
        "--e\r\nContent-Type: text/plain\r\n\r\n-----BEGIN PGP MESSAGE-----\r\nSECRET\r\n-----END PGP MESSAGE-----\r\n"
        "--e\r\nContent-Type: text/html\r\n\r\n\">after\r\n--e--\r\n";
    const MessageDetail d = detail(raw);
    ASSERT_TRUE(d.html);
    // The unfinished image tag must be gone entirely, not merely closed.
    EXPECT_EQ(d.html->find("<img"), std::string::npos);
    EXPECT_NE(d.html->find("SECRET"), std::string::npos);  // shown as text, not carried in an address
    // a message of one part keeps its html as written
    EXPECT_EQ(detail("Content-Type: text/html\r\n\r\n<p>a</p><img src=\"x").html, "<p>a</p><img src=\"x");
}

TEST(Bodies, TextBodyJoining) {
    // The middle of the three text parts is empty. The joined text has one blank line between a
    // and b, and the empty part doesn't stop the join.
    const std::string raw =
        "Content-Type: multipart/mixed; boundary=m\r\n\r\n"
        "--m\r\nContent-Type: text/plain\r\n\r\na\r\n--m\r\nContent-Type: text/plain\r\n\r\n\r\n"
        "--m\r\nContent-Type: text/plain\r\n\r\nb\r\n--m--\r\n";
    EXPECT_EQ(detail(raw).text, "a\n\nb");
    // Html holding only a space gives no text at all, instead of a blank string.
    EXPECT_EQ(detail("Content-Type: text/html\r\n\r\n<p> </p>").text, std::nullopt);
    const MessageDetail plain = detail("Content-Type: text/plain\r\n\r\nhello");
    // The builder doesn't make up html for a plain message; the optional stays empty.
    EXPECT_EQ(plain.html, std::nullopt);
    EXPECT_EQ(plain.text, "hello");
}

// The fetch hands its bytes over; the text must come out as the viewing form builds it, whatever the part's shape.
TEST(Bodies, TakingTheMessageGivesTheSameDetail) {
    // The shapes differ in what must happen to the body: UTF-8 as it stands, bytes with no charset
    // label, Latin-1 to convert, quoted-printable to decode, several parts to choose or join, an
    // encrypted body, and no body at all.
    const std::string cases[] = {
        "Subject: s\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7\r\nline two\r\n",
        "Subject: s\r\n\r\nunlabelled \xE9t\xE9 bytes",
        "Content-Type: text/plain; charset=iso-8859-1\r\n\r\ncaf\xE9",
        "Content-Type: text/plain; charset=US-ASCII\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\na=3Db=\r\nc",
        "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
        "--b\r\nContent-Type: text/html\r\n\r\n<p>rich</p>\r\n--b--\r\n",
        "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n\r\n"
        "--b\r\nContent-Type: text/html\r\n\r\n<p>only here</p>\r\n--b--\r\n",
        "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nContent-Type: text/plain\r\n\r\na\r\n"
        "--m\r\nContent-Type: text/plain\r\n\r\nb\r\n--m--\r\n",
        "Content-Type: application/pkcs7-mime; smime-type=enveloped-data\r\n\r\nMIAGCSqGSIb3DQEHA6CAMIACAQAx",
        "Subject: nothing below\r\n\r\n",
    };
    for (const std::string& raw : cases) {
        DetailOptions o;
        o.now = 0;
        auto viewed = build_message_detail("INBOX", 1, raw, mail::Flags{}, std::nullopt, 0, o);
        // The builder consumes its argument, so it gets a copy; raw is still needed for the
        // failure message.
        auto taken = build_message_detail_taking("INBOX", 1, std::string(raw), mail::Flags{}, std::nullopt, 0, o);
        ASSERT_TRUE(viewed.ok() && taken.ok()) << raw;
        // Without the replace option dump throws on invalid UTF-8, so this comparison also
        // requires that each body was converted properly.
        EXPECT_EQ(to_json(*taken).dump(), to_json(*viewed).dump()) << raw;
    }
    // Checks one case against a literal, since two equal results could both be wrong. The final
    // line break of the body is kept.
    EXPECT_EQ(detail(cases[0]).text, "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7\r\nline two\r\n");
}

TEST(Detail, HeaderRules) {
    // Each check looks only at the fields its headers are about.
    struct Case { std::string headers; std::function<void(const MessageDetail&)> check; };
    // A missing subject is an empty string, but a missing message id is none. With no internal
    // date and a clock of zero, dates that can't be used come out as 1970-01-01. A read receipt
    // address is accepted only from a single field with a single plain address: a repeated field,
    // two addresses, a group or free text all give none. An empty first List-Unsubscribe hides the
    // second one. Ids lose their angle brackets, and In-Reply-To keeps its first id.
    const Case cases[] = {
        {"From: Only Name\r\n", [](const MessageDetail& d) { EXPECT_EQ(d.from, (Address{"Only Name", ""})); }},
        {"From: Empty:;\r\n", [](const MessageDetail& d) { EXPECT_EQ(d.from, std::nullopt); }},
        {"Subject: a\r\n", [](const MessageDetail& d) { EXPECT_EQ(d.message_id, std::nullopt); }},
        {"To: x@y\r\n", [](const MessageDetail& d) { EXPECT_EQ(d.subject, ""); }},
        {"Date: 1 Jan 1899 00:00:00 +0000\r\n",
         [](const MessageDetail& d) { EXPECT_EQ(d.date, "1970-01-01T00:00:00Z"); }},
        {"Date: 1 Jan 2020 00:00:00 +2400\r\n",
         [](const MessageDetail& d) { EXPECT_EQ(d.date, "1970-01-01T00:00:00Z"); }},
        {"X-Pelora-Send-At: 2024-05-01T09:30:00\r\n", [](const MessageDetail& d) { EXPECT_EQ(d.send_at, std::nullopt); }},
        {"From: a@x\r\nDisposition-Notification-To: a@x\r\nDisposition-Notification-To: a@x\r\n",
         [](const MessageDetail& d) { EXPECT_EQ(d.read_receipt_to, std::nullopt); }},
        {"From: a@x\r\nDisposition-Notification-To: a@x, b@x\r\n",
         [](const MessageDetail& d) { EXPECT_EQ(d.read_receipt_to, std::nullopt); }},
        {"From: a@x\r\nDisposition-Notification-To: G: a@x;\r\n",
         [](const MessageDetail& d) { EXPECT_EQ(d.read_receipt_to, std::nullopt); }},
        {"From: a@x\r\nDisposition-Notification-To: not an address\r\n",
         [](const MessageDetail& d) { EXPECT_EQ(d.read_receipt_to, std::nullopt); }},
        {"From: a@x\r\nReply-To: r@x\r\nDisposition-Notification-To: <R@X>\r\n",
         [](const MessageDetail& d) {
             // The address keeps its spelling, while the match ignores case. It matches through
             // Reply-To here, since From is a different address.
             EXPECT_EQ(d.read_receipt_to, (Address{std::nullopt, "R@X"}));
             EXPECT_TRUE(d.read_receipt_matches_sender);
         }},
        {"From: a@x\r\nDisposition-Notification-To: Other <o@x>\r\n",
         [](const MessageDetail& d) {
             // An address unlike the sender's is still reported; only the flag tells that it
             // doesn't match.
             EXPECT_EQ(d.read_receipt_to, (Address{"Other", "o@x"}));
             EXPECT_FALSE(d.read_receipt_matches_sender);
         }},
        {"From: a@x\r\nDisposition-Notification-To: m@b\xC3\xBC" "cher.example\r\n",
         [](const MessageDetail& d) { EXPECT_TRUE(d.read_receipt_to.has_value()); }},
        {"From: a@x\r\nList-Unsubscribe:\r\nList-Unsubscribe: <mailto:u@x>\r\n",
         [](const MessageDetail& d) { EXPECT_EQ(d.list_unsubscribe, std::nullopt); }},
        {"Message-ID: <a@b>\r\nIn-Reply-To: <p@b> <q@b>\r\n",
         [](const MessageDetail& d) {
             EXPECT_EQ(d.message_id, "a@b");
             EXPECT_EQ(d.in_reply_to, "p@b");
         }},
    };
    // The added line break closes the header block and leaves the body empty.
    for (const auto& c : cases) c.check(detail(c.headers + "\r\n"));
    // Without a Date header the internal date is used and converted to UTC: 02:44:25 at -0700 is
    // 09:44:25Z.
    EXPECT_EQ(detail("Subject: s\r\n\r\n", "17-Jul-1996 02:44:25 -0700").date, "1996-07-17T09:44:25Z");
}

TEST(Detail, LargeAttachmentGeneratedAtTestTime) {
    // One 76-character line of "Wlpa" encodes 57 "Z": the body is built by copying lines, with no
    // per-byte work here, and the payload it stands for is one memset.
    const std::string line = [] { std::string l; for (int i = 0; i < 19; ++i) l += "Wlpa"; return l + "\r\n"; }();
    // Rounds up to whole lines: 20971520 bytes divided by 57 gives 367922 lines, so the payload is
    // 20971554 bytes, just over 20 MiB. Whole lines keep the base64 free of padding.
    const std::size_t lines = ((20u << 20) + 56) / 57;
    const std::string payload(lines * 57, 'Z');
    std::string raw = "Subject: big\r\nContent-Type: multipart/mixed; boundary=q\r\n\r\n"
                      "--q\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
                      "--q\r\nContent-Type: application/zip; name=big.zip\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    // Reserves everything at once, with a few bytes left for the closing boundary, so that the
    // loop doesn't reallocate a string of this size.
    raw.reserve(raw.size() + lines * line.size() + 16);
    for (std::size_t i = 0; i < lines; ++i) raw += line;
    raw += "--q--\r\n";
    const MessageDetail d = detail(raw);
    ASSERT_EQ(d.attachments.size(), 1u);
    // The listed size is that of the decoded file, not of the longer base64 text.
    EXPECT_EQ(d.attachments[0].size, payload.size());
    EXPECT_EQ(d.attachments[0].filename, "big.zip");
    auto part = extract_message_part(raw, "2");
    ASSERT_TRUE(part.ok());
    EXPECT_EQ(part->attachment, d.attachments[0]);
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print two strings of 20 MiB.
    EXPECT_TRUE(part->bytes == payload);
}

namespace {

TEST(PartBytes, AFileIsCutOutAsItWasSent) {
    // "سلام" in windows-1256, quoted-printable, and a latin-1 text in base64
    const std::string arabic = "\xd3\xe1\xc7\xe3\r\n";
    const std::string latin = "caf\xe9";
    // Part 1 is the visible text; parts 2 and 3 are files in charsets other than UTF-8. Part 2 has
    // two line breaks before the next boundary: the first belongs to the file and the second to
    // the boundary, which is why the expected bytes end in one CRLF.
    const std::string raw =
        "Content-Type: multipart/mixed; boundary=a\r\n\r\n"
        "--a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nsee attached\r\n"
        "--a\r\nContent-Type: text/plain; charset=windows-1256; name=notes.txt\r\n"
        "Content-Disposition: attachment; filename=notes.txt\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        "=D3=E1=C7=E3\r\n\r\n"
        "--a\r\nContent-Type: text/html; charset=iso-8859-1; name=p.html\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        base64_encode(latin) + "\r\n--a--\r\n";
    struct Case {
        const char* id;
        std::string sent;
    } cases[] = {{"2", arabic}, {"3", latin}};
    for (const auto& c : cases) {
        // This form undoes only the transfer encoding and leaves the charset alone, so a saved
        // file has the sender's own bytes.
        auto as_sent = extract_message_part_bytes(raw, c.id);
        ASSERT_TRUE(as_sent.ok()) << c.id;
        EXPECT_EQ(as_sent->bytes, c.sent) << c.id;
        // the record is the one the detail lists, except for the size of the bytes themselves
        auto shown = extract_message_part(raw, c.id);
        ASSERT_TRUE(shown.ok());
        // For part 3 the sent text is 4 bytes, with E9 as its last, while in UTF-8 that letter
        // takes two bytes and the copy has 5.
        EXPECT_NE(shown->bytes, c.sent) << c.id;  // the reader's copy is UTF-8
        EXPECT_EQ(as_sent->attachment.filename, shown->attachment.filename);
        EXPECT_EQ(as_sent->attachment.mime_type, shown->attachment.mime_type);
    }
    // The message has three parts, so the id after the last must fail here too.
    EXPECT_FALSE(extract_message_part_bytes(raw, "4").ok());
}

}  // namespace
