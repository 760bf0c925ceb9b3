// The ManageSieve client against the scripted fake server: what Dovecot will not do (silences, stops
// half-way, refusals at each step, oversized replies, unanswered close-notify), with the client's
// bytes checked exactly.
#include <functional>

#include "sieve_fixture.hpp"

namespace sieve_test {
namespace {

// "\0user\0pw"
constexpr const char* kAuth = "AUTHENTICATE \"PLAIN\" \"AHVzZXIAcHc=\"\r\n";
// The same line as kAuth, as an anchored pattern for the script steps. The base64 text holds no
// character that is special in a pattern, so it needs no escaping; other credentials might bring a
// "+". kAuth keeps its CRLF because it is compared with the raw bytes from received().
constexpr const char* kAuthLine = "^AUTHENTICATE \"PLAIN\" \"AHVzZXIAcHc=\"$";
// Sent by the fake unasked, right after the handshake. It has no STARTTLS line, so a client still
// reporting that offer afterwards must have kept it from the greeting.
constexpr const char* kCapsAfterTls = "\"IMPLEMENTATION\" \"Fake\"\r\n\"SIEVE\" \"fileinto\"\r\n\"SASL\" \"PLAIN\"\r\nOK\r\n";

// Each test scripts the fake as a sequence of steps, runs the real client against it, then
// compares the client's result and the exact bytes the fake received.
struct SieveFakeTest : SieveTest {
    static kc::Endpoint starttls_at(const hv::FakeSieveServer& f) { return {f.host(), f.port(), kc::Security::StartTls}; }
    static kc::Endpoint plain_at(const hv::FakeSieveServer& f) { return {f.host(), f.port(), kc::Security::Plain}; }
    // A step that does not match is noted by the fake, not by the test thread, so tests call this
    // last. ADD_FAILURE does not stop the test, so every noted reason is printed.
    static void no_failures(const hv::FakeSieveServer& f) {
        for (const auto& why : f.failures()) ADD_FAILURE() << why;
    }
    // Greeting, STARTTLS and its go-ahead, the handshake.
    static hv::FakeSieveScript upgraded() {
        // Stops right after the handshake, so that each test can choose what follows: a capability
        // list, a refusal, or silence. The plain greet() has to offer STARTTLS here; passing false
        // as its third argument withholds the offer.
        return hv::FakeSieveScript().greet().answer("^STARTTLS$", "OK \"Begin TLS negotiation now.\"\r\n").starttls();
    }
    // A plain session to the fake, logged in.
    static hv::FakeSieveScript logged_in() {
        return hv::FakeSieveScript().greet("fileinto include", "PLAIN", false).answer(kAuthLine, "OK \"Logged in.\"\r\n");
    }
    // Throws instead of using ASSERT_TRUE, which works only in functions returning void.
    // GoogleTest reports the exception as a failure of the calling test, so no test goes on
    // without a session.
    sv::SieveSession session(const hv::FakeSieveServer& f, sv::SieveTimeouts t = quick()) {
        auto s = connect(plain_at(f), "user", "pw", t);
        if (!s.ok()) throw std::runtime_error(s.error().display());
        return std::move(s).value();
    }
};

// The greeting before TLS could have been altered on the way, so whatever it said has to be
// replaced by the list sent over TLS.
TEST_F(SieveFakeTest, StartTlsThenLoginKeepsNothingLearntBeforeTls) {
    hv::FakeSieveServer f{upgraded()
                              .send(kCapsAfterTls)
                              .answer(kAuthLine, "OK \"Logged in.\"\r\n")
                              .answer("^LISTSCRIPTS$", "\"pelora\" active\r\n\"other\"\r\nOK\r\n")
                              .answer("^LOGOUT$", "OK \"bye\"\r\n")};
    auto s = connect(starttls_at(f), "user", "pw");
    ASSERT_TRUE(s.ok()) << s.error().display();
    EXPECT_TRUE(s->stream.is_tls());
    // Compares the whole value, so anything merged in from the greeting would show. The last
    // member is false although the greeting had offered STARTTLS.
    EXPECT_EQ(s->capabilities, (sv::SieveCapabilities{{"fileinto"}, {"PLAIN"}, false}));
    auto list = run(sv::sieve_list_scripts(*s));
    ASSERT_TRUE(list.ok()) << list.error().display();
    EXPECT_EQ(*list, (std::vector<sv::SieveScriptEntry>{{"pelora", true}, {"other", false}}));
    logout(std::move(*s));
    EXPECT_TRUE(f.wait_closed());
    // There is no CAPABILITY between STARTTLS and the login: the server sent its list by itself,
    // so the client had no need to ask.
    EXPECT_EQ(f.received(), std::string("STARTTLS\r\n") + kAuth + "LISTSCRIPTS\r\nLOGOUT\r\n");
    no_failures(f);
}

// Some servers send no list after the handshake. The client then asks for it, and the NOOP with
// its tag marks where the answer ends, even if an unasked list arrives late and puts one more OK
// in front.
TEST_F(SieveFakeTest, SilentServerAfterTlsIsAskedWithCapabilityAndNoopInOneGo) {
    // The fake answers only after it has read both commands. A client that waited for the reply to
    // CAPABILITY before sending NOOP would get nothing and time out.
    hv::FakeSieveServer f{upgraded()
                              .expect("^CAPABILITY$")
                              .expect("^NOOP \"pelora-sync\"$")
                              .send("\"SIEVE\" \"fileinto\"\r\nOK \"Capability completed.\"\r\nOK (TAG \"pelora-sync\") \"Done\"\r\n")
                              .answer(kAuthLine, "OK\r\n")};
    auto s = connect(starttls_at(f), "user", "pw");
    ASSERT_TRUE(s.ok()) << s.error().display();
    // The reply has no SASL line, yet the login below still uses PLAIN: a missing line is not
    // taken as a refusal.
    EXPECT_EQ(s->capabilities.sieve, std::vector<std::string>{"fileinto"});
    EXPECT_EQ(f.received(), std::string("STARTTLS\r\nCAPABILITY\r\nNOOP \"pelora-sync\"\r\n") + kAuth);
    no_failures(f);
}

// One row for each way the connection can fail, in the order of the steps: greeting, STARTTLS,
// capabilities, login. Each row fixes the error kind, its text and how far the client got.
TEST_F(SieveFakeTest, ConnectFailuresAtEachStep) {
    struct Case {
        const char* name;
        hv::FakeSieveScript script;
        bool starttls;
        kc::ErrorKind kind;
        std::string text;
        // Everything the client sent, not just what the script matched: "exchange unanswered"
        // expects only CAPABILITY, yet its bytes include the NOOP sent along with it. Rows that
        // fail before the login hold no AUTHENTICATE, which proves that the password stayed here.
        std::string sent;
    };
    // What the client has sent once it asked for TLS. Bytes sent inside TLS are recorded
    // decrypted, so later commands can simply be appended.
    const std::string tls_then = "STARTTLS\r\n";
    // In "data after the go-ahead" the extra line arrives in the clear together with the OK. It
    // has to end the connection, since otherwise plain text could be read as if it had come over
    // TLS. "STARTTLS refused" likewise ends in an error and never falls back to a plain login.
    const std::vector<Case> cases = {
        {"silent greeting", hv::FakeSieveScript().stall(), true, kc::ErrorKind::Network,
         "no greeting from 127.0.0.1 (does the port expect TLS?)", ""},
        {"greeting BYE", hv::FakeSieveScript().send("BYE \"too busy\"\r\n"), true, kc::ErrorKind::Network,
         "server refused the connection: too busy", ""},
        {"greeting NO", hv::FakeSieveScript().send("NO\r\n"), true, kc::ErrorKind::Protocol, "unexpected greeting: NO", ""},
        {"closed", hv::FakeSieveScript().close(), true, kc::ErrorKind::Network, "the server closed the connection", ""},
        {"no STARTTLS offered", hv::FakeSieveScript().greet("fileinto", "PLAIN", false), true, kc::ErrorKind::TlsUnavailable,
         "127.0.0.1 does not offer STARTTLS; the password is not sent over an unencrypted connection", ""},
        {"STARTTLS refused", hv::FakeSieveScript().greet().answer("^STARTTLS$", "NO \"not now\"\r\n"), true,
         kc::ErrorKind::Tls, "the server refused STARTTLS: not now", tls_then},
        {"STARTTLS answered BYE", hv::FakeSieveScript().greet().answer("^STARTTLS$", "BYE\r\n"), true,
         kc::ErrorKind::Network, "127.0.0.1: the server ended the session", tls_then},
        {"data after the go-ahead", hv::FakeSieveScript().greet().answer("^STARTTLS$", "OK\r\n\"SIEVE\" \"x\"\r\n"), true,
         kc::ErrorKind::Tls, "unexpected data from the server before the TLS handshake", tls_then},
        {"NO instead of capabilities", upgraded().send("NO \"go away\"\r\n"), true, kc::ErrorKind::Protocol,
         "unexpected reply after STARTTLS: go away", tls_then},
        {"BYE instead of capabilities", upgraded().send("BYE\r\n"), true, kc::ErrorKind::Protocol,
         "unexpected reply after STARTTLS: NO", tls_then},
        {"list stops half-way", upgraded().send("\"SIEVE\" \"fileinto va").stall(), true, kc::ErrorKind::Network,
         "127.0.0.1 stopped in the middle of its capability list", tls_then},
        {"no listing before the tag",
         upgraded().expect("^CAPABILITY$").expect("^NOOP").send("OK\r\nOK (TAG \"pelora-sync\")\r\n"), true,
         kc::ErrorKind::Protocol, "the server did not send its capabilities", tls_then + "CAPABILITY\r\nNOOP \"pelora-sync\"\r\n"},
        {"BYE in the exchange", upgraded().expect("^CAPABILITY$").expect("^NOOP").send("BYE \"shutting down\"\r\n"), true,
         kc::ErrorKind::Network, "server closed the session: shutting down", tls_then + "CAPABILITY\r\nNOOP \"pelora-sync\"\r\n"},
        {"NO in the exchange", upgraded().expect("^CAPABILITY$").expect("^NOOP").send("NO (ENCRYPT-NEEDED)\r\n"), true,
         kc::ErrorKind::Tls, "the server refused the command", tls_then + "CAPABILITY\r\nNOOP \"pelora-sync\"\r\n"},
        {"exchange unanswered", upgraded().expect("^CAPABILITY$").stall(), true, kc::ErrorKind::Network,
         "127.0.0.1 did not answer within 0.3 s", tls_then + "CAPABILITY\r\nNOOP \"pelora-sync\"\r\n"},
        {"no PLAIN", hv::FakeSieveScript().greet("fileinto", "LOGIN XOAUTH2", false), false, kc::ErrorKind::Protocol,
         "the server does not offer PLAIN authentication", ""},
        {"login refused", hv::FakeSieveScript().greet("fileinto", "PLAIN", false).answer(kAuthLine, "NO \"Authentication failed.\"\r\n"),
         false, kc::ErrorKind::Auth, "Authentication failed.", kAuth},
        {"login refused without text", hv::FakeSieveScript().greet("fileinto", "PLAIN", false).answer(kAuthLine, "NO\r\n"),
         false, kc::ErrorKind::Auth, "authentication failed", kAuth},
        {"encryption needed", hv::FakeSieveScript().greet("fileinto", "PLAIN", false).answer(kAuthLine, "NO (ENCRYPT-NEEDED)\r\n"),
         false, kc::ErrorKind::Tls, "the server requires an encrypted connection", kAuth},
        {"BYE to the login", hv::FakeSieveScript().greet("fileinto", "PLAIN", false).answer(kAuthLine, "BYE \"later\"\r\n"),
         false, kc::ErrorKind::Network, "127.0.0.1: later", kAuth},
    };
    // Short limits keep the rows with stall() quick. The 300 ms also appear in an expected text,
    // "did not answer within 0.3 s", so the two have to change together.
    sv::SieveTimeouts t = quick();
    t.greeting = 300ms;
    t.capabilities = 300ms;
    std::vector<hv::FakeSieveScript> scripts;
    for (const auto& c : cases) scripts.push_back(c.script);
    // The fake plays one script per connection, in this order. The loop below therefore has to
    // connect exactly once per row, or the index i would point at another row's connection.
    hv::FakeSieveServer f{scripts};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        auto s = connect(c.starttls ? starttls_at(f) : plain_at(f), "user", "pw", t);
        ASSERT_FALSE(s.ok()) << c.name;
        EXPECT_EQ(s.error().kind, c.kind) << c.name;
        EXPECT_EQ(s.error().text, c.text) << c.name;
        // The connection is dropped at once (the server that closed first sees no close of ours).
        if (std::string_view(c.name) != "closed") {
            // Waiting for the close also makes sure that all the client's bytes have arrived
            // before received(i) is read. The exempt row is picked out by its name, so renaming it
            // in the table means changing the condition too.
            EXPECT_TRUE(f.wait_closed(i)) << c.name;
        }
        EXPECT_EQ(f.received(i), c.sent) << c.name;
    }
}

TEST_F(SieveFakeTest, ImplicitTlsGreetsOverTls) {
    // Here starttls() comes before the greeting and no STARTTLS line is expected: the step is just
    // the handshake. A client that waited for a plain greeting first would hang.
    hv::FakeSieveServer f{hv::FakeSieveScript().starttls().greet("fileinto", "PLAIN", false).answer(kAuthLine, "OK\r\n")};
    auto s = connect({f.host(), f.port(), kc::Security::Tls}, "user", "pw");
    ASSERT_TRUE(s.ok()) << s.error().display();
    EXPECT_TRUE(s->stream.is_tls());
    EXPECT_EQ(f.received(), kAuth);
    no_failures(f);
}

TEST_F(SieveFakeTest, PlainOnlyToThisMachine) {
    // Refused before any connection is made: the password cannot leave unencrypted.
    auto s = connect({"mail.example.org", 4190, kc::Security::Plain}, "user", "pw");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), kc::CoreError::tls("unencrypted connections are only allowed to localhost, not mail.example.org"));
}

