// Built messages read back by GMime: header fields and their order, the MIME tree, inline images,
// attachments, and what outside text can and cannot do to the header.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "base/base64.hpp"
#include "compose/outgoing.hpp"
#include "compose/receipt.hpp"
#include "support/gmime_parse.hpp"

namespace {

using namespace kavrin_core;
using namespace kavrin_core::compose;
using kavrin_core::testing::gmime_parse;
using kavrin_core::testing::ParsedMessage;

const Address kSender{"Ann Sender", "ann@example.org"};
constexpr std::int64_t kNow = 1741079107;  // Tue, 4 Mar 2025 09:05:07 +0000
// The two PNG samples share the signature and differ only in their tails, so they must end up as
// two separate parts.
const std::string kPng1 = std::string("\x89PNG\r\n\x1a\n", 8) + "one";
const std::string kPng2 = std::string("\x89PNG\r\n\x1a\n", 8) + "two";
const std::string kJpeg = "\xff\xd8\xff\xe0jpeg";

std::string data_url(std::string_view type, std::string_view bytes) {
    return "data:" + std::string(type) + ";base64," + base64_encode(bytes);
}

OutgoingMessage text_only(std::string text = "hello") {
    OutgoingMessage m;
    m.text = std::move(text);
    return m;
}

// Fixes the clock so that Date is predictable, and throws when the build fails, which fails the
// calling test with the error's own text. Tests that expect an error call build_outgoing_message
// directly. The keep flag decides whether the scheduled-send time is read and written.
std::string build(const OutgoingMessage& m, bool keep = false, BuildOptions o = {}) {
    o.now = kNow;
    auto r = build_outgoing_message(kSender, m, "0123abcd@example.org", keep, o);
    if (!r.ok()) throw std::runtime_error(r.error().text);
    return std::move(r).value();
}

ParsedMessage parsed(const OutgoingMessage& m, bool keep = false, BuildOptions o = {}) {
    auto p = gmime_parse(build(m, keep, std::move(o)));
    // ASSERT_TRUE cannot be used here, because it returns without a value and this function has to
    // return the message.
    EXPECT_TRUE(p.ok);
    return p;
}

// Every line ends with CRLF and none is longer than 998 bytes.
void expect_wire_lines(std::string_view bytes) {
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t lf = bytes.find('\n', start);
        // An ASSERT in this helper leaves only the helper. The calling test goes on after it.
        ASSERT_NE(lf, std::string_view::npos) << "last line without CRLF";
        // An LF as the first byte of a line would make the index lf - 1 and the length lf - 1 -
        // start below wrong, so it has to stop the check here.
        ASSERT_GT(lf, start);
        ASSERT_EQ(bytes[lf - 1], '\r') << "bare LF at " << lf;
        ASSERT_EQ(bytes.substr(start, lf - 1 - start).find('\r'), std::string_view::npos) << "bare CR";
        // The limit of 998 does not count the CRLF itself.
        EXPECT_LE(lf - 1 - start, 998u) << bytes.substr(start, 80);
        start = lf + 1;
    }
}

