// Built messages read by independent readers: Python's email package (which reports every defect it
// finds) and Dovecot, whose BODYSTRUCTURE shows the tree as a server sees it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "compose/outgoing.hpp"
#include "compose/receipt.hpp"
#include "harness.hpp"

namespace {

namespace kc = kavrin_core;
namespace hv = velomir_harness;
using namespace kavrin_core::compose;

// Author of the two built messages. The receipt sample also passes it to build_read_receipt, as
// the person whose reading is confirmed.
const kc::Address kSender{"Ann Sender", "ann@example.org"};
// UTF-8 written as hex escapes. A hex escape swallows every hex digit that follows it, so the
// character after the last escaped byte matters: the dot ends it, but a letter such as a or f
// placed there would become part of the byte.
const std::string kArabicName = "\xd8\xaa\xd9\x82\xd8\xb1\xd9\x8a\xd8\xb1 \xd8\xa7\xd9\x84\xd8\xb1\xd8\xa8\xd8\xb9.pdf";

// One message with what both readers must report about it. The Python test also looks samples up
// by position, so new ones belong at the end.
struct Sample {
    const char* name;
    std::string bytes;
    const char* tree;                    // as Python walks it
    std::vector<std::string> bodystructure;  // fragments of Dovecot's BODYSTRUCTURE, in this order
};

// Throws rather than asserts, because gtest's ASSERT macros can't be used in a function that
// returns a value; the exception still fails the calling test and carries the builder's error
// text.
std::string built(const OutgoingMessage& m) {
    auto r = build_outgoing_message(kSender, m, "c0ffee@example.org", true);
    if (!r.ok()) throw std::runtime_error(r.error().text);
    return std::move(r).value();
}

// Position 0 is the plain text, 1 the nested multipart and 2 the read receipt;
// PythonEmailReadsEveryMessageWithoutDefects relies on that order in its got[0], got[1] and got[2]
// checks.
std::vector<Sample> samples() {
    std::vector<Sample> out;
    OutgoingMessage plain;
    plain.subject = "Plain";
    plain.to = {{"Bob", "bob@example.org"}};
    // The second line starts with a dot to show that the dot is neither dropped nor doubled on the
    // way to the reader.
    plain.text = "line one\n.line two\n";
    out.push_back({"text only", built(plain), "text/plain", {"\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\""}});

    OutgoingMessage rich;
    // Non-ASCII text followed by 100 characters with no space to fold at. That is more than the 75
    // characters one encoded word may hold, and the reader must still get the subject back
    // unbroken.
    rich.subject = "\xd8\xaa\xd9\x82\xd8\xb1\xd9\x8a\xd8\xb1 " + std::string(100, 'q');
    rich.to = {{"\xd8\xb3\xd8\xa7\xd8\xb1\xd8\xa9 \"S\"", "sara@example.org"}};
    rich.send_at = "2025-03-04T12:00:00+03:00";
    // The length 8 covers the PNG signature: 0x89, P, N, G, CR, LF, 0x1a, LF. What follows is
    // filler, so the image can't be displayed, only recognised by its type.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "img";
    // No plain text is set, yet the expected tree has a text/plain part derived from this HTML.
    // The data URL must likewise come out as an inline image/png part named image1.png.
    rich.html = "<p>\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7</p><img src=\"data:image/png;base64," + kc::base64_encode(png) + "\">";
    rich.attachments = {{kArabicName, "application/pdf", kc::base64_encode("%PDF-1.4"), {}},
                        {std::string(300, 'n') + ".txt", "text/plain", kc::base64_encode("notes"), {}}};
    // BODYSTRUCTURE writes a multipart's children before its own subtype, which is why
    // "alternative" stands after the html part and "mixed" comes last.
    out.push_back({"related and mixed", built(rich),
                   "multipart/mixed(multipart/related(multipart/alternative(text/plain,text/html),image/png),"
                   "application/pdf,text/plain)",
                   {"(\"text\" \"plain\" (\"charset\" \"utf-8\")", "(\"text\" \"html\" (\"charset\" \"utf-8\")",
                    "\"alternative\"", "(\"image\" \"png\" (\"name\" \"image1.png\")", "\"inline\" (\"filename\" \"image1.png\")",
                    "\"related\" (\"type\" \"multipart/alternative\"", "(\"application\" \"pdf\"", "\"attachment\"",
                    "\"mixed\""}});

    kc::MessageDetail detail;
    detail.subject = "Quarterly";
    detail.date = "2025-03-01T10:00:00Z";
    detail.message_id = "orig@example.net";
    detail.read_receipt_to = kc::Address{"Bob", "bob@example.net"};
    out.push_back({"read receipt", build_read_receipt(detail, kSender).value(),
                   // Python reads the notification's fields as a header block of its own.
                   "multipart/report(text/plain,message/disposition-notification(text/plain))",
                   {"(\"text\" \"plain\" (\"charset\" \"utf-8\")", "(\"message\" \"disposition-notification\"",
                    "\"7bit\"", "\"report\" (\"report-type\" \"disposition-notification\""}});
    return out;
}

// Reads all the files in one process and prints one JSON entry for each path, in argument order.
// Header defects are collected apart from part defects because the parser keeps them on the header
// objects. The PY delimiter is needed: the script contains a parenthesis followed by a quote,
// which would end a plain raw string.
constexpr const char* kPythonReader = R"PY(
import json, sys
from email import policy
from email.parser import BytesParser
out = []
for path in sys.argv[1:]:
    with open(path, "rb") as f:
        m = BytesParser(policy=policy.default).parse(f)
    def tree(p):
        if p.is_multipart():
            return p.get_content_type() + "(" + ",".join(tree(c) for c in p.iter_parts()) + ")"
        return p.get_content_type()
    defects = [type(d).__name__ for part in m.walk() for d in part.defects]
    for name in m.keys():
        defects += [type(d).__name__ for d in m[name].defects]
    out.append({"tree": tree(m), "defects": defects, "subject": str(m["subject"]), "to": str(m["to"] or ""),
                "filenames": [p.get_filename() for p in m.walk() if p.get_filename()],
                "texts": [p.get_content() for p in m.walk() if p.get_content_maintype() == "text" and not p.is_multipart()]})
print(json.dumps(out))
)PY";