TEST_F(SieveFakeTest, LoginWithoutSaslOrSieveLines) {
    // No SASL line: PLAIN is tried. No SIEVE line before the login: asked for after it.
    hv::FakeSieveServer f{hv::FakeSieveScript()
                              .send("\"IMPLEMENTATION\" \"x\"\r\nOK\r\n")
                              .answer(kAuthLine, "OK\r\n")
                              .expect("^CAPABILITY$")
                              .expect("^NOOP \"pelora-sync\"$")
                              .send("\"SIEVE\" \"include\"\r\nOK\r\nOK (tag \"x\")\r\n")};
    // The last reply carries (tag "x"), in lower case and not the "pelora-sync" that was sent, and
    // connect still succeeds: the end of the exchange is recognised by the presence of a tag,
    // whatever its case or value.
    auto s = connect(plain_at(f), "user", "pw");
    ASSERT_TRUE(s.ok()) << s.error().display();
    EXPECT_TRUE(sv::has_sieve_include(s->capabilities));
    // The login comes first. The missing SIEVE line is asked for only afterwards, as servers may
    // list more once the user is known.
    EXPECT_EQ(f.received(), std::string(kAuth) + "CAPABILITY\r\nNOOP \"pelora-sync\"\r\n");
    no_failures(f);
}

