// send_read_receipt through the dispatcher: the message from Dovecot, the receipt to the harness's
// SMTP server (read back by Python's email package), the $MDNSent mark; a fake server for a folder
// that does not keep $MDNSent.

#include "sending_support.hpp"

namespace sending_test {
namespace {

using mail_test::Observer;

// The subject also becomes part of the Message-ID, so it should contain no blanks. The extra text
// is inserted between two header lines and must consist of whole lines, each ending in CRLF.
std::string asking(const std::string& subject, const std::string& from, const std::string& receipt_to,
                   const std::string& extra = "") {
    return "From: " + from + "\r\nTo: me@example.org\r\nSubject: " + subject +
           "\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\nMessage-ID: <asked-" + subject +
           "@example.org>\r\nDisposition-Notification-To: " + receipt_to + "\r\n" + extra +
           "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nPlease confirm.\r\n";
}

// What Python's email package makes of a message: the content types in walk order and the headers.
json python_view(const std::string& raw) {
    // Reads standard input as bytes, so the parser sees the message exactly as it was sent. A
    // header that is missing comes back as the text "None", because each one goes through str().
    const std::string script =
        "import email, email.policy, json, sys\n"
        "m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)\n"
        "parts = [p.get_content_type() for p in m.walk()]\n"
        "print(json.dumps({'parts': parts, 'report_type': m.get_param('report-type'), 'to': str(m['To']),"
        " 'subject': str(m['Subject']), 'in_reply_to': str(m['In-Reply-To']), 'auto': str(m['Auto-Submitted']),"
        " 'defects': len(m.defects) + sum(len(p.defects) for p in m.walk())}))\n";
    auto r = hv::run({hv::python3(), "-c", script}, raw);
    // EXPECT does not leave the function, so if the script fails, its error output is recorded
    // first and the parse below then throws on the missing JSON.
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out);
}

TEST(SendReadReceipt, SendsAReportMarksTheMessageAndAnswersOnceMarked) {
    const auto u = next_user();
    auto& s = smtp();
    // The process id in the subject keeps this receipt apart from those of other runs, since
    // receipts are looked up by subject.
    dovecot().append(u, "INBOX", asking("Minutes" + std::to_string(::getpid()), "Lina <lina@example.org>", "lina@example.org"));
    SendingFixture f(dovecot(), s, {u.name, u.password});
    auto [ok, answer] = f.call("send_read_receipt", {{"folder", "INBOX"}, {"uid", 1}});
    ASSERT_TRUE(ok) << answer.dump();
    EXPECT_EQ(answer.dump(), R"({"mdnStored":true})");

    auto got = received(s, "Read: Minutes" + std::to_string(::getpid()));
    ASSERT_TRUE(got);
    // These two are the SMTP envelope, which the server records separately from the headers
    // checked further down.
    EXPECT_EQ(got->mail_from, u.name);
    EXPECT_EQ(got->rcpt_to, (std::vector<std::string>{"lina@example.org"}));
    const auto view = python_view(got->data);
    // (Python reads the notification's fields as an enclosed message of its own, hence what follows it)
    ASSERT_GE(view["parts"].size(), 3u);
    EXPECT_EQ(json(std::vector<json>(view["parts"].begin(), view["parts"].begin() + 3)),
              json::array({"multipart/report", "text/plain", "message/disposition-notification"}));
    EXPECT_EQ(view["report_type"], "disposition-notification");
    EXPECT_EQ(view["to"], "lina@example.org");  // the address that asked, as it asked
    EXPECT_EQ(view["auto"], "auto-replied");
    // Must equal the Message-ID that asking() built from the subject, which ties the receipt to
    // the message it confirms.
    EXPECT_EQ(view["in_reply_to"], "<asked-Minutes" + std::to_string(::getpid()) + "@example.org>");
    EXPECT_EQ(view["defects"], 0);
    EXPECT_NE(got->data.find("Disposition: manual-action/MDN-sent-manually; displayed"), std::string::npos);
    EXPECT_NE(got->data.find("Final-Recipient: rfc822; " + u.name), std::string::npos);

    // Looks into the mailbox itself, so the mark is confirmed on the server and not just by the
    // command's answer.
    Observer o(dovecot(), u);
    EXPECT_EQ(o.search("INBOX", "KEYWORD $MDNSent"), (std::vector<std::uint32_t>{1}));
    // Counts everything the SMTP server has received so far. The second call must answer the same
    // as the first while this number stays unchanged, so nothing else may send in between.
    const auto before = s.messages().size();
    auto [ok2, again] = f.call("send_read_receipt", {{"folder", "INBOX"}, {"uid", 1}, {"confirmedAddress", "x@y"}});
    ASSERT_TRUE(ok2);
    EXPECT_EQ(again.dump(), R"({"mdnStored":true})");
    EXPECT_EQ(s.messages().size(), before);  // nothing sent again
}

// A receipt goes out unasked only to the sender's own address and only if the message is no bulk
// mailing. Otherwise confirmedAddress must name the address the receipt would go to; confirming
// the sender's address does not help when the receipt goes elsewhere. Both kinds of refusal share
// one text.
TEST(SendReadReceipt, TheConfirmationRule) {
    const std::string refused =
        "The read receipt goes to an address other than the sender's, or the message is a bulk mailing: confirm the "
        "address first";
    struct Case {
        std::string receipt_to;
        std::string extra;  // header lines
        // Without a value the argument is left out of the call altogether, not sent as null.
        std::optional<std::string> confirmed;
        bool sent;
    };
    const std::vector<Case> cases = {
        {"lina@example.org", "", std::nullopt, true},               // the sender's own address
        {"lina@example.org", "", "someone@else.example", true},     // not looked at then
        {"other@example.org", "", std::nullopt, false},
        {"other@example.org", "", "lina@example.org", false},
        {"other@example.org", "", "  OTHER@Example.ORG \t", true},  // ASCII case and blanks
        {"lina@example.org", "Precedence: bulk\r\n", std::nullopt, false},
        {"lina@example.org", "Precedence: bulk\r\n", "lina@example.org", true},
    };
    auto& s = smtp();
    int n = 0;
    for (const auto& c : cases) {
        // A new user for each case, so the message is always UID 1 and no mark from an earlier
        // case can affect the outcome.
        const auto u = next_user();
        const std::string subject = "Rule" + std::to_string(++n) + "-" + std::to_string(::getpid());
        dovecot().append(u, "INBOX", asking(subject, "Lina <lina@example.org>", c.receipt_to, c.extra));
        SendingFixture f(dovecot(), s, {u.name, u.password});
        json args{{"folder", "INBOX"}, {"uid", 1}};
        if (c.confirmed) args["confirmedAddress"] = *c.confirmed;
        auto [ok, answer] = f.call("send_read_receipt", args);
        if (c.sent) {
            EXPECT_TRUE(ok) << n << " " << answer.dump();
            EXPECT_TRUE(received(s, "Read: " + subject)) << n;
        } else {
            EXPECT_FALSE(ok) << n;
            EXPECT_EQ(answer, error("badRequest", refused)) << n;
            // Absence can only be checked by waiting a while. The refusal has already been
            // answered at this point, so a short wait is enough and keeps the table quick.
            EXPECT_FALSE(received(s, "Read: " + subject, 100ms)) << n;
        }
    }
}

TEST(SendReadReceipt, AMessageThatAskedForNoReceipt) {
    const auto u = next_user();
    dovecot().append(u, "INBOX", mail_test::message("no receipt asked"));
    SendingFixture f(dovecot(), smtp(), {u.name, u.password});
    auto [ok, answer] = f.call("send_read_receipt", {{"folder", "INBOX"}, {"uid", 1}});
    ASSERT_FALSE(ok);
    EXPECT_EQ(answer, error("badRequest", "The message did not ask for a read receipt"));
    // INBOX holds a single message, so UID 7 does not exist. That is reported as notFound,
    // distinct from the badRequest for a message that exists but asked for nothing.
    auto [ok2, missing] = f.call("send_read_receipt", {{"folder", "INBOX"}, {"uid", 7}});
    ASSERT_FALSE(ok2);
    EXPECT_EQ(missing["code"], "notFound") << missing.dump();
}

// The receipt is sent, but the mark cannot be kept. That must still count as success, with
// mdnStored false telling the caller that the folder will not remember it.
TEST(SendReadReceipt, AFolderThatDoesNotKeepTheMarkAnswersFalse) {
    auto& s = smtp();
    const auto u = next_user();
    const std::string subject = "Unmarked" + std::to_string(::getpid());
    const std::string raw = asking(subject, "Lina <lina@example.org>", "lina@example.org");
    // The number in braces announces how many bytes of message follow, so it has to be the exact
    // size of raw. With a wrong count the client would take the closing bracket for message text,
    // or message text for protocol.
    const std::string fetched = "* 1 FETCH (UID 1 FLAGS (\\Seen) INTERNALDATE \"01-Jan-2024 10:00:00 +0000\" RFC822.SIZE " +
                                std::to_string(raw.size()) + " BODY[] {" + std::to_string(raw.size()) + "}\r\n" + raw +
                                ")\r\n$tag OK done\r\n";
    // the same session fetches and then would mark: PERMANENTFLAGS without $MDNSent or "\*"
    hv::FakeImapServer fake{hv::FakeScript()
                                .greet("IMAP4rev1 LITERAL+ UIDPLUS")
                                .answer("^\\S+ LOGIN ", "$tag OK [CAPABILITY IMAP4rev1 LITERAL+ UIDPLUS] in\r\n")
                                .answer("^\\S+ SELECT \"?INBOX",
                                        "* 1 EXISTS\r\n* OK [PERMANENTFLAGS (\\Seen \\Flagged \\Deleted)] ok\r\n$tag OK "
                                        "[READ-WRITE] done\r\n")
                                .answer("^\\S+ UID FETCH 1 \\(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK\\[\\]\\)$", fetched)
                                .answer("^\\S+ LOGOUT", "* BYE\r\n$tag OK done\r\n")};
    // Only the IMAP side is fake. The receipt still travels over STARTTLS to the same SMTP server
    // as in the other tests, so its arrival can be checked.
    SendingFixture f(fake.host(), fake.port(), {s.host(), s.port(), kavrin_core::Security::StartTls}, {u.name, u.password});
    auto [ok, answer] = f.call("send_read_receipt", {{"folder", "INBOX"}, {"uid", 1}});
    ASSERT_TRUE(ok) << answer.dump();
    EXPECT_EQ(answer.dump(), R"({"mdnStored":false})");
    EXPECT_TRUE(received(s, "Read: " + subject));
    // The streamed part is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(fake.failures().empty()) << fake.failures().front();
    // The client must not even try to set the mark: the PERMANENTFLAGS list from SELECT already
    // tells it that the folder would not keep it.
    EXPECT_EQ(fake.received().find("STORE"), std::string::npos) << fake.received();
}

}  // namespace
}  // namespace sending_test
