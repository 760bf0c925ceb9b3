// Proves the test harness itself: each server starts, answers as the other tests expect, and records.
#include <fstream>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace h = velomir_harness;
using namespace std::chrono_literals;

namespace {

// Opens a connection of its own on each call and drops it on return, so one check can't use up the
// greeting another needs.
std::string greeting(const std::string& host, std::uint16_t port) {
    h::RawClient c(host, port);
    return c.read_until("\r\n");
}

TEST(HarnessDovecot, EveryListenerGreetsWithCapabilities) {
    auto& d = h::Dovecot::shared();
    EXPECT_NE(greeting(d.host(), d.imap_port()).find("[CAPABILITY IMAP4rev1"), std::string::npos);
    EXPECT_NE(greeting(d.host(), d.imap_port()).find("STARTTLS"), std::string::npos);
    EXPECT_NE(greeting(d.host(), d.sieve_port()).find("\"IMPLEMENTATION\""), std::string::npos);

    // On the implicit TLS port the handshake comes first; the greeting is read after it, through
    // the encrypted channel.
    h::RawClient tls(d.host(), d.imaps_port());
    tls.start_tls(d.ca_pem_path(), d.host());
    EXPECT_NE(tls.read_until("\r\n").find("[CAPABILITY"), std::string::npos);
    EXPECT_NE(tls.peer_subject().find("CN=localhost"), std::string::npos);
}

// The certificate must be accepted for the address and for the host name, and refused for an
// address it doesn't list. Each attempt takes a new connection, since a handshake can't be
// repeated on a used one.
TEST(HarnessDovecot, TlsVerifiesWithTheTestCaOnlyForItsNames) {
    auto& d = h::Dovecot::shared();
    for (std::string name : {"127.0.0.1", "localhost"}) {
        h::RawClient ok(d.host(), d.imaps_port());
        EXPECT_NO_THROW(ok.start_tls(d.ca_pem_path(), name)) << name;
    }
    h::RawClient wrong(d.host(), d.imaps_port());
    EXPECT_THROW(wrong.start_tls(d.ca_pem_path(), "127.0.0.3"), std::runtime_error);
    // openssl s_client is what a developer uses by hand: the same CA must satisfy it
    auto r = h::run({"openssl", "s_client", "-connect", d.host() + ":" + std::to_string(d.imaps_port()),
                     "-CAfile", d.ca_pem_path(), "-verify_ip", "127.0.0.1", "-verify_return_error", "-brief"},
                    "a LOGOUT\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Verification: OK"), std::string::npos) << r.err;
}

TEST(HarnessDovecot, StartTlsOnThePlainPort) {
    auto& d = h::Dovecot::shared();
    h::RawClient c(d.host(), d.imap_port());
    // The plain greeting has to be read before STARTTLS, so that nothing unencrypted is left over
    // when the handshake begins.
    c.read_until("\r\n");
    EXPECT_NE(c.command("s1", "STARTTLS").find("s1 OK"), std::string::npos);
    c.start_tls(d.ca_pem_path(), d.host());
    auto caps = c.command("s2", "CAPABILITY");
    EXPECT_NE(caps.find("s2 OK"), std::string::npos);
    // Once the connection is encrypted, the server must stop offering STARTTLS.
    EXPECT_EQ(caps.find("STARTTLS"), std::string::npos) << caps;
}

// Follows one account through append, login, folder listing, fetch and a forced disconnect, using
// the same connection from login to BYE.
TEST(HarnessDovecot, UserSeesAppendedMessageInSpecialUseFolder) {
    auto& d = h::Dovecot::shared();
    auto user = d.create_user("alice");
    d.append(user, "Sent", "From: a@example.org\r\nSubject: harness\r\n\r\nhello\r\n");

    h::RawClient c(d.host(), d.imap_port());
    c.read_until("\r\n");
    EXPECT_NE(c.command("a1", "LOGIN " + user.name + " " + user.password).find("a1 OK"), std::string::npos);
    auto list = c.command("a2", "LIST \"\" \"*\" RETURN (SPECIAL-USE)");
    for (auto use : {"\\Drafts", "\\Sent", "\\Trash", "\\Junk", "\\Archive"})
        EXPECT_NE(list.find(use), std::string::npos) << use;
    EXPECT_NE(c.command("a3", "SELECT Sent").find("* 1 EXISTS"), std::string::npos);
    EXPECT_NE(c.command("a4", "FETCH 1 BODY[HEADER.FIELDS (SUBJECT)]").find("Subject: harness"), std::string::npos);

    // The user is listed here because c is still logged in; kick then needs that live session to
    // have something to end.
    EXPECT_NE(d.who().find(user.name), std::string::npos);
    d.kick(user);
    EXPECT_NE(c.read_until("BYE").find("BYE"), std::string::npos);
}