TEST_F(SieveFakeTest, NulInTheCredentialsSendsNothing) {
    // The lengths 5 and 3 are needed because a string built from the bare literal would end at the
    // NUL, giving "us" and "p". PLAIN separates its fields with NUL, so "us\0er" would be sent as
    // \0us\0er\0pw and the server would see different fields.
    for (auto [user, pw] : {std::pair<std::string, std::string>{std::string("us\0er", 5), "pw"}, {"user", std::string("p\0w", 3)}}) {
        hv::FakeSieveServer f{hv::FakeSieveScript().greet("fileinto", "PLAIN", false)};
        auto s = connect(plain_at(f), user, pw);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), kc::CoreError::auth("the email address or password contains an invalid character"));
        // The connection was opened and then closed again without a single byte from the client.
        EXPECT_TRUE(f.wait_closed());
        EXPECT_EQ(f.received(), "");
    }
}

// Strings may come as {n} or {n+} literals, and the client reads both. The count covers the text
// alone: "keep;\r\n" is 7 bytes, and the CRLF after it ends the reply line.
TEST_F(SieveFakeTest, LiteralRepliesOfBothKinds) {
    hv::FakeSieveServer f{logged_in()
                              .answer("^LISTSCRIPTS$", "{6}\r\npelora ACTIVE\r\n{3+}\r\na\"b\r\nOK\r\n")
                              .answer("^GETSCRIPT \"pelora\"$", "{7+}\r\nkeep;\r\n\r\nOK \"Getscript completed.\"\r\n")
                              .answer("^GETSCRIPT \"a\\\\\"b\"$", "{0}\r\n\r\nOK\r\n")
                              .answer("^GETSCRIPT \"empty\"$", "OK\r\n")};
    auto s = session(f);
    auto list = run(sv::sieve_list_scripts(s));
    ASSERT_TRUE(list.ok()) << list.error().display();
    // The quote inside a"b needs no escape in a literal, while the GETSCRIPT below has to send it
    // as "a\"b". ACTIVE is recognised in capitals as well as in lower case.
    EXPECT_EQ(*list, (std::vector<sv::SieveScriptEntry>{{"pelora", true}, {"a\"b", false}}));
    EXPECT_EQ(run(sv::sieve_get_script(s, "pelora")).value(), "keep;\r\n");
    // A literal of {0} is a script that exists and is empty. An OK with no string at all, as for
    // "empty", is an error, so the two cannot be confused.
    EXPECT_EQ(run(sv::sieve_get_script(s, "a\"b")).value(), "");
    EXPECT_EQ(run(sv::sieve_get_script(s, "empty")).error(), kc::CoreError::protocol("the server sent no script text"));
    no_failures(f);
}

