// The SMTP client against the scripted fake server, for what a real server will not do: bytes behind
// the STARTTLS go-ahead, oversized and broken replies, odd AUTH exchanges; with the client's bytes
// checked exactly and the silence after them.
#include "smtp_fixture.hpp"

namespace smtp_test {
namespace {

// Anchored at both ends and with the dot escaped, so that just this exact line matches. The name
// is the `client_name` that `quick_client()` sets; if it changes there, this pattern and the
// literal `EHLO client.test` in the expected bytes below must follow.
constexpr const char* kEhlo = "^EHLO client\\.test$";

// Sends one fixed message, with `read_limit` in place of the read limit from `quick_client()`. The
// user name and password are fixed as well, because the `AUTH PLAIN` line expected below encodes
// exactly this pair; other values would change those bytes.
kc::Result<std::string> send_to(SmtpTest& t, const hv::FakeImapServer& f, kc::Security security,
                                std::chrono::milliseconds read_limit = 2s) {
    sm::SendOptions o;
    o.client = quick_client();
    o.client.timeouts.read = read_limit;
    return t.send({f.host(), f.port(), security}, "u@example.org", "pw", message_to({{std::nullopt, "a@example.org"}}), o);
}

TEST_F(SmtpTest, FakeServerFaults) {
    std::string many;
    // With prefix and line end a line is 606 bytes, far below the one of over 2000 in the case of
    // the overlong line, so it is the sum of 200 x 606 = 121200 bytes that trips a limit. As
    // `250-` marks a continuation, the reply also has no last line.
    for (int i = 0; i < 200; ++i) many += "250-" + std::string(600, 'a') + "\r\n";
    struct Case {
        const char* name;
        hv::FakeScript script;
        kc::Security security;
        kc::ErrorKind kind;
        std::string text;
        std::string sent;  // everything the client sent, and nothing after it
    };
    // The expected bytes show when the client still says QUIT. It does so where the replies could
    // be read but it cannot go on: a refusal, no usable mechanism, an odd challenge. Where the
    // stream is malformed, cut off, silent or carries bytes too early, it sends nothing more.
    const std::vector<Case> cases = {
        {"bytes with the go-ahead",
         hv::FakeScript().send("220 fake\r\n").answer(kEhlo, "250-fake\r\n250 STARTTLS\r\n")
             .answer("^STARTTLS$", "220 go ahead\r\n250 injected\r\n"),
         kc::Security::StartTls, kc::ErrorKind::Smtp,
         "internal client error: unexpected data from the server before the TLS handshake",
         "EHLO client.test\r\nSTARTTLS\r\n"},
        {"reply line too long", hv::FakeScript().send("220 fake\r\n").answer(kEhlo, "250-" + std::string(2000, 'x') + "\r\n"),
         kc::Security::Plain, kc::ErrorKind::Smtp, "response error: SMTP response line too long", "EHLO client.test\r\n"},
        {"reply too large", hv::FakeScript().send("220 fake\r\n").answer(kEhlo, many), kc::Security::Plain,
         kc::ErrorKind::Smtp, "response error: SMTP response too large", "EHLO client.test\r\n"},
        {"closed inside a reply", hv::FakeScript().send("220 fake\r\n").answer(kEhlo, "250-fake\r\n").close(),
         kc::Security::Plain, kc::ErrorKind::Smtp, "response error: incomplete response", "EHLO client.test\r\n"},
        {"stalled inside a reply", hv::FakeScript().send("220 fake\r\n").answer(kEhlo, "250-fake\r\n").stall(),
         kc::Security::Plain, kc::ErrorKind::Network, "network error: timed out waiting for the server",
         "EHLO client.test\r\n"},
        {"no SMTP greeting", hv::FakeScript().send("* OK IMAP4rev1 ready\r\n"), kc::Security::Plain, kc::ErrorKind::Smtp,
         "response error: invalid SMTP reply", ""},
        {"refused greeting", hv::FakeScript().send("554 5.3.2 no service here\r\n").expect("^QUIT$").send("221 bye\r\n"),
         kc::Security::Plain, kc::ErrorKind::Smtp, "permanent error (554): 5.3.2 no service here", "QUIT\r\n"},
        {"no server name", hv::FakeScript().send("220 fake\r\n").answer(kEhlo, "250 \r\n").answer("^QUIT$", "221 bye\r\n"),
         kc::Security::Plain, kc::ErrorKind::Smtp, "response error: Could not read server name",
         "EHLO client.test\r\nQUIT\r\n"},
        {"no usable mechanism",
         hv::FakeScript().send("220 fake\r\n").answer(kEhlo, "250-fake\r\n250 AUTH CRAM-MD5 XOAUTH2\r\n")
             .answer("^QUIT$", "221 bye\r\n"),
         kc::Security::Plain, kc::ErrorKind::Smtp, "internal client error: No compatible authentication mechanism was found",
         "EHLO client.test\r\nQUIT\r\n"},
        {"unrecognised LOGIN challenge",
         hv::FakeScript().send("220 fake\r\n").answer(kEhlo, "250-fake\r\n250 AUTH LOGIN\r\n")
             .answer("^AUTH LOGIN$", "334 UmVhbG06\r\n").answer("^QUIT$", "221 bye\r\n"),
         kc::Security::Plain, kc::ErrorKind::Smtp, "internal client error: Unrecognized challenge",
         "EHLO client.test\r\nAUTH LOGIN\r\nQUIT\r\n"},
        {"PLAIN answered with a challenge",
         hv::FakeScript().send("220 fake\r\n").answer(kEhlo, "250-fake\r\n250 AUTH PLAIN\r\n")
             .answer("^AUTH PLAIN ", "334 \r\n").answer("^QUIT$", "221 bye\r\n"),
         kc::Security::Plain, kc::ErrorKind::Smtp, "internal client error: This mechanism does not expect a challenge",
         "EHLO client.test\r\nAUTH PLAIN AHVAZXhhbXBsZS5vcmcAcHc=\r\nQUIT\r\n"},
    };
    for (const auto& c : cases) {
        hv::FakeImapServer f{c.script};
        auto r = send_to(*this, f, c.security, 300ms);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().kind, c.kind) << c.name;
        EXPECT_EQ(r.error().text, c.text) << c.name;
        // (A server that closed first sees no close from the client.)
        if (c.text != "response error: incomplete response") {
            EXPECT_TRUE(f.wait_closed()) << c.name;
        }
        // Two separate claims: nothing follows the expected bytes, and what came equals them in
        // full, so a missing, extra or reordered command fails the case.
        EXPECT_TRUE(f.silent_after(c.sent)) << c.name;
        EXPECT_EQ(f.received(), c.sent) << c.name;
        // A step of the script that went wrong is reported here and not in the client's result, so
        // it has to be turned into a test failure by hand.
        for (const auto& why : f.failures()) ADD_FAILURE() << c.name << ": " << why;
    }
}

TEST_F(SmtpTest, FakeServerKeepsChallengingTenTimes) {
    hv::FakeScript s;
    s.send("220 fake\r\n").answer(kEhlo, "250-fake\r\n250 AUTH LOGIN\r\n").answer("^AUTH LOGIN$", "334 VXNlcm5hbWU6\r\n");
    // The challenges add up to ten: one for `AUTH LOGIN`, eight from this loop, one from the line
    // below. The pattern `.` takes whatever non-empty line arrives, so a client that gave up one
    // challenge sooner would have its QUIT taken for an answer, and the `^QUIT$` step would go
    // unmet.
    for (int i = 0; i < 8; ++i) s.answer(".", "334 VXNlcm5hbWU6\r\n");
    s.answer(".", "334 VXNlcm5hbWU6\r\n").answer("^QUIT$", "221 bye\r\n");
    hv::FakeImapServer f{s};
    auto r = send_to(*this, f, kc::Security::Plain);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kc::CoreError::smtp("response error: Unexpected number of challenges"));
    EXPECT_TRUE(f.wait_closed());
    for (const auto& why : f.failures()) ADD_FAILURE() << why;
    // Nine answers went out before the tenth challenge ended it, then QUIT.
    const std::string got = f.received();
    EXPECT_EQ(got.substr(got.size() - 6), "QUIT\r\n");
}

