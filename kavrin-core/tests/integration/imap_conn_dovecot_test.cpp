// The IMAP connection against the real server.
#include <chrono>
#include <cstring>

#include "imap_conn_fixture.hpp"

namespace imap_conn_test {
namespace {

struct Leg {
    const char* name;
    kc::Security security;
    const char* caps;
};

class SecurityLoginMatrix : public ImapTest, public ::testing::WithParamInterface<Leg> {};

// Runs once for each of nine legs, three kinds of transport security times three capability lists,
// so that each way of sending credentials is tried on each kind of stream.
TEST_P(SecurityLoginMatrix, ConnectsLogsInAndRunsCommands) {
    const Leg leg = GetParam();
    hv::Dovecot& d = dovecot(leg.caps);
    const hv::MailUser u = fresh_user(d, "matrix");
    im::ImapConnection c = session(d, u, leg.security);
    // Tls and StartTls must both end on an encrypted stream, and Plain must not.
    EXPECT_EQ(c.stream.is_tls(), leg.security != kc::Security::Plain);
    // Authenticated capabilities replaced the pre-login ones.
    EXPECT_TRUE(c.has_capability("IMAP4rev1"));
    EXPECT_FALSE(c.has_capability("STARTTLS"));
    auto sel = command(c, "SELECT INBOX");
    ASSERT_TRUE(sel.ok()) << sel.error().display();
    EXPECT_EQ(sel->status, im::CompletionStatus::Ok);
    // The count of unanswered commands is back at zero, so both the login and the SELECT had their
    // tagged replies collected.
    EXPECT_EQ(c.in_flight, 0u);
    // Logout consumes the connection by move, so c must not be used after this line.
    co.run(im::imap_logout(std::move(c), {1s, 1s}));
}

// The lambda turns the name of a leg into the test suffix, as in
// Dovecot/SecurityLoginMatrix.ConnectsLogsInAndRunsCommands/TlsSaslIr. GoogleTest needs these
// names to be unique and made of letters, digits or underscores, so a new leg must keep to that.
INSTANTIATE_TEST_SUITE_P(
    Dovecot, SecurityLoginMatrix,
    ::testing::Values(Leg{"PlainLogin", kc::Security::Plain, kLoginCaps},
                      Leg{"TlsLogin", kc::Security::Tls, kLoginCaps},
                      Leg{"StartTlsLogin", kc::Security::StartTls, kLoginCaps},
                      Leg{"PlainSaslIr", kc::Security::Plain, kPlainIrCaps},
                      Leg{"TlsSaslIr", kc::Security::Tls, kPlainIrCaps},
                      Leg{"StartTlsSaslIr", kc::Security::StartTls, kPlainIrCaps},
                      Leg{"PlainContinuation", kc::Security::Plain, kPlainNoIrCaps},
                      Leg{"TlsContinuation", kc::Security::Tls, kPlainNoIrCaps},
                      Leg{"StartTlsContinuation", kc::Security::StartTls, kPlainNoIrCaps}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImapTest, GreetingCapabilitiesSpareTheCapabilityCommand) {
    hv::Dovecot& d = dovecot();
    auto c = connect({d.host(), d.imap_port(), kc::Security::Plain});
    ASSERT_TRUE(c.ok()) << c.error().display();
    // No tag used means no command sent: the capabilities checked next can have come from the
    // greeting alone.
    EXPECT_EQ(c->tag_counter, 0u);
    EXPECT_TRUE(c->has_capability("IMAP4rev1"));
    EXPECT_TRUE(c->literal_plus);
    // After STARTTLS the list is asked again, and tags go on from the plain part.
    auto s = connect({d.host(), d.imap_port(), kc::Security::StartTls});
    ASSERT_TRUE(s.ok()) << s.error().display();
    EXPECT_EQ(s->tag_counter, 2u);  // J1 STARTTLS, J2 CAPABILITY
    // STARTTLS is no longer offered once TLS is up, so its absence shows that the list learned in
    // plain text was replaced by the one asked for under TLS.
    EXPECT_FALSE(s->has_capability("STARTTLS"));
}

// A refused login must give the same error kind and text however the credentials travelled, so the
// test repeats for three capability lists.
TEST_F(ImapTest, WrongPasswordIsAuthWithTheServersWords) {
    for (const char* caps : {kLoginCaps, kPlainIrCaps, kPlainNoIrCaps}) {
        // A private server: failed logins make Dovecot slow down later ones from the same address.
        hv::DovecotOptions o;
        // A null entry leaves the server on its default capabilities, which is also why the
        // failure message below guards against null.
        if (caps) o.extra_config = hv::dovecot_config::capabilities(caps);
        hv::Dovecot d{o};
        const hv::MailUser u = fresh_user(d, "wrongpw");
        auto c = connect({d.host(), d.imap_port(), kc::Security::Plain});
        ASSERT_TRUE(c.ok()) << c.error().display();
        // The added letter makes the password wrong while keeping the right one as its beginning.
        auto st = login(*c, u.name, u.password + "x");
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().kind, kc::ErrorKind::Auth) << (caps ? caps : "default");
        EXPECT_EQ(st.error().text, "Authentication failed.");
        // The rejected password starts with the real one, so this single search would find either
        // of them in the error text.
        EXPECT_EQ(st.error().text.find(u.password), std::string::npos);
    }
}

// The first pass has no LITERAL+, so the client must wait for the server's go-ahead before the
// bytes of a literal. The second pass allows literals without that wait. Login and search must
// work both ways.
TEST_F(ImapTest, LiteralsWithAndWithoutLiteralPlus) {
    for (const char* caps : {"IMAP4rev1", "IMAP4rev1 LITERAL+"}) {
        hv::Dovecot& d = dovecot(caps);
        // Non-ASCII values cannot be quoted: they travel as literals.
        const std::string password = "gr\xc3\xbc\xc3\x9f" "e-\"quoted\\-" + std::to_string(std::strlen(caps));
        const std::string user = fresh_user(d, "lit", password).name;
        auto c = connect({d.host(), d.imap_port(), kc::Security::Plain});
        ASSERT_TRUE(c.ok()) << c.error().display();
        // The expected flag is derived from the configured list: false for "IMAP4rev1", true for
        // "IMAP4rev1 LITERAL+".
        EXPECT_EQ(c->literal_plus, std::string_view(caps).find("LITERAL+") != std::string_view::npos);
        auto st = login(*c, user, password);
        ASSERT_TRUE(st.ok()) << caps << ": " << st.error().display();
        // UID SEARCH is valid only with a mailbox selected.
        ASSERT_TRUE(command(*c, "SELECT INBOX").ok());
        // The charset tells the server how to read the eight-bit search key. The key is pushed
        // separately so that the client chooses its encoding, here a literal.
        im::ImapCommand search = im::command_from_str("UID SEARCH CHARSET UTF-8 SUBJECT ");
        im::push_astring(search, "gr\xc3\xbc\xc3\x9f" "e");
        auto done = command(*c, std::move(search));
        ASSERT_TRUE(done.ok()) << done.error().display();
        EXPECT_EQ(done->status, im::CompletionStatus::Ok) << done->text;
    }
}

// When LOGIN is disabled and no PLAIN mechanism is offered, the client has no way to log in. It
// must find that out from the capabilities and fail without putting the password on the wire.
TEST_F(ImapTest, LoginDisabledWithoutPlainSendsNothing) {
    hv::Dovecot& d = hv::Dovecot::shared(hv::DovecotOptions::login_disabled());
    const hv::MailUser u = fresh_user(d, "nologin");
    auto c = connect({d.host(), d.imap_port(), kc::Security::Plain});
    ASSERT_TRUE(c.ok()) << c.error().display();
    // Without this the refusal below would prove nothing, so it stops the test rather than merely
    // recording a failure.
    ASSERT_TRUE(c->has_capability("LOGINDISABLED"));
    // Kept for comparison after the login attempt: an unchanged counter means that no command was
    // started.
    const auto tags = c->tag_counter;
    auto st = login(*c, u.name, u.password);
    ASSERT_FALSE(st.ok());
    // The kind is Tls and not Auth, because the credentials were never judged; the connection is
    // what stands in the way.
    EXPECT_EQ(st.error().kind, kc::ErrorKind::Tls);
    EXPECT_EQ(st.error().text, "the server does not allow login on this connection");
    EXPECT_EQ(c->tag_counter, tags);
    // The same server after STARTTLS takes the login.
    EXPECT_NO_THROW(session(d, u, kc::Security::StartTls));
}

// The plain port answers with text where a TLS record is due, so the handshake fails. Only the
// hint at the end of the message is compared, which leaves the TLS library's own wording open.
TEST_F(ImapTest, TlsToThePlainPortGivesTheHint) {
    hv::Dovecot& d = dovecot();
    auto c = connect({d.host(), d.imap_port(), kc::Security::Tls});
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().kind, kc::ErrorKind::Tls);
    EXPECT_TRUE(c.error().text.ends_with(" (does the port expect STARTTLS or plain instead of TLS?)"))
        << c.error().text;
}

TEST_F(ImapTest, OnlyTheCompiledInRootsAreTrusted) {
    hv::Dovecot& d = dovecot();
    // Neither variable may make the harness CA trusted.
    ::setenv("SSL_CERT_FILE", hv::test_ca().ca_pem_path.c_str(), 1);
    ::setenv("SSL_CERT_DIR", hv::test_ca().dir.c_str(), 1);
    // Built after the variables are set. A configuration made earlier could not have picked them
    // up, and the test would pass without testing anything.
    auto fresh = kc::net::build_tls_client_config();
    auto tcp = co.run(kc::net::tcp_connect(d.host(), d.imaps_port(), 2s));
    ASSERT_TRUE(tcp.ok());
    // The new configuration is passed explicitly, in place of the one that handshakes use when
    // none is given.
    auto tls = co.run(kc::net::tls_handshake(d.host(), std::move(tcp).value(), 2s, fresh));
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
    ASSERT_FALSE(tls.ok());
    EXPECT_EQ(tls.error().kind, kc::ErrorKind::Tls);
    // The prefix shows that the chain was rejected, not that the handshake failed for some other
    // reason.
    EXPECT_TRUE(tls.error().text.starts_with("certificate verify failed: ")) << tls.error().text;
}

TEST_F(ImapTest, HostNameIsCheckedAgainstTheCertificate) {
    hv::Dovecot& d = dovecot();
    // The certificate names 127.0.0.1, 127.0.0.2 and localhost; reach it under a name it lacks.
    auto tcp = co.run(kc::net::tcp_connect(d.host(), d.imaps_port(), 2s));
    ASSERT_TRUE(tcp.ok());
    // The name is given to the handshake alone. TCP is already connected to the real server, so
    // "mail.invalid" never has to resolve.
    auto tls = co.run(kc::net::tls_handshake("mail.invalid", std::move(tcp).value(), 2s));
    ASSERT_FALSE(tls.ok());
    EXPECT_EQ(tls.error().kind, kc::ErrorKind::Tls);
    // Asking for this reason rules out a pass caused by an untrusted issuer.
    EXPECT_NE(tls.error().text.find("hostname mismatch"), std::string::npos) << tls.error().text;

    // Brackets are not part of a TLS server name, so this form is refused even though the
    // certificate covers the address inside them.
    auto bracketed = connect({"[127.0.0.1]", d.imaps_port(), kc::Security::Tls});
    ASSERT_FALSE(bracketed.ok());
    EXPECT_EQ(bracketed.error().text, "invalid TLS server name: [127.0.0.1]");
    // localhost by name: resolved, SNI sent, DNS name checked.
    auto named = connect({"localhost", d.imaps_port(), kc::Security::Tls});
    EXPECT_TRUE(named.ok()) << named.error().display();
}

TEST_F(ImapTest, ConnectFailuresNameTheHostAndPort) {
    // Nothing is expected to listen on port 1, so the loopback address refuses at once.
    auto refused = connect({"127.0.0.1", 1, kc::Security::Plain});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, kc::ErrorKind::Network);
    EXPECT_TRUE(refused.error().text.starts_with("cannot connect to 127.0.0.1:1: ")) << refused.error().text;