// Each limit is tried at its last accepted size and just beyond it, so an off-by-one error in
// either direction fails a row.
TEST_F(SieveFakeTest, ReaderLimitsOverTheWire) {
    const std::string big(sv::kMaxSieveString, 's');
    std::string items_1000 = "\"x\"", lines_1000;
    // The name counts the atoms added here. With "x" in front the line has 1001 items and is
    // accepted; the " z" of "line over" makes 1002 and is refused.
    for (int i = 0; i < 1000; ++i) items_1000 += " y";
    // A thousand lines are accepted with the closing OK after them; "lines over" adds one more
    // entry before the OK.
    for (int i = 0; i < 1000; ++i) lines_1000 += "\"n" + std::to_string(i) + "\"\r\n";
    // The count is written out, so it has to equal kMaxSieveString. If that constant changes, the
    // count no longer matches the length of the text and the rows built on this literal stop
    // testing the limit.
    const std::string literal = "{4194304}\r\n" + big + "\r\n";
    struct Case {
        const char* name;
        std::string reply;
        std::size_t entries;  // when read
        // Null for replies that must be read; this also decides whether the script gets a LOGOUT
        // step.
        const char* error;
    };
    // "literal over" sends only the announcement and no text: the size is refused before anything
    // is read or allocated for it. In "response over" each literal is allowed by itself, but four
    // of them, 4 x 4194304 = 16777216 bytes plus their framing, exceed the limit for a whole
    // reply.
    const std::vector<Case> cases = {
        {"string at the limit", "\"" + big + "\"\r\nOK\r\n", 1, nullptr},
        {"string over", "\"" + big + "s\"\r\nOK\r\n", 0, "the server sent an oversized string"},
        {"literal at the limit", literal + "OK\r\n", 1, nullptr},
        {"literal over", "{4194305+}\r\n", 0, "the server sent an oversized literal"},
        {"atom at the limit", "\"a\" " + std::string(1024, 'w') + "\r\nOK\r\n", 1, nullptr},
        {"atom over", "\"a\" " + std::string(1025, 'w') + "\r\nOK\r\n", 0, "the server sent an oversized word"},
        {"line at the limit", items_1000 + "\r\nOK\r\n", 1, nullptr},
        {"line over", items_1000 + " z\r\nOK\r\n", 0, "the server sent an oversized line"},
        {"lines at the limit", lines_1000 + "OK\r\n", 1000, nullptr},
        {"lines over", lines_1000 + "\"more\"\r\nOK\r\n", 0, "the server sent too many lines"},
        {"response over", literal + literal + literal + literal + "OK\r\n", 0, "the server sent an oversized response"},
        {"malformed literal", "{12x}\r\n", 0, "malformed literal from the server"},
    };
    std::vector<hv::FakeSieveScript> scripts;
    for (const auto& c : cases) {
        // After a refused reply the session is unusable and logs out without a word.
        auto script = logged_in().answer("^LISTSCRIPTS$", c.reply);
        scripts.push_back(c.error ? script : script.answer("^LOGOUT$", "OK\r\n"));
    }
    hv::FakeSieveServer f{scripts};
    for (const auto& c : cases) {
        auto s = session(f);
        auto list = run(sv::sieve_list_scripts(s));
        if (c.error) {
            ASSERT_FALSE(list.ok()) << c.name;
            EXPECT_EQ(list.error(), kc::CoreError::protocol(c.error)) << c.name;
            // The rest of a refused reply may still be in the stream, where it would be taken for
            // the answer to the next command. The session must not be used again.
            EXPECT_TRUE(s.unusable) << c.name;
        } else {
            ASSERT_TRUE(list.ok()) << c.name << ": " << list.error().display();
            EXPECT_EQ(list->size(), c.entries) << c.name;
            EXPECT_FALSE(s.unusable) << c.name;
        }
        // Each row closes its session before the next one connects. The flag is checked above
        // because the session is moved away here.
        logout(std::move(s));
    }
    no_failures(f);
}