// The messages go into the mail store without passing through IMAP, so the count and the search
// prove that the server picks them up by itself.
TEST(HarnessDovecot, FillMaildirWritesMessagesTheServerThenSees) {
    auto& d = h::Dovecot::shared();
    auto user = d.create_user("bulk");
    d.fill_maildir(user, "Archive", 300, [](std::size_t i) {
        return "From: a@example.org\r\nSubject: bulk " + std::to_string(i) + "\r\n\r\nbody\r\n";
    });
    h::RawClient c(d.host(), d.imap_port());
    c.read_until("\r\n");
    c.command("a1", "LOGIN " + user.name + " " + user.password);
    EXPECT_NE(c.command("a2", "SELECT Archive").find("* 300 EXISTS"), std::string::npos);
    // The space after SEARCH matters: a search without hits answers "* SEARCH" with no number
    // after it. Subject "bulk 299" belongs to the last of the 300 messages, as the index passed to
    // the callback starts at 0.
    EXPECT_NE(c.command("a3", "UID SEARCH SUBJECT \"bulk 299\"").find("* SEARCH "), std::string::npos);
}

TEST(HarnessDovecot, WrongPasswordFails) {
    auto& d = h::Dovecot::shared();
    auto user = d.create_user();
    h::RawClient c(d.host(), d.imap_port());
    c.read_until("\r\n");
    EXPECT_NE(c.command("a1", "LOGIN " + user.name + " not-" + user.password).find("a1 NO [AUTHENTICATIONFAILED]"),
              std::string::npos);
}

// Joins three configuration fragments and checks each one's effect: the capability list in the
// greeting and after login, the INBOX. namespace, and the quota.
TEST(HarnessDovecot, VariantsApplyAppendedConfiguration) {
    h::DovecotOptions o;
    o.extra_config = h::dovecot_config::capabilities("IMAP4rev1 IDLE NAMESPACE") +
                     h::dovecot_config::inbox_dot_namespace() + h::dovecot_config::quota(1000);
    auto& d = h::Dovecot::shared(o);
    auto user = d.create_user();
    h::RawClient c(d.host(), d.imap_port());
    // Before login the server adds STARTTLS and AUTH to the configured list. After login the
    // bracket closes right behind NAMESPACE, which shows that nothing else was added.
    EXPECT_NE(c.read_until("\r\n").find("[CAPABILITY IMAP4rev1 IDLE NAMESPACE STARTTLS AUTH"), std::string::npos);
    c.send("a1 LOGIN " + user.name + " " + user.password + "\r\n");
    auto login = c.read_tagged("a1");
    EXPECT_NE(login.find("a1 OK [CAPABILITY IMAP4rev1 IDLE NAMESPACE]"), std::string::npos) << login;
    EXPECT_NE(c.command("a2", "NAMESPACE").find("((\"INBOX.\" \".\"))"), std::string::npos);
    // The plus sign makes this a non-synchronising literal, so the data follows at once without
    // waiting for a go-ahead. Its 2000 bytes exceed the quota of 1000 and the append is refused.
    auto append = c.command("a3", "APPEND INBOX {2000+}\r\n" + std::string(2000, 'x'));
    EXPECT_NE(append.find("a3 NO [LIMIT]"), std::string::npos) << append;
}

// Unlike capabilities(), which replaces the list, add_capabilities() must leave the defaults in
// place; UIDPLUS stands for those here.
TEST(HarnessDovecot, AddedCapabilityShowsAfterLogin) {
    h::DovecotOptions o;
    o.extra_config = h::dovecot_config::add_capabilities("APPENDLIMIT=10485760");
    auto& d = h::Dovecot::shared(o);
    auto user = d.create_user();
    h::RawClient c(d.host(), d.imap_port());
    c.read_until("\r\n");
    auto login = c.command("a1", "LOGIN " + user.name + " " + user.password);
    EXPECT_NE(login.find(" APPENDLIMIT=10485760"), std::string::npos) << login;
    EXPECT_NE(login.find(" UIDPLUS"), std::string::npos) << login;
}

