// Every server response split at every byte (a one-byte splitting proxy in front of Dovecot), and the
// commands on the wire as the proxy recorded them.
#include "imap_conn_fixture.hpp"

namespace imap_conn_test {
namespace {

// Adds nothing to ImapTest and only gives these tests their own suite name. The tests connect to
// the proxy's address instead of Dovecot's.
struct SplitTest : ImapTest {};

TEST_F(SplitTest, WholeSessionOneByteAtATime) {
    hv::Dovecot& d = dovecot();
    const hv::MailUser u = fresh_user(d, "split");
    // The "{5}" at a line end looks like the announcement of an IMAP literal. Inside a body it is
    // plain data, and a parser that looked for literals there would swallow the next five bytes.
    const std::string body = "line one\r\n{5}\r\nnot a literal\r\n";
    d.append(u, "INBOX", "Subject: split\r\n\r\n" + body);
    for (kc::Security sec : {kc::Security::Plain, kc::Security::Tls, kc::Security::StartTls}) {
        // With a chunk of 1 the TLS records are cut up as well, not only the IMAP lines within
        // them. StartTls begins on the plain port, so only Tls needs the other one.
        hv::SplitProxy p{hv::ProxyOptions{.target_port = sec == kc::Security::Tls ? d.imaps_port() : d.imap_port(),
                                          .chunk = 1, .delay = 0ms}};
        auto c = connect({p.host(), p.port(), sec});
        ASSERT_TRUE(c.ok()) << c.error().display();
        ASSERT_TRUE(login(*c, u.name, u.password).ok());
        ASSERT_TRUE(command(*c, "SELECT INBOX").ok());
        auto fetch = command(*c, "FETCH 1 (FLAGS BODY.PEEK[TEXT])");
        ASSERT_TRUE(fetch.ok()) << fetch.error().display();
        // An optional tells a reply without a body section from one with an empty body.
        std::optional<std::string> got;
        for (const auto& r : fetch->untagged)
            if (const auto* f = std::get_if<im::Fetch>(&r))
                for (const auto& a : f->attributes)
                    if (const auto* b = std::get_if<im::BodySection>(&a)) got = b->data;
        EXPECT_EQ(got, body);
        co.run(im::imap_logout(std::move(c).value(), {1s, 1s}));
    }
}

TEST_F(SplitTest, LoginCommandsOnTheWire) {
    for (const char* caps : {kLoginCaps, kPlainIrCaps, kPlainNoIrCaps}) {
        hv::Dovecot& d = dovecot(caps);
        const hv::MailUser u = fresh_user(d, "wire");
        // Splitting is not wanted here. The proxy serves as a recorder of what the client sends.
        hv::SplitProxy p{hv::ProxyOptions{.target_port = d.imap_port(), .chunk = 65536, .delay = 0ms}};
        auto c = connect({p.host(), p.port(), kc::Security::Plain});
        ASSERT_TRUE(c.ok()) << c.error().display();
        ASSERT_TRUE(login(*c, u.name, u.password).ok());
        const std::string credential = im::plain_credential(u.name, u.password);
        std::string expected;
        // The whole record is compared, so any extra command before or after the login fails the
        // test. Without SASL-IR the credential travels on a line of its own, without a tag, after
        // the server's go-ahead.
        if (!caps) expected = "J1 LOGIN \"" + u.name + "\" \"" + u.password + "\"\r\n";
        else if (caps == kPlainIrCaps) expected = "J1 AUTHENTICATE PLAIN " + credential + "\r\n";
        else expected = "J1 AUTHENTICATE PLAIN\r\n" + credential + "\r\n";
        // The tagged OK carries the new capabilities: no CAPABILITY command follows.
        EXPECT_EQ(p.to_server(), expected) << (caps ? caps : "default");
    }
}

}  // namespace
}  // namespace imap_conn_test