TEST_F(SieveFakeTest, RefusalsMapToKindsAndByeEndsTheSession) {
    // The PUTSCRIPT literal is announced as {6+}, so the client sends its text without waiting for
    // permission. literal() takes those 6 bytes of "keep;\n" before the refusal is sent.
    hv::FakeSieveServer f{logged_in()
                              .answer("^GETSCRIPT \"gone\"$", "NO (NONEXISTENT) \"There is no script by that name\"\r\n")
                              .expect("^PUTSCRIPT \"x\" \\{6\\+\\}$")
                              .literal()
                              .send("NO (ENCRYPT-NEEDED) \"encrypt first\"\r\n")
                              .answer("^SETACTIVE \"\"$", "NO\r\n")
                              .answer("^DELETESCRIPT \"x\"$", "BYE \"server shutting down\"\r\n")};
    auto s = session(f);
    // The response code picks the error kind and the quoted text becomes the message: NONEXISTENT
    // gives not_found and ENCRYPT-NEEDED gives tls. A bare NO, as for SETACTIVE, becomes a
    // protocol error with a text of the client's own.
    EXPECT_EQ(run(sv::sieve_get_script(s, "gone")).error(), kc::CoreError::not_found("There is no script by that name"));
    EXPECT_EQ(failure(run(sv::sieve_put_script(s, "x", "keep;\n"))), kc::CoreError::tls("encrypt first"));
    EXPECT_EQ(failure(run(sv::sieve_set_active(s, ""))), kc::CoreError::protocol("the server refused the command"));
    // Three refusals in a row leave the session usable, since each NO completes its command. The
    // BYE that follows is different: it ends the session.
    EXPECT_FALSE(s.unusable);
    EXPECT_EQ(failure(run(sv::sieve_delete_script(s, "x"))), kc::CoreError::network("127.0.0.1: server shutting down"));
    EXPECT_TRUE(s.unusable);
    EXPECT_EQ(run(sv::sieve_list_scripts(s)).error(),
              kc::CoreError::network("the connection to 127.0.0.1 is no longer usable"));
    logout(std::move(s));
    EXPECT_TRUE(f.wait_closed());
    // Neither the attempt to list the scripts nor the logout put anything on the wire after the
    // BYE.
    EXPECT_TRUE(f.silent_after("DELETESCRIPT \"x\"\r\n"));
    no_failures(f);
}