TEST(HarnessDovecot, BadExtraConfigurationFailsFastWithTheReason) {
    h::DovecotOptions o;
    o.extra_config = "no_such_setting = 1\n";
    try {
        // Built directly instead of through shared(), because this instance is expected to fail in
        // its constructor. The exception text has to name the faulty setting, so that a broken
        // test configuration can be understood from the failure alone.
        h::Dovecot d(o);
        ADD_FAILURE() << "started with a bad configuration";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("no_such_setting"), std::string::npos) << e.what();
    }
}

// The server on the second address refuses passwords until TLS is up. The refused attempt, the
// STARTTLS and the successful login all share one connection, so the refusal must not end the
// session.
TEST(HarnessDovecot, SecondAddressShowsLoginDisabledAndRequiresStartTls) {
    auto& d = h::Dovecot::shared(h::DovecotOptions::login_disabled());
    EXPECT_EQ(d.host(), "127.0.0.2");
    auto user = d.create_user();
    h::RawClient c(d.host(), d.imap_port());
    auto g = c.read_until("\r\n");
    EXPECT_NE(g.find("LOGINDISABLED"), std::string::npos) << g;
    EXPECT_NE(g.find("STARTTLS"), std::string::npos) << g;
    // The PLAIN response is an empty authorisation id, a NUL, the user name, a NUL and the
    // password. Adding the character '\0' to a std::string keeps the NUL; a "\0" literal would
    // count as an empty string and lose it.
    auto plain = c.command("a1", "AUTHENTICATE PLAIN " + h::base64('\0' + user.name + '\0' + user.password));
    EXPECT_NE(plain.find("a1 NO"), std::string::npos) << plain;
    EXPECT_NE(c.command("a2", "STARTTLS").find("a2 OK"), std::string::npos);
    c.start_tls(d.ca_pem_path(), "127.0.0.2");
    EXPECT_NE(c.command("a3", "LOGIN " + user.name + " " + user.password).find("a3 OK"), std::string::npos);
}

}  // namespace