    // The .invalid domain is reserved and does not resolve, so this covers a failed lookup. The
    // message has the same form as for a refused connection.
    auto nowhere = connect({"no-such-host.invalid", 143, kc::Security::Tls});
    ASSERT_FALSE(nowhere.ok());
    EXPECT_EQ(nowhere.error().kind, kc::ErrorKind::Network);
    EXPECT_TRUE(nowhere.error().text.starts_with("cannot connect to no-such-host.invalid:143: "))
        << nowhere.error().text;

    auto remote_plain = connect({"mail.example.org", 143, kc::Security::Plain});
    ASSERT_FALSE(remote_plain.ok());
    EXPECT_EQ(remote_plain.error().kind, kc::ErrorKind::Tls);
}

// Sends three commands before reading any reply, then collects the replies by tag. Each completion
// must hold its own STATUS line and no other.
TEST_F(ImapTest, PipelinedBatchGetsConsecutiveTagsAndItsOwnResponses) {
    hv::Dovecot& d = dovecot();
    const hv::MailUser u = fresh_user(d, "pipe");
    // One message in Sent makes its count differ from the other two folders, so a mixed-up reply
    // would show.
    d.append(u, "Sent", "Subject: one\r\n\r\nbody\r\n");
    im::ImapConnection c = session(d, u);
    // Login has already used some tags, so the expected ones are counted from here. With a base of
    // 2 they would be J3, J4 and J5.
    const std::uint32_t base = c.tag_counter;
    std::vector<std::string> tags;
    for (const char* folder : {"INBOX", "Sent", "Drafts"}) {
        im::ImapCommand status = im::command_from_str("STATUS ");
        im::push_mailbox(status, folder);
        im::push_text(status, " (MESSAGES)");
        auto tag = co.run(im::run_pipelined(c, std::move(status)));
        ASSERT_TRUE(tag.ok()) << tag.error().display();
        tags.push_back(*tag);
    }
    EXPECT_EQ(tags, (std::vector<std::string>{"J" + std::to_string(base + 1), "J" + std::to_string(base + 2),
                                              "J" + std::to_string(base + 3)}));
    // Nothing has been awaited yet, so all three commands still count as unanswered.
    EXPECT_EQ(c.in_flight, 3u);
    // Message counts in the order the folders were sent: INBOX, Sent, Drafts.
    const std::uint32_t expected[] = {0, 1, 0};
    for (std::size_t i = 0; i < tags.size(); ++i) {
        auto done = co.run(im::await_completion(c, tags[i], {}));
        ASSERT_TRUE(done.ok()) << done.error().display();
        ASSERT_EQ(done->untagged.size(), 1u);
        const auto* data = std::get_if<im::MailboxData>(&done->untagged[0]);
        ASSERT_TRUE(data);
        const auto* st = std::get_if<im::MailboxStatus>(&data->datum);
        ASSERT_TRUE(st);
        ASSERT_EQ(st->attributes.size(), 1u);
        EXPECT_EQ(st->attributes[0].value, expected[i]);
    }
    EXPECT_EQ(c.in_flight, 0u);
    // A further command shows that the batch left no unread reply behind to confuse the next one.
    EXPECT_TRUE(command(c, "NOOP").ok());
}