TEST_F(SmtpTest, FakeServerStarttlsThenSubmission) {
    hv::FakeScript s;
    // Before TLS the server offers LOGIN alone, after it LOGIN and PLAIN. The client's use of
    // PLAIN therefore shows that it asked again over TLS and went by the new list, and that it
    // prefers PLAIN even when LOGIN is named first.
    s.send("220 fake\r\n").answer(kEhlo, "250-fake\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n")
        .answer("^STARTTLS$", "220 go ahead\r\n").starttls()
        .answer(kEhlo, "250-fake\r\n250-8BITMIME\r\n250 AUTH LOGIN PLAIN\r\n")
        .answer("^AUTH PLAIN AHVAZXhhbXBsZS5vcmcAcHc=$", "235 2.7.0 ok\r\n")
        .answer("^MAIL FROM:<sender@example\\.org>$", "250 ok\r\n")
        .answer("^RCPT TO:<a@example\\.org>$", "250 ok\r\n")
        .answer("^DATA$", "354 go\r\n")
        .stall();
    hv::FakeImapServer f{s};
    sm::SendOptions o;
    o.client = quick_client();
    // The script stalls once the message is under way, so this is the limit that must end the
    // wait; the read limit stays at the 5 s of `quick_client()`.
    o.client.timeouts.final_reply = 300ms;
    auto r = send({f.host(), f.port(), kc::Security::StartTls}, "u@example.org", "pw",
                  message_to({{std::nullopt, "a@example.org"}}), o);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kc::CoreError::network("network error: timed out waiting for the server"));
    EXPECT_TRUE(f.wait_received("\r\n.\r\n"));
    const std::string got = f.received();
    // `rfind(..., 0)` equal to 0 tests for a prefix. The comparison stops after the From header
    // because later parts, such as the message ID, differ between runs.
    EXPECT_EQ(got.rfind("EHLO client.test\r\nSTARTTLS\r\nEHLO client.test\r\nAUTH PLAIN AHVAZXhhbXBsZS5vcmcAcHc=\r\n"
                        "MAIL FROM:<sender@example.org>\r\nRCPT TO:<a@example.org>\r\nDATA\r\nFrom: Sender <sender@example.org>\r\n",
                        0),
              0u)
        << got;
    // Timed out while waiting for the final reply: the connection is given up, nothing more is sent.
    EXPECT_TRUE(f.silent_after("\r\n.\r\n"));
    for (const auto& why : f.failures()) ADD_FAILURE() << why;
}

}  // namespace
}  // namespace smtp_test