TEST_F(SieveFakeTest, ArgumentsRefusedBeforeAnythingIsSent) {
    hv::FakeSieveServer f{logged_in().answer("^SETACTIVE \"\"$", "OK\r\n")};
    auto s = session(f);
    // One byte over the limit. An argument is checked before its command is begun, so the session
    // stays in step and can still be used afterwards.
    EXPECT_EQ(failure(run(sv::sieve_put_script(s, "pelora", std::string(sv::kMaxScriptBytes + 1, 'k')))),
              kc::CoreError::parse("the script is too large"));
    EXPECT_EQ(failure(run(sv::sieve_check_script(s, std::string(sv::kMaxScriptBytes + 1, 'k')))),
              kc::CoreError::parse("the script is too large"));
    EXPECT_EQ(run(sv::sieve_get_script(s, " ")).error(), kc::CoreError::parse("the script name is empty"));
    // A line break cannot appear in a quoted string of the protocol, so such a name is refused
    // instead of being sent.
    EXPECT_EQ(failure(run(sv::sieve_delete_script(s, "a\nb"))), kc::CoreError::parse("script names must not contain line breaks"));
    EXPECT_EQ(failure(run(sv::sieve_set_active(s, " "))), kc::CoreError::parse("the script name is empty"));
    EXPECT_FALSE(s.unusable);
    // For SETACTIVE the empty name is valid and means that no script is active. A name of blanks,
    // refused just above, is not treated as that request.
    EXPECT_TRUE(run(sv::sieve_set_active(s, "")).ok());
    EXPECT_EQ(f.received(), std::string(kAuth) + "SETACTIVE \"\"\r\n");
    no_failures(f);
}

