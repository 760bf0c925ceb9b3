// The IMAP connection against the scripted fake server: greetings, refusals and faults that a real
// server will not produce, with byte-exact checks of what the client sent.
#include <functional>

#include <fmt/format.h>

#include "base/log.hpp"
#include "imap_conn_fixture.hpp"

namespace imap_conn_test {
namespace {

// Checks the IMAP client against a fake server that plays a script of sends, expected lines,
// waits, stalls and closes. A test builds the script, connects with short timeouts, runs a login
// or command, and compares the error kind, the exact text and the received bytes. Expected lines
// are regular expressions, and $tag in an answer stands for the client's tag. Tags count up from
// J1, so the numbers in a script also fix how many commands the client may send. This greeting
// already lists capabilities, which makes the test's own command J1.
constexpr const char* kGreeting = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] fake ready\r\n";

struct FakeTest : ImapTest {
    // The limits of 300 ms keep stalled scripts short. The messages that say "within 0.3s" are
    // derived from this read timeout, so changing it changes those expected texts.
    static im::ConnectOptions fast() {
        im::ConnectOptions o = quick_options();
        o.greeting_timeout = 300ms;
        o.limits.read_timeout = 300ms;
        return o;
    }
    kc::Result<im::ImapConnection> connect_fake(const hv::FakeImapServer& f, kc::Security sec = kc::Security::Plain,
                                                im::ConnectOptions o = fast()) {
        return connect({f.host(), f.port(), sec}, o);
    }
    // The fake collects its script mismatches instead of failing the test itself. Without this
    // call a client that sent the wrong line could go unnoticed.
    static void no_failures(const hv::FakeImapServer& f) {
        for (const auto& why : f.failures()) ADD_FAILURE() << why;
    }
};

// Nothing but a proper greeting may lead to a connection. Silence, a BYE or a close is a Network
// error, while a line that is no valid greeting is a Protocol error that quotes it.
TEST_F(FakeTest, GreetingsThatAreRefused) {
    struct Case {
        const char* name;
        hv::FakeScript script;
        kc::ErrorKind kind;
        const char* text;
    };
    // In the trickled case the pauses of 150 ms add up to 450 ms. Each is under the limit of 300
    // ms, so the case fails only if the limit covers the greeting as a whole.
    const std::vector<Case> cases = {
        {"silent", hv::FakeScript().stall(), kc::ErrorKind::Network,
         "no greeting from 127.0.0.1 (does the port expect TLS?)"},
        // Each piece comes within the limit, the whole greeting does not.
        {"trickled",
         hv::FakeScript().send("* OK ").wait(150ms).send("he").wait(150ms).send("llo").wait(150ms).send("\r\n"),
         kc::ErrorKind::Network, "no greeting from 127.0.0.1 (does the port expect TLS?)"},
        {"bye", hv::FakeScript().send("* BYE too busy right now\r\n"), kc::ErrorKind::Network,
         "server refused the connection: too busy right now"},
        {"no", hv::FakeScript().send("* NO go away\r\n"), kc::ErrorKind::Protocol,
         "unexpected greeting: untagged NO go away"},
        {"tagged", hv::FakeScript().send("a1 OK hello\r\n"), kc::ErrorKind::Protocol,
         "unexpected greeting: tagged a1 OK hello"},
        {"eight-bit", hv::FakeScript().send("* OK h\xc3\xa9llo\r\n"), kc::ErrorKind::Protocol,
         "unexpected greeting: unparsed * OK h\xc3\xa9llo"},
        {"closed", hv::FakeScript().close(), kc::ErrorKind::Network, "127.0.0.1 closed the connection"},
    };
    for (const auto& c : cases) {
        hv::FakeImapServer f{c.script};
        auto conn = connect_fake(f);
        ASSERT_FALSE(conn.ok()) << c.name;
        EXPECT_EQ(conn.error().kind, c.kind) << c.name;
        EXPECT_EQ(conn.error().text, c.text) << c.name;
        // A refused greeting gets no answer at all, not even a LOGOUT.
        EXPECT_EQ(f.received(), "") << c.name;
    }
}

// PREAUTH is accepted as a greeting. It carries no capability code here, so the client has to ask
// with its first command.
TEST_F(FakeTest, GreetingWithoutCapabilitiesAsksForThemOnce) {
    hv::FakeImapServer f{hv::FakeScript()
                             .send("* PREAUTH welcome\r\n")
                             .expect("^J1 CAPABILITY$")
                             .send("* CAPABILITY IMAP4rev1 LITERAL+\r\n* CAPABILITY auth=plain idle\r\n$tag OK done\r\n")};
    auto c = connect_fake(f);
    ASSERT_TRUE(c.ok()) << c.error().display();
    // Names are stored in upper case, and the two untagged lines are joined in order of arrival.
    // During login it is different: there the last untagged list replaces earlier ones.
    EXPECT_EQ(c->capabilities, (std::vector<std::string>{"IMAP4REV1", "LITERAL+", "AUTH=PLAIN", "IDLE"}));
    EXPECT_TRUE(c->literal_plus);
    EXPECT_EQ(f.received(), "J1 CAPABILITY\r\n");
    no_failures(f);
}

// If the switch to TLS fails in any of these ways, connect must fail too and not carry on in plain
// text. The sent column lists all the bytes the client may have written by then.
TEST_F(FakeTest, StartTlsEndpointNeverSendsThePasswordInTheClear) {
    struct Case {
        const char* name;
        hv::FakeScript script;
        kc::ErrorKind kind;
        const char* text;
        const char* sent;
    };
    // TlsUnavailable is for a server that does not offer STARTTLS; a refused or spoiled exchange
    // is Tls. The lower-case "starttls" must match too. PREAUTH does not excuse the client from
    // asking for TLS. Bytes that follow the go-ahead came in plain text, so they must end the
    // attempt and not be read as if they had arrived under TLS.
    const std::vector<Case> cases = {
        {"not offered", hv::FakeScript().send(kGreeting), kc::ErrorKind::TlsUnavailable,
         "127.0.0.1 does not offer STARTTLS", ""},
        {"not offered after asking",
         hv::FakeScript().send("* OK hi\r\n").expect("CAPABILITY").send("* CAPABILITY IMAP4rev1\r\n$tag OK\r\n"),
         kc::ErrorKind::TlsUnavailable, "127.0.0.1 does not offer STARTTLS", "J1 CAPABILITY\r\n"},
        {"refused",
         hv::FakeScript().send("* OK [CAPABILITY IMAP4rev1 starttls] hi\r\n").expect("STARTTLS").send("$tag NO [UNAVAILABLE] not now\r\n"),
         kc::ErrorKind::Tls, "STARTTLS refused: not now", "J1 STARTTLS\r\n"},
        {"preauth",
         hv::FakeScript().send("* PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] already in\r\n").expect("STARTTLS")
             .send("$tag BAD not in this state\r\n"),
         kc::ErrorKind::Tls, "STARTTLS refused: not in this state", "J1 STARTTLS\r\n"},
        {"data after go-ahead",
         hv::FakeScript().send("* OK [CAPABILITY IMAP4rev1 STARTTLS] hi\r\n").expect("STARTTLS")
             .send("$tag OK begin TLS\r\n* OK injected\r\n"),
         kc::ErrorKind::Tls, "unexpected data after STARTTLS", "J1 STARTTLS\r\n"},
    };
    for (const auto& c : cases) {
        hv::FakeImapServer f{c.script};
        auto conn = connect_fake(f, kc::Security::StartTls);
        ASSERT_FALSE(conn.ok()) << c.name;
        EXPECT_EQ(conn.error().kind, c.kind) << c.name;
        EXPECT_EQ(conn.error().text, c.text) << c.name;
        // Waiting for the close shows that the client hung up, and makes the comparison of
        // received bytes final.
        EXPECT_TRUE(f.wait_closed()) << c.name;
        EXPECT_EQ(f.received(), c.sent) << c.name;
    }
}

// Follows the tags through the whole sequence: J1 asks for capabilities, J2 starts TLS, J3 asks
// again under TLS, and J4 authenticates.
TEST_F(FakeTest, StartTlsThenAuthenticatePlainOnTheWire) {
    for (bool sasl_ir : {true, false}) {
        // LOGINDISABLED rules out the LOGIN command, which forces AUTHENTICATE PLAIN. SASL-IR
        // decides whether the credential may share its line.
        const std::string caps = sasl_ir ? "IMAP4rev1 LOGINDISABLED AUTH=PLAIN SASL-IR" : "IMAP4rev1 LOGINDISABLED AUTH=PLAIN";
        hv::FakeScript s;
        s.send("* OK hi\r\n").expect("^J1 CAPABILITY$").send("* CAPABILITY IMAP4rev1 STARTTLS\r\n$tag OK\r\n")
            .expect("^J2 STARTTLS$").send("$tag OK go ahead\r\n").starttls()
            .expect("^J3 CAPABILITY$").send("* CAPABILITY " + caps + "\r\n$tag OK\r\n");
        // The space and the quote in the password would need care in a quoted string, but the
        // PLAIN credential is Base64 and carries them without escaping.
        const std::string credential = im::plain_credential("ann@example.org", "p w\"d");
        // With SASL-IR the credential follows the mechanism name on the same line. Without it the
        // client sends the bare command, waits for "+", and then sends the credential on a line of
        // its own.
        if (sasl_ir) {
            s.expect("^J4 AUTHENTICATE PLAIN " + credential + "$");
        } else {
            s.expect("^J4 AUTHENTICATE PLAIN$").send("+ \r\n").expect("^" + credential + "$");
        }
        // Both branches end with the tag of the AUTHENTICATE command, since a separate credential
        // line has no tag. The capability code in this answer saves another CAPABILITY command,
        // and the script does not expect one.
        s.send("J4 OK [CAPABILITY IMAP4rev1 IDLE] in\r\n");
        hv::FakeImapServer f{s};
        auto c = connect_fake(f, kc::Security::StartTls);
        ASSERT_TRUE(c.ok()) << c.error().display();
        EXPECT_TRUE(c->stream.is_tls());
        auto st = login(*c, "ann@example.org", "p w\"d");
        ASSERT_TRUE(st.ok()) << st.error().display();
        // STARTTLS, LOGINDISABLED and AUTH=PLAIN are gone: the list in the tagged OK replaces the
        // old one and is not merged with it.
        EXPECT_EQ(c->capabilities, (std::vector<std::string>{"IMAP4REV1", "IDLE"}));
        no_failures(f);
    }
}

TEST_F(FakeTest, LoginAnswersMapToTheirKinds) {
    struct Case {
        const char* name;
        std::string caps;
        std::vector<std::pair<std::string, std::string>> exchange;  // expected line, answer
        // Empty means that the login is expected to succeed, and text is then not looked at.
        std::optional<kc::ErrorKind> kind;
        const char* text;
    };
    // LOGIN comes first even where AUTH=PLAIN is offered, so it has the tag J1.
    const std::string login_line = "^J1 LOGIN \"u\" \"pw\"$";
    // AUTHENTICATE is the second try after a BAD answer to LOGIN, hence J2.
    const std::string plain_line = "^J2 AUTHENTICATE PLAIN " + im::plain_credential("u", "pw") + "$";
    // The response code picks the kind for a NO: UNAVAILABLE gives Network, PRIVACYREQUIRED gives
    // Tls, and the others here give Auth. A NO is final, even with PLAIN on offer. A BAD means
    // that LOGIN was not understood, so PLAIN is tried if offered, and its answer then decides.
    // Without PLAIN, or after a second BAD, the kind is Protocol.
    const std::vector<Case> cases = {
        {"no", "AUTH=PLAIN SASL-IR", {{login_line, "$tag NO [AUTHENTICATIONFAILED] Bad credentials\r\n"}},
         kc::ErrorKind::Auth, "Bad credentials"},
        {"no without text", "", {{login_line, "$tag NO\r\n"}}, kc::ErrorKind::Auth, "no details"},
        {"unavailable", "", {{login_line, "$tag NO [UNAVAILABLE] try later\r\n"}}, kc::ErrorKind::Network,
         "server temporarily unavailable: try later"},
        {"privacy", "", {{login_line, "$tag NO [PRIVACYREQUIRED] use TLS\r\n"}}, kc::ErrorKind::Tls,
         "the server requires TLS: use TLS"},
        {"bad without plain", "", {{login_line, "$tag BAD what\r\n"}}, kc::ErrorKind::Protocol, "login rejected: what"},
        {"bad then plain no", "AUTH=PLAIN SASL-IR",
         {{login_line, "$tag BAD what\r\n"}, {plain_line, "$tag NO nope\r\n"}}, kc::ErrorKind::Auth, "nope"},
        {"bad then plain bad", "AUTH=PLAIN SASL-IR",
         {{login_line, "$tag BAD what\r\n"}, {plain_line, "$tag BAD still no\r\n"}}, kc::ErrorKind::Protocol,
         "login rejected: still no"},
        {"ok with code", "", {{login_line, "$tag OK [CAPABILITY IMAP4rev1 MOVE] in\r\n"}}, std::nullopt, ""},
        {"ok, last untagged list wins", "",
         {{login_line, "* CAPABILITY IMAP4rev1 A\r\n* CAPABILITY IMAP4rev1 MOVE\r\n$tag OK in\r\n"}}, std::nullopt, ""},
        {"ok, then asked", "",
         {{login_line, "$tag OK in\r\n"}, {"^J2 CAPABILITY$", "* CAPABILITY IMAP4rev1 MOVE\r\n$tag OK\r\n"}},
         std::nullopt, ""},
    };
    for (const auto& c : cases) {
        hv::FakeScript s;
        // The space is added only when there are more capabilities, so an empty entry gives
        // "[CAPABILITY IMAP4rev1]" with no stray blank.
        s.send("* OK [CAPABILITY IMAP4rev1" + (c.caps.empty() ? "" : " " + c.caps) + "] hi\r\n");
        for (const auto& [line, answer] : c.exchange) s.expect(line).send(answer);
        hv::FakeImapServer f{s};
        auto conn = connect_fake(f);
        ASSERT_TRUE(conn.ok()) << c.name << ": " << conn.error().display();
        auto st = login(*conn, "u", "pw");
        if (c.kind) {
            ASSERT_FALSE(st.ok()) << c.name;
            EXPECT_EQ(st.error().kind, *c.kind) << c.name;
            EXPECT_EQ(st.error().text, c.text) << c.name;
        } else {
            ASSERT_TRUE(st.ok()) << c.name << ": " << st.error().display();
            // The three successful cases reach this same list by different routes: the code in the
            // tagged OK, the last untagged list with A discarded, and a CAPABILITY command sent
            // because the login gave no list.
            EXPECT_EQ(conn->capabilities, (std::vector<std::string>{"IMAP4REV1", "MOVE"})) << c.name;
        }
        no_failures(f);
    }
}

// NUL separates the fields of a PLAIN credential and is not allowed in an ordinary IMAP literal,
// so neither login method can carry it. The check has to come before the first command.
TEST_F(FakeTest, NulInTheCredentialIsRefusedBeforeAnythingIsSent) {
    using namespace std::string_literals;
    struct Case {
        const char* caps;
        // These must be std::string and be filled from literals with the s suffix: as a C string,
        // "p\0w" would end after the p.
        std::string user, password;
    };
    // The first two entries would go the LOGIN way, with the NUL in the password and then in the
    // user name. The third covers AUTHENTICATE.
    const Case cases[] = {
        {"AUTH=PLAIN", "u", "p\0w"s},
        {"AUTH=PLAIN", "u\0v"s, "pw"},
        {"LOGINDISABLED AUTH=PLAIN SASL-IR", "u", "p\0w"s},
    };
    for (const auto& c : cases) {
        hv::FakeImapServer f{hv::FakeScript().send(fmt::format("* OK [CAPABILITY IMAP4rev1 {}] hi\r\n", c.caps))};
        auto conn = connect_fake(f);
        ASSERT_TRUE(conn.ok()) << c.caps;
        auto st = login(*conn, c.user, c.password);
        ASSERT_FALSE(st.ok()) << c.caps;
        EXPECT_EQ(st.error().kind, kc::ErrorKind::Auth) << c.caps;
        EXPECT_EQ(st.error().text, "the user name or password contains a NUL character") << c.caps;
        // No tag was used up, so the connection is still as it was after the greeting.
        EXPECT_EQ(conn->tag_counter, 0u) << c.caps;
        EXPECT_EQ(f.received(), "") << c.caps;
    }
}

TEST_F(FakeTest, AuthenticateRefusedBeforeTheContinuation) {
    hv::FakeImapServer f{hv::FakeScript()
                             .send("* OK [CAPABILITY IMAP4rev1 LOGINDISABLED AUTH=PLAIN] hi\r\n")
                             .expect("^J1 AUTHENTICATE PLAIN$")
                             .send("* OK [ALERT] mind the gap\r\n$tag NO no such mechanism\r\n")};
    auto c = connect_fake(f);
    ASSERT_TRUE(c.ok());
    // Called directly, without login, to see the raw completion before it is turned into an error
    // kind.
    auto done = co.run(im::authenticate_plain(*c, "u", "pw"));
    // A refusal by the server is still a completed command, so the result is ok and the NO is
    // found in its status. Errors are left for failures of the exchange itself.
    ASSERT_TRUE(done.ok()) << done.error().display();
    EXPECT_EQ(done->status, im::CompletionStatus::No);
    // The untagged ALERT came while the client was waiting for the continuation, and must be
    // handed on with the completion.
    EXPECT_EQ(done->untagged.size(), 1u);
    EXPECT_EQ(c->in_flight, 0u);
    EXPECT_TRUE(f.wait_done());
    // The tagged NO arrived in place of "+", so the credential must not have been sent.
    EXPECT_EQ(f.received(), "J1 AUTHENTICATE PLAIN\r\n");
}

// The greeting does not offer LITERAL+, so the client sends the command up to {5} and waits. A "+"
// releases the literal and the tail; a tagged NO ends the command there.
TEST_F(FakeTest, SynchronizingLiteralWaitsForTheGoAheadOrStopsAtARefusal) {
    for (bool refused : {false, true}) {
        hv::FakeScript s;
        s.send(kGreeting).expect("^J1 X \\{5\\}$");
        if (refused) s.send("* 3 EXISTS\r\nJ9 OK stray\r\n$tag NO too big\r\n");
        else s.send("* 3 EXISTS\r\n+ go\r\n").read(5).expect("^ tail$").send("$tag OK done\r\n");
        // In the accepted script, read(5) takes the literal as raw bytes, and " tail" is then
        // matched as the rest of the line.
        hv::FakeImapServer f{s};
        auto c = connect_fake(f);
        ASSERT_TRUE(c.ok());
        im::ImapCommand cmd = im::command_from_str("X ");
        // The argument is five bytes long, since the accented letter takes two: 1 + 2 + 1 + 1 = 5.
        im::push_astring(cmd, "h\xc3\xa9l\x01");
        im::push_text(cmd, " tail");
        auto done = command(*c, std::move(cmd));
        ASSERT_TRUE(done.ok()) << done.error().display();
        EXPECT_EQ(done->status, refused ? im::CompletionStatus::No : im::CompletionStatus::Ok);
        // While waiting for the go-ahead, a reply for another tag is kept, not dropped.
        EXPECT_EQ(done->untagged.size(), refused ? 2u : 1u);
        EXPECT_TRUE(f.wait_done());
        // After a refusal the literal must be missing: the server no longer expects it and would
        // read those bytes as a new command.
        EXPECT_EQ(f.received(), refused ? "J1 X {5}\r\n" : "J1 X {5}\r\nh\xc3\xa9l\x01 tail\r\n");
        no_failures(f);
    }
}

// Each fault hits while a NOOP waits for its reply. The command must fail with a Network error,
// and the same text must stay on the connection as the reason it is broken.
TEST_F(FakeTest, StreamFaultsBreakTheConnection) {
    struct Case {
        const char* name;
        // Adds the fault to a script that has already sent the greeting and seen J1 NOOP.
        std::function<void(hv::FakeScript&)> then;
        std::uint64_t cap;
        const char* text;
    };
    // A cap of 1 << 20 is 1048576 bytes, well above the literal of 300000, so there the stall or
    // close is what ends the wait. With a cap of 4096 the announced size of the huge literal is
    // enough to refuse it: none of its bytes arrive, yet the error is about size and not a
    // timeout. The unfinished line of 5000 bytes also passes the cap.
    const std::vector<Case> cases = {
        {"stall in mid-literal", [](auto& s) { s.send("* 1 FETCH (BODY[] {10}\r\nabc").stall(); }, 1 << 20,
         "127.0.0.1 did not answer within 0.3s"},
        // a literal long enough to be moved out of the buffer as it arrives
        {"stall in mid-literal, streamed", [](auto& s) { s.send("* 1 FETCH (BODY[] {300000}\r\n" + std::string(200000, 'a')).stall(); },
         1 << 20, "127.0.0.1 did not answer within 0.3s"},
        {"close in mid-literal, streamed", [](auto& s) { s.send("* 1 FETCH (BODY[] {300000}\r\n" + std::string(200000, 'a')).close(); },
         1 << 20, "127.0.0.1 closed the connection"},
        {"bye then close", [](auto& s) { s.send("* BYE shutting down\r\n").close(); }, 1 << 20,
         "127.0.0.1 closed the connection: shutting down"},
        {"close", [](auto& s) { s.close(); }, 1 << 20, "127.0.0.1 closed the connection"},
        {"hostile literal", [](auto& s) { s.send("* 1 FETCH (BODY[] {99999999999999}\r\n").stall(); }, 4096,
         "response from 127.0.0.1 exceeds 4096 bytes"},
        {"endless line", [](auto& s) { s.send(std::string(5000, 'x')).stall(); }, 4096,
         "response from 127.0.0.1 exceeds 4096 bytes"},
    };
    for (const auto& c : cases) {
        hv::FakeScript s;
        s.send(kGreeting).expect("^J1 NOOP$");
        c.then(s);
        hv::FakeImapServer f{s};
        im::ConnectOptions o = fast();
        o.limits.max_response_len = c.cap;
        auto conn = connect_fake(f, kc::Security::Plain, o);
        ASSERT_TRUE(conn.ok()) << c.name;
        auto done = command(*conn, "NOOP");
        ASSERT_FALSE(done.ok()) << c.name;
        EXPECT_EQ(done.error().kind, kc::ErrorKind::Network) << c.name;
        EXPECT_EQ(done.error().text, c.text) << c.name;
        EXPECT_EQ(conn->broken, c.text) << c.name;
        // Nothing more is written on a broken connection.
        auto next = command(*conn, "NOOP");
        ASSERT_FALSE(next.ok());
        EXPECT_EQ(next.error().text, fmt::format("connection to 127.0.0.1 is closed ({}); reconnect", c.text));
        // The second NOOP failed locally and left nothing on the wire.
        EXPECT_EQ(f.received(), "J1 NOOP\r\n") << c.name;
        no_failures(f);
    }
}

// Two limits apply to a response. Text outside literals is held to max_response_text_len, while a
// literal counts against the larger response limit. The first reply has a literal of 100000 bytes
// and passes; the second is one unending line and must not.
TEST_F(FakeTest, LongLinesMeetTheTextBoundWhileLiteralsKeepTheCap) {
    const std::string body(100000, 'b');
    hv::FakeScript s;
    s.send(kGreeting)
        .expect("^J1 NOOP$")
        .send("* 1 FETCH (UID 1 BODY[] {" + std::to_string(body.size()) + "}\r\n" + body + ")\r\n$tag OK\r\n")
        .expect("^J2 NOOP$")
        .send(std::string(200000, 'x'))
        .stall();
    hv::FakeImapServer f{s};
    im::ConnectOptions o = fast();
    // Far below both the literal and the long line, so the two replies differ only in what kind of
    // bytes they hold.
    o.limits.max_response_text_len = 4096;
    auto c = connect_fake(f, kc::Security::Plain, o);
    ASSERT_TRUE(c.ok()) << c.error().display();
    auto fetched = command(*c, "NOOP");
    ASSERT_TRUE(fetched.ok()) << fetched.error().display();
    ASSERT_EQ(fetched->untagged.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<im::Fetch>(fetched->untagged[0]));
    // Reading the literal may already have enlarged the buffer, so its capacity is noted here and
    // allowed for in the later check.
    const std::size_t room_after_literal = c->read_buf.capacity();

    auto endless = command(*c, "NOOP");
    ASSERT_FALSE(endless.ok());
    // Comparing the whole error covers its kind as well as its text.
    EXPECT_EQ(endless.error(), kc::CoreError::network("response from 127.0.0.1 exceeds 4096 bytes"));
    EXPECT_EQ(c->broken, "response from 127.0.0.1 exceeds 4096 bytes");
    // Refused as soon as the bound was passed: the buffer did not grow towards the line.
    EXPECT_LE(c->read_buf.capacity(), std::max<std::size_t>(room_after_literal, 256 * 1024));
    // Reading stopped before the 200000 bytes of the line were all in the buffer.
    EXPECT_LT(c->read_buf.size(), 200000u);
    EXPECT_EQ(f.received(), "J1 NOOP\r\nJ2 NOOP\r\n");
    no_failures(f);
}

// A completion that arrives for another tag must neither end the wait nor show up in the result.
// This differs from the wait for a literal's go-ahead, where such a reply is kept.
TEST_F(FakeTest, RepliesForOtherTagsAreDroppedWhileWaiting) {
    hv::FakeImapServer f{hv::FakeScript()
                             .send(kGreeting)
                             .expect("^J1 NOOP$")
                             .send("J7 OK stray\r\n* 4 EXISTS\r\n$tag OK done\r\n")};
    auto c = connect_fake(f);
    ASSERT_TRUE(c.ok());
    auto done = command(*c, "NOOP");
    ASSERT_TRUE(done.ok()) << done.error().display();
    EXPECT_EQ(done->text, "done");
    // Just the EXISTS line is left; the J7 reply would have made it two.
    ASSERT_EQ(done->untagged.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<im::MailboxData>(done->untagged[0]));
}

// One login is made to send the password both ways, first with LOGIN and then with AUTHENTICATE.
// The log is then searched for the password, its encoded form and the user name.
TEST_F(FakeTest, CredentialsNeverReachTheLog) {
    for (const std::string password : {"s3cr3t-pw", "geh\xc3\xa9im-pw"}) {
        // The second password has a non-ASCII letter and so travels as a literal, which means that
        // the secret is not on the LOGIN line itself but in the bytes after it.
        const bool literal = password.find('\xc3') != std::string::npos;
        const std::string credential = im::plain_credential("u@example.org", password);
        hv::FakeScript s;
        s.send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] hi\r\n");
        if (literal) {
            // The size is counted in bytes: the accented password has 10. After those bytes the
            // command has just its line end left, which the empty pattern matches.
            s.expect("^J1 LOGIN \"u@example.org\" \\{" + std::to_string(password.size()) + "\\}$").send("+ go\r\n")
                .read(password.size()).expect("^$");
        } else {
            s.expect("^J1 LOGIN \"u@example.org\" \"" + password + "\"$");
        }
        // The BAD answer makes the client go on to AUTHENTICATE. SASL-IR is not offered, so the
        // credential follows on its own line.
        s.send("J1 BAD unknown command\r\n")
            .expect("^J2 AUTHENTICATE PLAIN$").send("+ \r\n").expect("^" + credential + "$")
            .send("J2 OK [CAPABILITY IMAP4rev1] in\r\n");
        hv::FakeImapServer f{s};
        // Capturing starts before the connection is made, so the lines from connecting and logging
        // in are all covered.
        kc::log::Capture capture;
        auto c = connect_fake(f);
        ASSERT_TRUE(c.ok()) << c.error().display();
        ASSERT_TRUE(login(*c, "u@example.org", password).ok());
        no_failures(f);
        const auto lines = capture.lines();
        bool login_echo = false, auth_echo = false;
        for (const auto& line : lines) {
            EXPECT_EQ(line.find(password), std::string::npos) << line;
            EXPECT_EQ(line.find(credential), std::string::npos) << line;
            EXPECT_EQ(line.find("u@example.org"), std::string::npos) << line;
            // These flags guard against an empty result: if nothing were logged, the searches
            // above would pass without proving anything. The command names must be in the log,
            // with the secrets left out.
            login_echo = login_echo || line.find("imap > J1 LOGIN") != std::string::npos;
            auth_echo = auth_echo || line.find("imap > J2 AUTHENTICATE PLAIN") != std::string::npos;
        }
        EXPECT_TRUE(login_echo);
        EXPECT_TRUE(auth_echo);
    }
}

}  // namespace
}  // namespace imap_conn_test