TEST(OutgoingMessage, TextOnlyHasTheFixedFieldsAndOnePart) {
    const std::string bytes = build(text_only());
    expect_wire_lines(bytes);
    const auto p = gmime_parse(bytes);
    // GMime keeps the content fields with the part.
    EXPECT_EQ(p.header_names, (std::vector<std::string>{"From", "Message-ID", "Date", "Subject", "X-Mailer", "MIME-Version"}));
    EXPECT_NE(bytes.find("\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                         "Content-Transfer-Encoding: 7bit\r\n\r\nhello\r\n"),
              std::string::npos);
    EXPECT_EQ(p.headers.at("Message-ID"), "<0123abcd@example.org>");
    EXPECT_EQ(p.headers.at("Date"), "Tue, 4 Mar 2025 09:05:07 +0000");
    EXPECT_EQ(p.headers.at("X-Mailer"), "Velomir");
    EXPECT_EQ(p.headers.at("Subject"), "");
    EXPECT_EQ(p.from, "Ann Sender <ann@example.org>");
    EXPECT_EQ(p.body.tree(), "text/plain");
    EXPECT_EQ(p.body.params.at("charset"), "utf-8");
    EXPECT_EQ(p.body.encoding, "7bit");
    // The text was given without a line break. The CRLF that ends the last line reads as content
    // here because no boundary follows. Inside a multipart, the line break before a boundary
    // belongs to the boundary, so parts in later tests come back without it.
    EXPECT_EQ(p.body.content, "hello\r\n");
    // An empty subject is still written, with no space after the colon.
    EXPECT_NE(bytes.find("\r\nSubject:\r\n"), std::string::npos);
}

TEST(OutgoingMessage, HeaderOrderWithEveryField) {
    OutgoingMessage m = text_only();
    m.subject = "Hi";
    m.to = {{"T", "t@x"}};
    m.cc = {{std::nullopt, "c@x"}};
    m.bcc = {{std::nullopt, "b@x"}};
    m.in_reply_to = "<<parent@x>>";
    // One entry may hold several identifiers separated by spaces. They are split, and each gets
    // its own brackets again, which gives three identifiers from these two entries.
    m.references = {"<r1@x> <r2@x>", "r3@x"};
    m.send_at = "2025-03-04T12:00:00+03:00";
    m.importance = Importance::High;
    m.request_read_receipt = true;
    const auto p = parsed(m, true);
    EXPECT_EQ(p.header_names,
              (std::vector<std::string>{"From", "Message-ID", "Date", "Subject", "X-Mailer", "X-Pelora-Send-At",
                                        "Importance", "X-Priority", "Disposition-Notification-To", "To", "Cc", "Bcc",
                                        "In-Reply-To", "References", "MIME-Version"}));
    // The time is normalised to UTC: 12:00 at +03:00 becomes 09:00Z.
    EXPECT_EQ(p.headers.at("X-Pelora-Send-At"), "2025-03-04T09:00:00Z");
    EXPECT_EQ(p.headers.at("Importance"), "high");
    EXPECT_EQ(p.headers.at("X-Priority"), "1 (Highest)");
    // The receipt is requested to the sender's bare address, without the display name.
    EXPECT_EQ(p.headers.at("Disposition-Notification-To"), "ann@example.org");
    EXPECT_EQ(p.headers.at("In-Reply-To"), "<parent@x>");
    EXPECT_EQ(p.headers.at("References"), "<r1@x> <r2@x> <r3@x>");
    EXPECT_EQ(p.bcc, "b@x");

    // A build for sending leaves the scheduled-send field out.
    EXPECT_EQ(parsed(m, false).headers.count("X-Pelora-Send-At"), 0u);
}

TEST(OutgoingMessage, Importance) {
    OutgoingMessage m = text_only();
    m.importance = Importance::Normal;
    auto p = parsed(m);
    // Normal importance is expressed by writing neither field, so the two counts must add up to
    // zero.
    EXPECT_EQ(p.headers.count("Importance") + p.headers.count("X-Priority"), 0u);
    m.importance = Importance::Low;
    p = parsed(m);
    EXPECT_EQ(p.headers.at("Importance"), "low");
    EXPECT_EQ(p.headers.at("X-Priority"), "5 (Lowest)");
}

TEST(OutgoingMessage, ThreadingFields) {
    struct Case {
        std::optional<std::string> in_reply_to;
        std::vector<std::string> references;
        std::optional<std::string> want_in_reply_to, want_references;
    };
    // The two fields treat spaces differently. In-Reply-To is taken as one identifier: "<a@x>
    // <b@x>" loses its outer brackets, becomes "a@x> <b@x" and is left out as unfit. References is
    // split at whitespace first, so the same kind of text gives two identifiers. Repeated
    // identifiers are kept, and entries that come out empty are skipped. A field with no
    // identifier left is not written at all.
    const Case cases[] = {
        {"<>", {}, std::nullopt, std::nullopt},
        {"   ", {}, std::nullopt, std::nullopt},
        {"<a@x> <b@x>", {}, std::nullopt, std::nullopt},  // one identifier with a space: not written
        {"<a@x>", {"<b@x> <c@x>", "d@x"}, "<a@x>", "<b@x> <c@x> <d@x>"},
        {std::nullopt, {"<b@x> <b@x>"}, std::nullopt, "<b@x> <b@x>"},
        {std::nullopt, {"", "  "}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        OutgoingMessage m = text_only();
        m.in_reply_to = c.in_reply_to;
        m.references = c.references;
        const auto p = parsed(m);
        // The count comes first because at() throws for a field that is not there.
        EXPECT_EQ(p.headers.count("In-Reply-To") ? std::optional(p.headers.at("In-Reply-To")) : std::nullopt,
                  c.want_in_reply_to);
        EXPECT_EQ(p.headers.count("References") ? std::optional(p.headers.at("References")) : std::nullopt,
                  c.want_references);
    }
}

TEST(OutgoingMessage, HtmlGivesAlternativeWithConvertedText) {
    OutgoingMessage m;
    m.html = "<p>x</p>";
    auto p = parsed(m);
    EXPECT_EQ(p.body.tree(), "multipart/alternative(text/plain,text/html)");
    EXPECT_EQ(p.body.children[0].content, "x\r\n");  // the converter ends the paragraph with a line break
    EXPECT_EQ(p.body.children[1].content, "<p>x</p>");
    EXPECT_EQ(p.body.children[1].params.at("charset"), "utf-8");

    // Whitespace alone counts as no HTML. The message then falls back to a single text part
    // instead of an alternative with an empty HTML side.
    OutgoingMessage blank;
    blank.html = "  ";
    blank.text = " \n";
    p = parsed(blank);
    EXPECT_EQ(p.body.tree(), "text/plain");
}

TEST(OutgoingMessage, InlineImagesOnePartPerImage) {
    OutgoingMessage m;
    m.text = "t";
    const std::string png1 = data_url("image/png", kPng1);
    // Four tags hold three different images. The first two share one data URL and so must share
    // one part. The tags also cover double-quoted, single-quoted and unquoted values.
    m.html = "<img src=\"" + png1 + "\"><img src='" + png1 + "'><img src=\"" + data_url("image/png", kPng2) +
             "\"><img alt=x src=" + data_url("image/jpeg", kJpeg) + ">";
    const auto p = parsed(m);
    ASSERT_EQ(p.body.tree(),
              "multipart/related(multipart/alternative(text/plain,text/html),image/png,image/png,image/jpeg)");
    // The type parameter of multipart/related names the media type of its root part, here the
    // alternative that holds the HTML.
    EXPECT_EQ(p.body.params.at("type"), "multipart/alternative");
    const auto& kids = p.body.children;
    EXPECT_EQ(kids[1].filename, "image1.png");
    EXPECT_EQ(kids[1].params.at("name"), "image1.png");
    EXPECT_EQ(kids[1].disposition, "inline");
    EXPECT_EQ(kids[2].filename, "image2.png");
    // One counter runs over all images whatever their type, so the JPEG is image3 and not the
    // first of its kind. The extension follows the media type.
    EXPECT_EQ(kids[3].filename, "image3.jpg");
    EXPECT_EQ(kids[1].content, kPng1);
    EXPECT_EQ(kids[3].content, kJpeg);
    // The number in a content id is the same as in the file name, and the domain comes from the
    // sender's address.
    const std::regex cid("img([123])\\.[0-9a-f]{32}@example\\.org");
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(kids[i].content_id);
        std::smatch mm;
        ASSERT_TRUE(std::regex_match(*kids[i].content_id, mm, cid)) << *kids[i].content_id;
        EXPECT_EQ(mm[1], std::to_string(i));
    }
    const std::string& html = kids[0].children[1].content;
    const std::string c1 = "cid:" + *kids[1].content_id;
    // Only the URL is replaced. The quotes, or their absence, and the other attributes stay as
    // they were.
    EXPECT_EQ(html, "<img src=\"" + c1 + "\"><img src='" + c1 + "'><img src=\"cid:" + *kids[2].content_id +
                        "\"><img alt=x src=cid:" + *kids[3].content_id + ">");
}

TEST(OutgoingMessage, InlineImageWithSpacesAndCapitals) {
    OutgoingMessage m;
    // The scheme, the media type and the base64 marker match in any case, and image/jpg is written
    // as the registered image/jpeg. The spaces inside the quotes go away together with the URL.
    m.html = "<img src=\"  DATA:Image/JPG;BASE64," + base64_encode(kJpeg) + "  \">";
    const auto p = parsed(m);
    ASSERT_EQ(p.body.tree(), "multipart/related(multipart/alternative(text/plain,text/html),image/jpeg)");
    EXPECT_EQ(p.body.children[1].filename, "image1.jpg");
    EXPECT_EQ(p.body.children[0].children[1].content, "<img src=\"cid:" + *p.body.children[1].content_id + "\">");
}

TEST(OutgoingMessage, DataUrlsThatDoNotQualifyStay) {
    // Each case fails one condition, in this order: the base64 marker is missing, the type is not
    // one taken for inline images, the data does not decode, the tag sits in a comment, the value
    // does not start with the URL, and the attribute is DATA-SRC rather than src.
    const std::string cases[] = {
        "<img src=\"data:image/png," + base64_encode(kPng1) + "\">",
        "<img src=\"data:image/svg+xml;base64," + base64_encode("<svg/>") + "\">",
        "<img src=\"data:image/png;base64,!!!\">",
        "<!-- <img src=\"" + data_url("image/png", kPng1) + "\"> -->x",
        "<img src=\",data:image/png;base64,QUFB\">",
        "<IMG DATA-SRC=\"" + data_url("image/png", kPng1) + "\">",
    };
    for (const auto& html : cases) {
        OutgoingMessage m;
        m.html = html;
        const auto p = parsed(m);
        EXPECT_EQ(p.body.tree(), "multipart/alternative(text/plain,text/html)") << html;
        // A URL that does not qualify is no error. The HTML must pass through byte for byte.
        EXPECT_EQ(p.body.children[1].content, html);
    }
}

// What counts is the src attribute and not the tag that carries it, so these two are treated like
// img.
TEST(OutgoingMessage, SrcOnOtherTagsIsRewrittenToo) {
    for (const char* tag : {"source", "iframe"}) {
        OutgoingMessage m;
        m.html = std::string("<") + tag + " src=\"" + data_url("image/gif", "GIF89a") + "\">";
        const auto p = parsed(m);
        EXPECT_EQ(p.body.tree(), "multipart/related(multipart/alternative(text/plain,text/html),image/gif)") << tag;
    }
}

TEST(OutgoingMessage, AttachmentsAndTheirSources) {
    // The process id in the folder name keeps test runs that overlap from sharing files.
    const auto dir = std::filesystem::temp_directory_path() / ("kc-attach-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "report.bin").string();
    // The explicit length is needed because the content starts with a NUL, which would otherwise
    // end the string: one NUL, ten characters and one 0xff make 12. The temporary stream closes at
    // the end of the statement, so the bytes are on disk before the build reads them.
    std::ofstream(file, std::ios::binary) << std::string("\0file bytes\xff", 12);
    BuildOptions allow;
    // The predicate permits exactly one path, the one the second attachment names.
    allow.read_file = permitted_file_reader([&](const std::string& p) { return p == file; });

    OutgoingMessage m;
    m.html = "<b>hi</b>";
    // The initialisers are name, media type, base64 data and path. An empty path counts as none,
    // so the first attachment uses its data, with the data URL prefix taken off. In the second,
    // the path wins and the data is ignored. The last has a blank name and a blank type, which
    // become "attachment" and application/octet-stream.
    m.attachments = {
        {"a.txt", "text/plain", "data:text/plain;base64," + base64_encode("from data"), std::string("")},
        {"report.bin", "application/x-report", base64_encode("ignored"), file},
        {"\xd8\xaa\xd9\x82\xd8\xb1\xd9\x8a\xd8\xb1.pdf", "application/pdf", base64_encode("%PDF"), std::nullopt},
        {"  ", " ", base64_encode("x"), std::nullopt},
    };
    const std::string bytes = build(m, false, allow);
    expect_wire_lines(bytes);
    const auto p = gmime_parse(bytes);
    // Without inline images there is no multipart/related layer. The text alternative is the first
    // child and the attachments follow in the order given.
    ASSERT_EQ(p.body.tree(),
              "multipart/mixed(multipart/alternative(text/plain,text/html),text/plain,application/x-report,"
              "application/pdf,application/octet-stream)");
    const auto& k = p.body.children;
    EXPECT_EQ(k[1].content, "from data");
    EXPECT_EQ(k[1].disposition, "attachment");
    EXPECT_EQ(k[2].content, std::string("\0file bytes\xff", 12));
    EXPECT_EQ(k[2].encoding, "base64");
    EXPECT_EQ(k[3].disposition_filename, "\xd8\xaa\xd9\x82\xd8\xb1\xd9\x8a\xd8\xb1.pdf");
    EXPECT_EQ(k[4].filename, "attachment");
    // The name parameter carries one encoded word; the filename parameter the name itself.
    EXPECT_NE(bytes.find("name=\"=?UTF-8?B?" + base64_encode("\xd8\xaa\xd9\x82\xd8\xb1\xd9\x8a\xd8\xb1.pdf") + "?=\""),
              std::string::npos);
    // The file name goes out as raw UTF-8 here, so a message with such an attachment is not pure
    // ASCII.
    EXPECT_NE(bytes.find("filename=\"\xd8\xaa\xd9\x82\xd8\xb1\xd9\x8a\xd8\xb1.pdf\""), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(OutgoingMessage, AttachmentFailures) {
    struct Case {
        const char* name;
        OutgoingAttachment attachment;
        BuildOptions options;
        std::string text;
    };
    const auto dir = std::filesystem::temp_directory_path();
    const std::string missing = (dir / "kc-no-such-file").string();
    const std::string folder = dir.string();
    const auto with = [](FileReader r) {
        BuildOptions o;
        o.read_file = std::move(r);
        return o;
    };
    // With every path allowed, the errors of the first two cases come from the file itself and not
    // from the permission check.
    const auto allow_all = with(permitted_file_reader([](const std::string&) { return true; }));
    // A path that is refused fails the build even when base64 data is present, as in "not chosen";
    // there is no fallback to the data. Options without a reader refuse paths with the same text.
    // A blank path counts as no path, and the message then quotes the attachment's name untrimmed.
    const Case cases[] = {
        {"unreadable", {"f", "x/y", std::nullopt, missing}, allow_all,
         "cannot read attachment " + missing + ": No such file or directory"},
        {"a folder", {"f", "x/y", std::nullopt, folder}, allow_all,
         "cannot read attachment " + folder + ": it is not a regular file"},
        {"not chosen", {"f", "x/y", base64_encode("x"), "/etc/passwd"},
         with(permitted_file_reader([](const std::string&) { return false; })),
         "cannot read attachment /etc/passwd: the file was not chosen as an attachment"},
        {"no reader at all", {"f", "x/y", std::nullopt, "/etc/passwd"}, {},
         "cannot read attachment /etc/passwd: the file was not chosen as an attachment"},
        {"no source", {" f ", "x/y", std::nullopt, std::string("  ")}, {},
         "attachment \" f \" has neither path nor dataBase64"},
    };
    for (const auto& c : cases) {
        OutgoingMessage m = text_only();
        m.attachments = {c.attachment};
        auto r = build_outgoing_message(kSender, m, "id@x", false, c.options);
        ASSERT_FALSE(r.ok()) << c.name;
        // File problems are reported with the same error kind as malformed input.
        EXPECT_EQ(r.error().kind, ErrorKind::Parse) << c.name;
        EXPECT_EQ(r.error().text, c.text) << c.name;
    }
}

TEST(OutgoingMessage, SendAtIsReadOnlyWhenKept) {
    OutgoingMessage m = text_only();
    // A draft keeps the send time, so it has to parse there, and the error quotes the trimmed
    // value. The build for sending never reads the field and so succeeds with the same message.
    m.send_at = " tomorrow ";
    auto draft = build_draft_message(kSender, m);
    ASSERT_FALSE(draft.ok());
    EXPECT_EQ(draft.error().kind, ErrorKind::Parse);
    EXPECT_EQ(draft.error().text, "sendAt must be an RFC 3339 time, got \"tomorrow\"");
    EXPECT_TRUE(build_outgoing_message(kSender, m, "id@x", false).ok());

    // A blank time means no schedule. It neither fails the draft nor writes a field.
    m.send_at = "  ";
    auto blank = build_draft_message(kSender, m);
    ASSERT_TRUE(blank.ok());
    EXPECT_EQ(blank->first.find("X-Pelora-Send-At"), std::string::npos);
    EXPECT_TRUE(std::regex_match(blank->second, std::regex("[0-9a-f]{32}@example\\.org")));
    // The draft comes back as a pair: the message bytes, then the new identifier without its angle
    // brackets.
    EXPECT_NE(blank->first.find("Message-ID: <" + blank->second + ">"), std::string::npos);
}

TEST(OutgoingMessage, LineBreaksInOutsideTextNeverMakeAField) {
    struct Case {
        const char* name;
        std::function<void(OutgoingMessage&)> set;
        const char* field;  // the field that must hold the text on one logical line
    };
    // A null field marks text that has no message header field to be looked up in: the file name
    // and media type belong to a part, and unfit threading ids are dropped. In the other cases the
    // text must survive on one line of the named field.
    const Case cases[] = {
        {"subject", [](OutgoingMessage& m) { m.subject = "Hi\r\nBcc: evil@x.org"; }, "Subject"},
        {"name", [](OutgoingMessage& m) { m.to = {{"Evil\r\nBcc: evil@x.org", "t@x.org"}}; }, "To"},
        {"lone LF in a name", [](OutgoingMessage& m) { m.cc = {{"a\nBcc: evil@x.org", "c@x.org"}}; }, "Cc"},
        {"file name",
         [](OutgoingMessage& m) { m.attachments = {{"a\r\nBcc: evil@x.org", "text/plain", base64_encode("x"), {}}}; },
         nullptr},
        {"media type",
         [](OutgoingMessage& m) { m.attachments = {{"a", "text/plain\r\nBcc: evil@x.org", base64_encode("x"), {}}}; },
         nullptr},
        {"inReplyTo", [](OutgoingMessage& m) { m.in_reply_to = "<a@x>\r\nBcc: evil@x.org"; }, nullptr},
        {"references", [](OutgoingMessage& m) { m.references = {"<a@x\r\nBcc: evil@x.org>"}; }, nullptr},
        {"NUL in a subject", [](OutgoingMessage& m) { m.subject = std::string("a\0Bcc: evil@x.org", 17); }, "Subject"},
    };
    for (const auto& c : cases) {
        OutgoingMessage m = text_only();
        c.set(m);
        const std::string bytes = build(m);
        expect_wire_lines(bytes);
        const auto p = gmime_parse(bytes);
        EXPECT_EQ(p.headers.count("Bcc"), 0u) << c.name;
        // The parsed header covers only the message's own fields. Searching the raw bytes also
        // catches a line that slipped into the header of a part.
        EXPECT_EQ(bytes.find("\nBcc:"), std::string::npos) << c.name;
        // The length is given because the literal "\0" alone would make an empty view, and an
        // empty view is found at position 0 of any text.
        EXPECT_EQ(bytes.find(std::string_view("\0", 1)), std::string::npos) << c.name;
        if (c.field) {
            // The break is neutralised without losing the words around it, so the text after it is
            // still part of the field's value.
            EXPECT_NE(p.headers.at(c.field).find("Bcc: evil@x.org"), std::string::npos) << c.name;
        }
    }
    // The threading ids with a line break are left out; the media type falls back.
    OutgoingMessage m = text_only();
    // The text is child 0 and the attachment child 1.
    m.attachments = {{"a", "text/plain\r\nBcc: evil@x.org", base64_encode("x"), {}}};
    EXPECT_EQ(parsed(m).body.children[1].type, "application/octet-stream");
}

// Names are cleaned and kept, but an address with a line break fails the whole build, since
// changing it could send the mail to someone else.
TEST(OutgoingMessage, AnAddressWithALineBreakFailsTheBuild) {
    for (auto set : std::vector<std::function<void(OutgoingMessage&)>>{
             [](OutgoingMessage& m) { m.to = {{std::nullopt, "t@x\r\nBcc: e@x"}}; },
             [](OutgoingMessage& m) { m.bcc = {{"B", "b@x\nX: y"}}; },
         }) {
        OutgoingMessage m = text_only();
        set(m);
        auto r = build_outgoing_message(kSender, m, "id@x", false);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, ErrorKind::Parse);
        // Only the start is compared, because the rest of the text quotes the offending address.
        EXPECT_EQ(r.error().text.rfind("cannot build message: the address ", 0), 0u) << r.error().text;
    }
    // The sender's address is held to the same rule as the recipients.
    auto r = build_outgoing_message({std::nullopt, "a@x\r\nB: c"}, text_only(), "id@x", false);
    EXPECT_FALSE(r.ok());
}

TEST(OutgoingMessage, NonAsciiTextIsEncodedAndLongLinesWrapped) {
    OutgoingMessage m;
    m.subject = "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 " + std::string(120, 'w');
    m.to = {{"\xd8\xb3\xd8\xa7\xd8\xb1\xd8\xa9", "sara@example.org"}};
    std::string arabic;
    // 400 words of 9 bytes make one line of 3600 bytes, and the 3000 x's below make another. Both
    // are far over the limit of 998, so the body needs an encoding that can wrap lines.
    for (int i = 0; i < 400; ++i) arabic += "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 ";
    m.text = arabic + "\n" + std::string(3000, 'x');
    m.html = "<p>caf\xc3\xa9</p>" + std::string(2000, 'y');
    const std::string bytes = build(m);
    expect_wire_lines(bytes);
    // With no attachment there is no raw file name, so the subject, names and bodies must all have
    // been turned into ASCII.
    for (unsigned char c : bytes) ASSERT_LT(c, 0x80) << "8-bit byte in a message without a raw name";
    const auto p = gmime_parse(bytes);
    EXPECT_EQ(p.headers.at("Subject"), m.subject);
    EXPECT_EQ(p.to, "\xd8\xb3\xd8\xa7\xd8\xb1\xd8\xa9 <sara@example.org>");
    // The lone LF comes back as CRLF, and the wrapping leaves no trace once decoded.
    EXPECT_EQ(p.body.children[0].content, arabic + "\r\n" + std::string(3000, 'x'));
    EXPECT_EQ(p.body.children[1].content, m.html);
    // Either encoding is accepted, since both carry 8-bit text and break long lines.
    for (const auto& part : p.body.children) EXPECT_TRUE(part.encoding == "quoted-printable" || part.encoding == "base64");
}

TEST(OutgoingMessage, VeryLongFileNamesStillFitTheLines) {
    std::string name;
    for (int i = 0; i < 300; ++i) name += "\xd9\x85";
    name += ".txt";
    OutgoingMessage m = text_only();
    // A name of 1500 characters cannot fit on one line of 998 bytes. It has to be spread over
    // several lines and still be read back whole.
    m.attachments = {{name, "text/plain", base64_encode("x"), {}}, {std::string(1500, 'n'), "text/plain", base64_encode("y"), {}}};
    const std::string bytes = build(m);
    expect_wire_lines(bytes);
    const auto p = gmime_parse(bytes);
    EXPECT_EQ(p.body.children[1].disposition_filename, name);
    EXPECT_EQ(p.body.children[2].disposition_filename, std::string(1500, 'n'));
}

TEST(OutgoingMessage, DisplayNamesThatNeedQuoting) {
    OutgoingMessage m = text_only();
    // The first name needs quotes for its comma and backslashes for its inner quotes. The second
    // would be decoded to other text if it were written bare.
    m.to = {{"Smith, John \"JJ\"", "j@x.org"}, {"=?UTF-8?B?QQ==?=", "k@x.org"}, {"Plain Name", "p@x.org"}};
    const auto p = parsed(m);
    // Quoted, so the name that looks like an encoded word stays literal text.
    EXPECT_EQ(p.to, "\"Smith, John \\\"JJ\\\"\" <j@x.org>, =?UTF-8?B?QQ==?= <k@x.org>, Plain Name <p@x.org>");
}

// A message that asks for a receipt and has every field a receipt uses. The spaces around the
// subject, name and address are there to show that the receipt trims them. Other tests change
// single fields of a fresh copy.
MessageDetail received() {
    MessageDetail d;
    d.subject = "  Quarterly report ";
    d.date = "2025-03-01T10:00:00Z";
    d.message_id = "orig@example.net";
    d.read_receipt_to = Address{" Bob ", " bob@example.net "};
    return d;
}

TEST(ReadReceipt, ReportStructureAndTexts) {
    const std::string bytes = build_read_receipt(received(), kSender, kNow).value();
    expect_wire_lines(bytes);
    const auto p = gmime_parse(bytes);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.header_names, (std::vector<std::string>{"From", "To", "Message-ID", "Date", "Subject", "Auto-Submitted",
                                                        "X-Mailer", "In-Reply-To", "MIME-Version"}));
    EXPECT_EQ(p.from, "Ann Sender <ann@example.org>");
    EXPECT_EQ(p.to, "Bob <bob@example.net>");
    // The receipt gets an identifier of its own with the sender's domain. The original's
    // identifier appears only in In-Reply-To and in the machine-readable part.
    EXPECT_TRUE(std::regex_match(p.headers.at("Message-ID"), std::regex("<[0-9a-f]{32}@example\\.org>")));
    EXPECT_EQ(p.headers.at("Subject"), "Read: Quarterly report");
    EXPECT_EQ(p.headers.at("Auto-Submitted"), "auto-replied");
    EXPECT_EQ(p.headers.at("In-Reply-To"), "<orig@example.net>");
    EXPECT_EQ(p.body.tree(), "multipart/report(text/plain,message/disposition-notification)");
    EXPECT_EQ(p.body.params.at("report-type"), "disposition-notification");
    const auto& human = p.body.children[0].content;
    // The human part names the subject twice: in guillemets first, then after a blank line in the
    // English sentence.
    EXPECT_NE(human.find("\xc2\xab" "Quarterly report" "\xc2\xbb"), std::string::npos);
    EXPECT_NE(human.find("\r\n\r\nYour message \"Quarterly report\" sent on 2025-03-01T10:00:00Z was displayed by "
                         "Ann Sender <ann@example.org>.\r\nThis receipt only confirms"),
              std::string::npos);
    const auto& machine = p.body.children[1];
    EXPECT_EQ(machine.encoding, "7bit");
    EXPECT_EQ(machine.params.at("charset"), "utf-8");
    // The machine part is compared whole, because programs read it: order, spelling and the
    // closing CRLF all count. Reporting-UA starts with the domain of the sender's address.
    EXPECT_EQ(machine.content,
              "Reporting-UA: example.org; Velomir\r\nFinal-Recipient: rfc822; ann@example.org\r\n"
              "Original-Message-ID: <orig@example.net>\r\nDisposition: manual-action/MDN-sent-manually; displayed\r\n");
}

TEST(ReadReceipt, WithoutUsableMessageIdOrName) {
    // Four identifiers that cannot be written: absent, empty once the brackets are gone, with a
    // line break, and with a space. Each must drop both In-Reply-To and Original-Message-ID, while
    // the receipt itself is still built.
    for (std::optional<std::string> id : {std::optional<std::string>(), std::optional<std::string>("<>"),
                                          std::optional<std::string>("a@b\r\nBcc: e@x"), std::optional<std::string>("a b@c")}) {
        MessageDetail d = received();
        d.message_id = id;
        d.subject = "s\r\nBcc: evil@x";
        // The address "ann@" has an empty domain, so pelora.local takes its place in both the new
        // identifier and Reporting-UA.
        const std::string bytes = build_read_receipt(d, {std::nullopt, "ann@"}, kNow).value();
        expect_wire_lines(bytes);
        const auto p = gmime_parse(bytes);
        EXPECT_EQ(p.headers.count("In-Reply-To"), 0u);
        EXPECT_EQ(p.headers.count("Bcc"), 0u);
        // Without a display name the address stands bare, with no angle brackets.
        EXPECT_EQ(bytes.rfind("From: ann@\r\n", 0), 0u);
        EXPECT_EQ(p.body.children[1].content.find("Original-Message-ID"), std::string::npos);
        EXPECT_NE(p.body.children[1].content.find("Reporting-UA: pelora.local; Velomir"), std::string::npos);
        EXPECT_TRUE(std::regex_search(p.headers.at("Message-ID"), std::regex("@pelora\\.local>$")));
        EXPECT_NE(p.body.children[0].content.find(" by ann@.\r\n"), std::string::npos);
    }
}

TEST(ReadReceipt, Refusals) {
    MessageDetail none = received();
    none.read_receipt_to.reset();
    EXPECT_EQ(build_read_receipt(none, kSender).error().text, "the message did not ask for a read receipt");
    // The address is trimmed before the test, so spaces alone count as no address.
    EXPECT_EQ(build_read_receipt(received(), {"A", "  "}).error().text, "a read receipt needs the address it is sent from");
    MessageDetail bad = received();
    // The address comes from the received message, so it is outside text and goes through the same
    // line break check as any recipient. The receipt is then not built at all.
    bad.read_receipt_to = Address{std::nullopt, "b@x\r\nBcc: e@x"};
    auto r = build_read_receipt(bad, kSender);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::Parse);
    EXPECT_EQ(r.error().text.rfind("cannot build message: ", 0), 0u);
}

}  // namespace