TEST_F(SieveFakeTest, UnansweredCommandTimesOutAndLogoutSendsNothing) {
    hv::FakeSieveServer f{logged_in().expect("^LISTSCRIPTS$").stall()};
    sv::SieveTimeouts t = quick();
    // Only the limit for commands is shortened; the error text below quotes it as 0.3 s.
    t.command = 300ms;
    auto s = session(f, t);
    EXPECT_EQ(run(sv::sieve_list_scripts(s)).error(), kc::CoreError::network("127.0.0.1 did not answer within 0.3 s"));
    // A reply arriving after the time limit would be read as the answer to the next command, so
    // the session is given up and even LOGOUT is not sent.
    EXPECT_TRUE(s.unusable);
    logout(std::move(s));
    EXPECT_TRUE(f.wait_closed());
    EXPECT_TRUE(f.silent_after("LISTSCRIPTS\r\n"));
    no_failures(f);
}

TEST_F(SieveFakeTest, LogoutDoesNotWaitForAnUnansweredCloseNotify) {
    // freeze() comes after the LOGOUT reply: the session ends properly, but the fake then leaves
    // the client's close-notify unanswered.
    hv::FakeSieveServer f{upgraded().send(kCapsAfterTls).answer(kAuthLine, "OK\r\n").answer("^LOGOUT$", "OK\r\n").freeze()};
    auto s = connect(starttls_at(f), "user", "pw");
    ASSERT_TRUE(s.ok()) << s.error().display();
    // Unbounded, the close-notify exchange would wait for ever; bounded it ends after the shutdown limit.
    rt.run(sv::sieve_logout(std::move(*s)), 10s);
    // The shutdown limit does not cut the farewell short: LOGOUT was still sent.
    EXPECT_EQ(f.received(), std::string("STARTTLS\r\n") + kAuth + "LOGOUT\r\n");
    no_failures(f);
}