namespace {

// Plays a whole session. $tag stands for the client's latest tag, so the answer to LOGIN becomes
// "x1 OK done". After the go-ahead, read(3) takes the literal "abc" and expect("^$") takes the
// bare line end that closes the APPEND.
TEST(HarnessFakeImap, RunsScriptAndRecordsTheClientsBytes) {
    h::FakeImapServer f(h::FakeScript()
                            .send("* OK [CAPABILITY IMAP4rev1] fake\r\n")
                            .expect("^\\S+ LOGIN ")
                            .send("$tag OK done\r\n")
                            .expect("^\\S+ APPEND INBOX \\{3\\}$")
                            .send("+ go\r\n")
                            .read(3)
                            .expect("^$")
                            .send("$tag OK stored\r\n")
                            .expect("LOGOUT")
                            .send("* BYE bye\r\n$tag OK\r\n")
                            .close());
    h::RawClient c(f.host(), f.port());
    EXPECT_EQ(c.read_until("\r\n"), "* OK [CAPABILITY IMAP4rev1] fake\r\n");
    EXPECT_EQ(c.command("x1", "LOGIN u p"), "x1 OK done\r\n");
    c.send("x2 APPEND INBOX {3}\r\n");
    EXPECT_EQ(c.read_until("\r\n"), "+ go\r\n");
    c.send("abc\r\n");
    // The empty line after the literal carries no tag, so $tag still holds x2 from the APPEND
    // line.
    EXPECT_EQ(c.read_until("\r\n"), "x2 OK stored\r\n");
    EXPECT_EQ(c.command("x3", "LOGOUT"), "* BYE bye\r\nx3 OK\r\n");
    EXPECT_TRUE(f.wait_done());
    EXPECT_FALSE(f.wait_closed(0, 100ms));  // the server closed, not the client
    EXPECT_EQ(f.received(), "x1 LOGIN u p\r\nx2 APPEND INBOX {3}\r\nabc\r\nx3 LOGOUT\r\n");
    EXPECT_TRUE(f.failures().empty());
    EXPECT_EQ(f.connections(), 1u);
}

// A line that doesn't match the script must be recorded as a failure and answered with BYE, so
// that a client under test doesn't hang.
TEST(HarnessFakeImap, ReportsAnUnexpectedLineAndEndsWithBye) {
    h::FakeImapServer f(h::FakeScript().greet().answer("^\\S+ CAPABILITY$", "$tag OK\r\n"));
    h::RawClient c(f.host(), f.port());
    c.read_until("\r\n");
    // The tag "*" makes command() return at the untagged BYE; with a normal tag it would wait for
    // a tagged reply that never comes.
    EXPECT_EQ(c.command("*", "NOOP-not").substr(0, 5), "* BYE");
    ASSERT_EQ(f.failures().size(), 1u);
    EXPECT_NE(f.failures()[0].find("NOOP-not"), std::string::npos) << f.failures()[0];
}

TEST(HarnessFakeImap, StallKeepsRecordingAndSaysNothing) {
    // Announces a literal of 10 bytes but sends 3 of them, which leaves the client in the middle
    // of a response.
    h::FakeImapServer f(h::FakeScript().send("* OK [CAPABILITY IMAP4rev1] hi\r\n* 1 FETCH (BODY[] {10}\r\nabc").stall());
    // Held by pointer so that the test can close the connection partway through and see the server
    // notice.
    auto c = std::make_unique<h::RawClient>(f.host(), f.port());
    EXPECT_EQ(c->read_until("abc"), "* OK [CAPABILITY IMAP4rev1] hi\r\n* 1 FETCH (BODY[] {10}\r\nabc");
    c->send("a1 NOOP\r\n");
    EXPECT_TRUE(f.wait_received("a1 NOOP\r\n"));
    // read_some gives an empty string both on a timeout and on a closed connection; closed() below
    // tells the two apart.
    EXPECT_EQ(c->read_some(200ms), "");
    EXPECT_FALSE(c->closed());
    // True while nothing has been received after the given text. Once a2 has arrived, the same
    // question about a1 turns false.
    EXPECT_TRUE(f.silent_after("a1 NOOP\r\n", 50ms));
    EXPECT_FALSE(f.wait_closed(0, 0ms));
    c->send("a2 NOOP\r\n");
    EXPECT_TRUE(f.wait_received("a2 NOOP\r\n"));
    EXPECT_FALSE(f.silent_after("a1 NOOP\r\n", 0ms));
    c.reset();
    EXPECT_TRUE(f.wait_closed());
}

// The record must run on across the handshake: received() shows the STARTTLS line sent in the
// clear and the CAPABILITY sent over TLS as one plain text.
TEST(HarnessFakeImap, StartTlsWithTheHarnessCaAndRecordsDecryptedBytes) {
    h::FakeImapServer f(h::FakeScript()
                            .send("* OK [CAPABILITY IMAP4rev1 STARTTLS] hi\r\n")
                            .expect("^(\\S+) STARTTLS$")
                            .send("$tag OK begin TLS\r\n")
                            .starttls()
                            .expect("CAPABILITY")
                            .send("* CAPABILITY IMAP4rev1\r\n$tag OK\r\n"));
    h::RawClient c(f.host(), f.port());
    c.read_until("\r\n");
    EXPECT_EQ(c.command("J1", "STARTTLS"), "J1 OK begin TLS\r\n");
    c.start_tls(f.ca_pem_path(), "127.0.0.1");
    EXPECT_EQ(c.command("J2", "CAPABILITY"), "* CAPABILITY IMAP4rev1\r\nJ2 OK\r\n");
    EXPECT_EQ(f.received(), "J1 STARTTLS\r\nJ2 CAPABILITY\r\n");
    EXPECT_TRUE(f.failures().empty());
}

// Both lines sit in a single send, so the second reaches the client in the clear, ahead of any
// handshake. The tag is written out as J1 instead of $tag, so a client using this script has to
// send that tag.
TEST(HarnessFakeImap, GoAheadWithAnInjectedLineInOneWrite) {
    h::FakeImapServer f(h::FakeScript()
                            .send("* OK [CAPABILITY IMAP4rev1 STARTTLS] hi\r\n")
                            .expect("STARTTLS")
                            .send("J1 OK begin TLS\r\n* OK injected\r\n")
                            .starttls());
    h::RawClient c(f.host(), f.port());
    c.read_until("\r\n");
    c.send("J1 STARTTLS\r\n");
    EXPECT_EQ(c.read_until("injected\r\n"), "J1 OK begin TLS\r\n* OK injected\r\n");
}

// With starttls() as the first step nothing is said in the clear: the client starts the handshake
// straight after connecting, and the greeting follows inside TLS.
TEST(HarnessFakeImap, TlsAsTheFirstStepIsImplicitTls) {
    h::FakeImapServer f(h::FakeScript().starttls().greet().answer("^\\S+ NOOP$", "$tag OK\r\n"));
    h::RawClient c(f.host(), f.port());
    c.start_tls(f.ca_pem_path(), "localhost");
    EXPECT_EQ(c.read_until("\r\n"), "* OK [CAPABILITY IMAP4rev1] fake ready\r\n");
    EXPECT_EQ(c.command("t1", "NOOP"), "t1 OK\r\n");
}

// The first connection gets the first script and the second gets the next. Further connections
// repeat the last script, so the third one sees PREAUTH again.
TEST(HarnessFakeImap, ConnectionsRunTheirOwnScripts) {
    h::FakeImapServer f(std::vector<h::FakeScript>{h::FakeScript().send("* BYE busy\r\n").close(),
                                                   h::FakeScript().send("* PREAUTH ready\r\n")});
    for (std::string want : {"* BYE busy\r\n", "* PREAUTH ready\r\n", "* PREAUTH ready\r\n"}) {
        h::RawClient c(f.host(), f.port());
        EXPECT_EQ(c.read_until("\r\n"), want);
    }
    EXPECT_EQ(f.connections(), 3u);
}

TEST(HarnessProxy, DeliversOneByteAtATimeAndRecordsBothWays) {
    const std::string greeting = "* OK hi\r\n";
    h::FakeImapServer f(h::FakeScript().send(greeting).expect("NOOP").send("$tag OK\r\n"));
    // the pause lets each byte be read on its own even on a busy machine
    h::SplitProxy p(h::ProxyOptions{.target_port = f.port(), .chunk = 1, .delay = 60ms});
    h::RawClient c(p.host(), p.port());
    std::string got;
    std::size_t biggest = 0, reads = 0;
    while (got.size() < greeting.size()) {
        // Returns whatever has arrived, so the size of each piece shows how the proxy cut the
        // stream. The nine bytes of the greeting must take nine reads of one byte.
        auto piece = c.read_some(2s);
        ASSERT_FALSE(piece.empty()) << "got only: " << got;
        biggest = std::max(biggest, piece.size());
        ++reads;
        got += piece;
    }
    EXPECT_EQ(got, greeting);
    EXPECT_EQ(biggest, 1u);
    EXPECT_EQ(reads, greeting.size());
    EXPECT_EQ(c.command("n1", "NOOP"), "n1 OK\r\n");
    EXPECT_EQ(p.to_server(), "n1 NOOP\r\n");
    EXPECT_EQ(p.to_client(), greeting + "n1 OK\r\n");
}

// The server splits the word as "STA" and "RTTLS", with a pause between the writes. The rewrite
// still has to find it, so the proxy can't treat each arriving chunk on its own.
TEST(HarnessProxy, RewritesWhatTheServerSaysAcrossChunks) {
    h::FakeImapServer f(h::FakeScript().send("* OK [CAPABILITY IMAP4rev1 STA").wait(50ms).send("RTTLS] hi\r\n"));
    h::SplitProxy p(h::ProxyOptions{.target_port = f.port(), .chunk = 0, .rewrite = {{" STARTTLS", ""}}});
    h::RawClient c(p.host(), p.port());
    EXPECT_EQ(c.read_until("\r\n"), "* OK [CAPABILITY IMAP4rev1] hi\r\n");
    // to_client() records what the server said before the rewrite, not what the client received.
    EXPECT_EQ(p.to_client(), "* OK [CAPABILITY IMAP4rev1 STARTTLS] hi\r\n");
}

// Both faults let five bytes through, which is exactly "* OK ". After a stall the connection stays
// open and silent; after a cut it is closed. The blocks end one proxy and client before the next
// pair starts, while the same fake server serves both.
TEST(HarnessProxy, FaultsStallOrCutAfterNBytes) {
    const std::string greeting = "* OK [CAPABILITY IMAP4rev1] hi\r\n";
    h::FakeImapServer f(h::FakeScript().send(greeting));
    {
        h::SplitProxy p(h::ProxyOptions{.target_port = f.port(), .chunk = 0, .stall_after = 5});
        h::RawClient c(p.host(), p.port());
        EXPECT_EQ(c.read_until("* OK "), "* OK ");
        EXPECT_EQ(c.read_some(200ms), "");
        EXPECT_FALSE(c.closed());
    }
    {
        h::SplitProxy p(h::ProxyOptions{.target_port = f.port(), .chunk = 0, .cut_after = 5});
        h::RawClient c(p.host(), p.port());
        EXPECT_EQ(c.read_until("* OK "), "* OK ");
        EXPECT_EQ(c.read_some(2s), "");
        EXPECT_TRUE(c.closed());
        // The record holds the full greeting even though the client got five bytes of it.
        EXPECT_EQ(p.to_client(), greeting);
    }
}

TEST(HarnessProxy, CutsByTheLineThatHoldsAText) {
    // what arrives before a cut placed from the end of the line holding the count-th "x"
    const std::string said = "* OK hi\r\nA1 OK x (0.001 secs).\r\n* 2 x\r\nA2 OK done\r\n";
    // offset counts from the end of the line, line break included. With 4 the cut falls after "* 2
    // " on the next line; with -9 it drops " secs).", the CR and the LF, leaving "(0.001".
    struct Case {
        std::size_t count;
        std::ptrdiff_t offset;
        std::string arrives;
    };
    const Case cases[] = {{1, 0, "* OK hi\r\nA1 OK x (0.001 secs).\r\n"},
                          {1, 4, "* OK hi\r\nA1 OK x (0.001 secs).\r\n* 2 "},
                          {1, -9, "* OK hi\r\nA1 OK x (0.001"},
                          {2, 0, "* OK hi\r\nA1 OK x (0.001 secs).\r\n* 2 x\r\n"}};
    for (const auto& c : cases) {
        // The first 14 bytes are the greeting's nine and "A1 OK", so the line holding the first
        // "x" arrives in two pieces and the proxy has to find its end across them.
        h::FakeImapServer f(h::FakeScript().send(said.substr(0, 14)).wait(50ms).send(said.substr(14)));
        h::SplitProxy p(h::ProxyOptions{.target_port = f.port(), .chunk = 0, .cut_at_line = h::ProxyOptions::LineCut{"x", c.count, c.offset}});
        h::RawClient c2(p.host(), p.port());
        std::string got;
        // Reads until the proxy closes the connection, giving up after 20 reads of 100 ms, about
        // two seconds, so that a cut that never happens fails the test instead of hanging it.
        for (int i = 0; i < 20 && !c2.closed(); ++i) got += c2.read_some(100ms);
        EXPECT_EQ(got, c.arrives) << c.count << " " << c.offset;
        EXPECT_TRUE(c2.closed());
    }
}

}  // namespace