TEST(ComposePeers, PythonEmailReadsEveryMessageWithoutDefects) {
    const auto all = samples();
    const auto dir = std::filesystem::path(hv::harness_root()) / "compose-peers";
    std::filesystem::create_directories(dir);
    std::vector<std::string> argv{hv::python3(), "-c", kPythonReader};
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto path = (dir / (std::to_string(i) + ".eml")).string();
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before Python opens it. Binary mode keeps the CRLF line ends as built.
        std::ofstream(path, std::ios::binary) << all[i].bytes;
        argv.push_back(path);
    }
    const auto r = hv::run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto got = nlohmann::json::parse(r.out);
    // Must stop the test on a mismatch, since the loop and the checks below index into the result.
    ASSERT_EQ(got.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(got[i]["tree"], all[i].tree) << all[i].name;
        EXPECT_EQ(got[i]["defects"], nlohmann::json::array()) << all[i].name;
    }
    EXPECT_EQ(got[0]["texts"][0], "line one\n.line two\n");
    EXPECT_EQ(got[1]["subject"], "\xd8\xaa\xd9\x82\xd8\xb1\xd9\x8a\xd8\xb1 " + std::string(100, 'q'));
    EXPECT_EQ(got[1]["to"], "\"\xd8\xb3\xd8\xa7\xd8\xb1\xd8\xa9 \\\"S\\\"\" <sara@example.org>");
    EXPECT_EQ(got[1]["filenames"], (nlohmann::json{"image1.png", kArabicName, std::string(300, 'n') + ".txt"}));
    EXPECT_EQ(got[1]["texts"][0], "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7\r\n");  // base64 keeps the CRLF
    EXPECT_NE(got[2]["texts"][0].get<std::string>().find("Your message \"Quarterly\""), std::string::npos);
}

TEST(ComposePeers, DovecotSeesTheTree) {
    auto& d = hv::Dovecot::shared();
    const auto user = d.create_user("compose");
    const auto all = samples();
    for (const auto& s : all) d.append(user, "INBOX", s.bytes);
    const auto r = d.doveadm({"fetch", "-u", user.name, "imap.bodystructure", "mailbox", "INBOX", "all"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> structures;
    // A raw UTF-8 file name comes as a literal over several lines: each structure runs to the next field.
    for (std::size_t pos = r.out.find("imap.bodystructure: "); pos != std::string::npos;) {
        // 20 is the length of the field name with its colon and space, so pos now stands on the
        // first character of the structure.
        pos += 20;
        const std::size_t next = r.out.find("imap.bodystructure: ", pos);
        structures.push_back(r.out.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
        pos = next;
    }
    ASSERT_EQ(structures.size(), all.size()) << r.out;
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Moves past each match, so the fragments have to appear in the listed order and one
        // stretch of text can't satisfy two of them.
        std::size_t at = 0;
        for (const auto& fragment : all[i].bodystructure) {
            const std::size_t found = structures[i].find(fragment, at);
            ASSERT_NE(found, std::string::npos) << all[i].name << ": " << fragment << "\n" << structures[i];
            at = found + fragment.size();
        }
    }
}

}  // namespace