// A synchronizing literal must wait for a go-ahead, which a pipelined send does not do. The
// command is refused, and the connection counts as broken from then on.
TEST_F(ImapTest, PipelinedSynchronizingLiteralIsRefusedAndBreaksTheConnection) {
    hv::Dovecot& d = dovecot("IMAP4rev1");
    const hv::MailUser u = fresh_user(d, "pipelit");
    im::ImapConnection c = session(d, u);
    c.literal_plus = false;  // as the server announced before login
    im::ImapCommand status = im::command_from_str("STATUS ");
    im::push_mailbox(status, "F\xc3\xbc\xc3\xbc");
    im::push_astring(status, "\x01");
    auto tag = co.run(im::run_pipelined(c, std::move(status)));
    ASSERT_FALSE(tag.ok());
    EXPECT_EQ(tag.error().text, "pipelined command with a synchronizing literal");
    // The first error sticks: later commands fail with its text in parentheses and a request to
    // reconnect.
    auto next = command(c, "NOOP");
    ASSERT_FALSE(next.ok());
    EXPECT_EQ(next.error().text,
              "connection to 127.0.0.1 is closed (pipelined command with a synchronizing literal); reconnect");
}

TEST_F(ImapTest, ResponseOverTheCapBreaksTheConnection) {
    hv::Dovecot& d = dovecot();
    const hv::MailUser u = fresh_user(d, "cap");
    d.append(u, "INBOX", "Subject: big\r\n\r\n" + std::string(8000, 'x') + "\r\n");
    im::ConnectOptions o = quick_options();
    // Login and SELECT still have to fit within this limit. The body of 8000 bytes is what goes
    // over it.
    o.limits.max_response_len = 1024;
    im::ImapConnection c = session(d, u, kc::Security::Plain, o);
    ASSERT_TRUE(command(c, "SELECT INBOX").ok());
    auto fetch = command(c, "FETCH 1 BODY.PEEK[]");
    ASSERT_FALSE(fetch.ok());
    EXPECT_EQ(fetch.error().kind, kc::ErrorKind::Network);
    EXPECT_NE(fetch.error().text.find("127.0.0.1"), std::string::npos) << fetch.error().text;
    // A response given up halfway leaves the stream at an unknown position, so the connection
    // cannot be used again.
    EXPECT_TRUE(c.broken);
    EXPECT_FALSE(command(c, "NOOP").ok());
}