// Overwriting a script written elsewhere is allowed only once a copy of it exists. Here the server
// refuses the copy for lack of quota.
TEST_F(SieveFakeTest, ForeignScriptThatCannotBeCopiedIsLeftAlone) {
    hv::FakeSieveServer f{logged_in()
                              .answer("^GETSCRIPT \"pelora\"$", "{6}\r\nkeep;\n\r\nOK\r\n")
                              .expect("^PUTSCRIPT \"pelora.bak\" \\{6\\+\\}$")
                              .literal()
                              .send("NO (QUOTA/MAXSCRIPTS) \"Too many scripts\"\r\n")};
    auto s = session(f);
    // The error tells the user what was left unchanged and ends with the server's own text, so the
    // reason for the refusal is not lost.
    EXPECT_EQ(failure(run(sv::sieve_backup_foreign_script(s, std::nullopt))),
              kc::CoreError::protocol(
                  "the existing \"pelora\" script was not written by the app and could not be copied to \"pelora.bak\" "
                  "first, so it was left unchanged: Too many scripts"));
    // The copy has the same 6 bytes as the original, its bare \n included. No PUTSCRIPT for
    // "pelora" follows, so the user's script is untouched.
    EXPECT_EQ(f.received(), std::string(kAuth) + "GETSCRIPT \"pelora\"\r\nPUTSCRIPT \"pelora.bak\" {6+}\r\nkeep;\n\r\n");
    no_failures(f);
}

TEST_F(SieveFakeTest, NewRulesScriptRefusedAtActivationIsTakenAwayAgain) {
    // The listing shows only "S", so "pelora" is new and can be deleted again without losing
    // anything. The script is checked, stored and then activated, each step only after the OK of
    // the one before. The sizes are matched with \d+ because this test does not fix the generated
    // text.
    hv::FakeSieveServer f{logged_in()
                              .answer("^LISTSCRIPTS$", "\"S\" ACTIVE\r\nOK\r\n")
                              .expect("^CHECKSCRIPT \\{\\d+\\+\\}$")
                              .literal()
                              .send("OK\r\n")
                              .expect("^PUTSCRIPT \"pelora\" \\{\\d+\\+\\}$")
                              .literal()
                              .send("OK\r\n")
                              .answer("^SETACTIVE \"pelora\"$", "NO \"Circular include\"\r\n")
                              .answer("^DELETESCRIPT \"pelora\"$", "OK\r\n")};
    auto s = session(f);
    sv::MailRules rules;
    rules.auto_reply.enabled = true;
    rules.auto_reply.message = "away";
    // The caller gets the reason for the failed activation; the successful deletion afterwards
    // does not hide it.
    EXPECT_EQ(failure(run(sv::apply_mail_rules(s, rules, "me@example.org"))), kc::CoreError::protocol("Circular include"));
    EXPECT_TRUE(f.wait_received("DELETESCRIPT \"pelora\"\r\n"));
    // Nothing follows the deletion: "S" was never replaced as the active script, so there is
    // nothing to switch back.
    EXPECT_TRUE(f.silent_after("DELETESCRIPT \"pelora\"\r\n"));
    no_failures(f);
}

}  // namespace
}  // namespace sieve_test