namespace {

// Keyring::shared() has to come first: the check on the environment variable relies on it having
// pointed this process at the private bus.
TEST(HarnessKeyring, StoresAndLooksUpThroughThePrivateBus) {
    auto& k = h::Keyring::shared();
    EXPECT_EQ(std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")), k.bus_address());
    k.store("Velomir test", {{"service", "imap.example.org"}, {"user", "alice"}}, "s3cret pass");
    EXPECT_EQ(k.lookup({{"service", "imap.example.org"}, {"user", "alice"}}), "s3cret pass");
    EXPECT_EQ(k.lookup_in_process({{"service", "imap.example.org"}, {"user", "alice"}}), "s3cret pass");
    // A lookup that matches nothing gives nullopt, which keeps a missing secret apart from an
    // empty one.
    EXPECT_EQ(k.lookup_in_process({{"service", "imap.example.org"}, {"user", "bob"}}), std::nullopt);
}

}  // namespace

namespace {

// Sends one command and returns the whole reply, with all its lines.
std::string smtp(h::RawClient& c, const std::string& line) {
    c.send(line + "\r\n");
    std::string out;
    for (;;) {  // multi-line replies continue with "NNN-"
        auto l = c.read_until("\r\n");
        out += l;
        // The fourth character decides: "250-SIZE 100" is followed by more lines, "250 OK" is the
        // last. A line too short to have a fourth character also ends the loop.
        if (l.size() < 4 || l[3] != '-') return out;
    }
}

// Walks through the order the server enforces: no AUTH is offered and MAIL is refused with 530
// until TLS is up, a wrong password gets 535, and a message goes to the spool after a successful
// login.
TEST(HarnessSmtp, StartTlsThenAuthThenSpool) {
    h::SmtpServer s;
    h::RawClient c(s.host(), s.port());
    EXPECT_EQ(c.read_until("\r\n").substr(0, 4), "220 ");
    auto ehlo = smtp(c, "EHLO client");
    EXPECT_NE(ehlo.find("STARTTLS"), std::string::npos);
    EXPECT_EQ(ehlo.find("AUTH"), std::string::npos);
    EXPECT_EQ(smtp(c, "MAIL FROM:<a@example.org>").substr(0, 3), "530");
    EXPECT_EQ(smtp(c, "STARTTLS").substr(0, 3), "220");
    c.start_tls(s.ca_pem_path(), s.host());
    // The client has to say EHLO again after the handshake, because what the server announced
    // before TLS no longer applies. AUTH appears in this second answer.
    EXPECT_NE(smtp(c, "EHLO client").find("AUTH LOGIN PLAIN"), std::string::npos);
    // The length is given because the text contains NULs: one, "sender", one, "wrong" make 13
    // bytes. Without it the string would end at the first NUL and be empty.
    EXPECT_EQ(smtp(c, "AUTH PLAIN " + h::base64(std::string("\0sender\0wrong", 13))).substr(0, 3), "535");
    EXPECT_EQ(smtp(c, "AUTH LOGIN").substr(0, 4), "334 ");
    EXPECT_EQ(smtp(c, h::base64("sender")).substr(0, 4), "334 ");
    EXPECT_EQ(smtp(c, h::base64("secret")).substr(0, 3), "235");
    EXPECT_EQ(smtp(c, "MAIL FROM:<a@example.org> SIZE=20").substr(0, 3), "250");
    EXPECT_EQ(smtp(c, "RCPT TO:<b@example.org>").substr(0, 3), "250");
    EXPECT_EQ(smtp(c, "DATA").substr(0, 3), "354");
    // smtp() adds the final CRLF, which turns the trailing dot into the end-of-data line. The dot
    // isn't part of the message, so the spooled data ends after "body" and its line break.
    EXPECT_EQ(smtp(c, "Subject: x\r\n\r\nbody\r\n.").substr(0, 3), "250");
    // Waits for the message to appear in the spool before reading it, as it is recorded by another
    // process.
    ASSERT_TRUE(s.wait_messages(1));
    auto m = s.messages().at(0);
    EXPECT_EQ(m.mail_from, "a@example.org");
    EXPECT_EQ(m.rcpt_to, std::vector<std::string>{"b@example.org"});
    EXPECT_EQ(m.auth_user, "sender");
    EXPECT_TRUE(m.tls);
    EXPECT_EQ(m.data, "Subject: x\r\n\r\nbody\r\n");
}

TEST(HarnessSmtp, ImplicitTlsAndSizeLimit) {
    h::SmtpServer s(h::SmtpOptions{.size_limit = 100});
    h::RawClient c(s.host(), s.tls_port());
    c.start_tls(s.ca_pem_path(), s.host());
    EXPECT_EQ(c.read_until("\r\n").substr(0, 4), "220 ");
    EXPECT_NE(smtp(c, "EHLO client").find("SIZE 100"), std::string::npos);
    EXPECT_EQ(smtp(c, "AUTH PLAIN " + h::base64(std::string("\0sender\0secret", 14))).substr(0, 3), "235");
    // The announced 1000 bytes exceed the limit of 100, so the server refuses at MAIL, before any
    // data is sent.
    EXPECT_EQ(smtp(c, "MAIL FROM:<a@example.org> SIZE=1000").substr(0, 3), "552");
}

}  // namespace

namespace {

// Kills a script's parent with SIGKILL and checks the script cleans up after itself.
TEST(HarnessCleanup, ScriptsStopWhenTheirParentIsKilled) {
    std::string script_file = h::harness_root() + "/orphan-script.json";
    {
        // In a raw string the \r\n stays as backslash escapes, which the JSON reader then turns
        // into a real CRLF. The stream is a temporary, so the file is closed before any script
        // reads it.
        std::ofstream(script_file) << R"({"connections": [[{"send": "* OK hi\r\n"}]]})";
    }
    // Gives split_proxy.py a live port to forward to; it has to outlast the loop below.
    h::FakeImapServer target(h::FakeScript().send("* OK hi\r\n"));
    const std::vector<std::vector<std::string>> cases = {
        {"dovecot.py", "--ca-dir", h::test_ca().dir},
        {"fake_imap.py", "--script", script_file},
        {"split_proxy.py", "--target-port", std::to_string(target.port())},
        {"keyring.py"},
        {"smtp_server.py", "--user", "u:p"},
        {"account_service_stub.py", "--ca-dir", h::test_ca().dir},
    };
    // orphan_check.py takes the script name and its arguments, and prints a JSON object with one
    // result for each thing it checked.
    for (const auto& args : cases) {
        std::vector<std::string> argv{h::python3(), "-B", h::harness_script("orphan_check.py")};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = h::run(argv, {}, 60s);
        ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
        auto j = nlohmann::json::parse(r.out);
        for (auto& [key, value] : j.items()) {
            // A null result is skipped rather than counted as a failure. Every other value has to
            // be true, and the message names the script and the check that wasn't.
            if (value.is_null()) continue;
            EXPECT_TRUE(value.get<bool>()) << args[0] << " " << key << " in " << r.out;
        }
    }
}

}  // namespace

namespace {

TEST(HarnessDovecot, SieveScriptFromManageSieveRunsOnLmtpDelivery) {
    h::DovecotOptions o;
    o.lmtp = true;
    auto& d = h::Dovecot::shared(o);
    auto user = d.create_user("sieve");
    // Made beforehand because the script's fileinto names this folder and doesn't ask for it to be
    // created.
    d.create_mailbox(user, "Lists");
    h::RawClient s(d.host(), d.sieve_port());
    // An empty line sends nothing and just reads, which is how the server's opening capability
    // list is consumed before the first command.
    auto sieve = [&](const std::string& line) {  // the last line of the reply: OK, NO or BYE
        if (!line.empty()) s.send(line + "\r\n");
        for (;;) {
            auto l = s.read_until("\r\n");
            if (l.rfind("OK", 0) == 0 || l.rfind("NO", 0) == 0 || l.rfind("BYE", 0) == 0) return l;
        }
    };
    EXPECT_EQ(sieve("").substr(0, 3), "OK ");
    EXPECT_EQ(sieve("AUTHENTICATE \"PLAIN\" \"" + h::base64('\0' + user.name + '\0' + user.password) + "\"").substr(0, 3),
              "OK ");
    const std::string script = "require \"fileinto\";\r\nif header :contains \"subject\" \"[list]\" { fileinto \"Lists\"; }\r\n";
    // The size must be the script's exact byte count, and the plus sign lets the script follow
    // without a go-ahead. The CRLF that the lambda adds afterwards ends the command.
    EXPECT_EQ(sieve("PUTSCRIPT \"t\" {" + std::to_string(script.size()) + "+}\r\n" + script).substr(0, 3), "OK ");
    // Uploading a script doesn't put it to use; without this step the deliveries would skip it and
    // both messages would land in INBOX.
    EXPECT_EQ(sieve("SETACTIVE \"t\"").substr(0, 3), "OK ");

    // The body starts with a dot, which LMTP doubles in transit. The checks below make sure that
    // it is stored as a single dot.
    d.deliver(user, "From: a@example.org\nSubject: [list] hello\n\n.leading dot\n");
    d.deliver(user, "From: a@example.org\nSubject: direct\n\nbody\n");
    auto lists = d.doveadm({"fetch", "-u", user.name, "text", "mailbox", "Lists"});
    EXPECT_NE(lists.out.find(".leading dot"), std::string::npos) << lists.out << lists.err;
    EXPECT_EQ(lists.out.find("..leading"), std::string::npos) << lists.out;
    auto inbox = d.doveadm({"fetch", "-u", user.name, "hdr", "mailbox", "INBOX"});
    EXPECT_NE(inbox.out.find("Subject: direct"), std::string::npos) << inbox.out << inbox.err;
    // fileinto cancels the default delivery, so the list message must be in Lists and not in INBOX
    // as well.
    EXPECT_EQ(inbox.out.find("[list]"), std::string::npos) << inbox.out;
}

// Adds nothing to the shared fixture; it gives the test below its own suite name and the server
// and user members it reads.
class HarnessFixture : public h::DovecotTest {};

TEST_F(HarnessFixture, GivesEachTestAFreshUser) {
    auto r = server.doveadm({"mailbox", "status", "-u", user.name, "messages", "INBOX"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The exact count of 0 shows that the user is new and doesn't carry mail over from another
    // test.
    EXPECT_EQ(r.out, "INBOX messages=0\n");
}

}  // namespace

namespace {

// A user made just after another lookup must be known at once (passwd files are cached for a second).
TEST(HarnessDovecot, UsersCreatedInQuickSuccessionCanAllLogIn) {
    auto& d = h::Dovecot::shared();
    // Each round ends with a lookup, so the next user is created right after one, within the
    // second that the cache lasts. A single round wouldn't reach that case.
    for (int i = 0; i < 5; ++i) {
        auto user = d.create_user("quick");
        auto r = d.doveadm({"auth", "test", user.name, user.password});
        EXPECT_EQ(r.status, 0) << user.name << ": " << r.out << r.err;
    }
}

}  // namespace