TEST_F(ImapTest, LargeResponseArrivesWhole) {
    hv::Dovecot& d = dovecot();
    const hv::MailUser u = fresh_user(d, "large");
    const std::string body(3 * 1024 * 1024, 'y');
    d.append(u, "INBOX", "Subject: large\r\n\r\n" + body + "\r\n");
    im::ImapConnection c = session(d, u);
    ASSERT_TRUE(command(c, "SELECT INBOX").ok());
    // TEXT leaves out the header, so the section should hold the body and its closing CRLF:
    // 3145728 + 2 = 3145730 bytes.
    auto fetch = command(c, "FETCH 1 BODY.PEEK[TEXT]");
    ASSERT_TRUE(fetch.ok()) << fetch.error().display();
    bool found = false;
    // Responses and attributes are variants, and those of other types are skipped. The full length
    // is compared, so a truncated body fails.
    for (const auto& r : fetch->untagged)
        if (const auto* f = std::get_if<im::Fetch>(&r))
            for (const auto& a : f->attributes)
                if (const auto* b = std::get_if<im::BodySection>(&a)) found = b->data && b->data->size() == body.size() + 2;
    EXPECT_TRUE(found);
}

TEST_F(ImapTest, LogoutEndsTheSession) {
    hv::Dovecot& d = dovecot();
    const hv::MailUser u = fresh_user(d, "bye");
    im::ImapConnection c = session(d, u, kc::Security::Tls);
    const auto start = std::chrono::steady_clock::now();
    // No time limits are passed here, so logout runs on its defaults and must still finish within
    // two seconds.
    co.run(im::imap_logout(std::move(c)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
}  // namespace imap_conn_test
