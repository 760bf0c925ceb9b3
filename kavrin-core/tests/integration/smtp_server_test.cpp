// Submission against the harness's SMTP server (aiosmtpd): the security and mechanism matrix, the
// envelope, the bytes on the wire, refusals at each step, stalls, and the size query.
#include <fmt/format.h>

#include <asio/thread_pool.hpp>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "compose/text.hpp"
#include "smtp_fixture.hpp"

namespace smtp_test {
namespace {

const kc::Address kAnn{"Ann", "ann@example.org"};

// True if some line of the transcript starts with `prefix`. Anchoring at the line start keeps a
// match inside a line from counting, and matching a prefix lets `C: AUTH` stand for `C: AUTH PLAIN
// ...` as well.
bool has_line(const std::string& transcript, std::string_view prefix) {
    std::size_t pos = 0;
    while (pos < transcript.size()) {
        const std::size_t eol = transcript.find('\n', pos);
        if (transcript.compare(pos, prefix.size(), prefix) == 0) return true;
        // A last line without a newline has been compared by now, so nothing is missed by stopping
        // here.
        if (eol == std::string::npos) break;
        pos = eol + 1;
    }
    return false;
}

// The client lines of a transcript, in order.
std::vector<std::string> client_lines(const std::string& transcript) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < transcript.size()) {
        const std::size_t eol = transcript.find('\n', pos);
        // On a last line without a newline `eol` is `npos`; the count is then larger than what is
        // left, and `substr` cuts it to the rest of the string.
        const std::string line = transcript.substr(pos, eol - pos);
        // Drops the three characters of the marker, so `C: QUIT` is stored as `QUIT`. Lines
        // without the marker are skipped, and a transcript with no client line gives an empty
        // vector, on which `front()` and `back()` must not be called.
        if (line.rfind("C: ", 0) == 0) out.push_back(line.substr(3));
        if (eol == std::string::npos) break;
        pos = eol + 1;
    }
    return out;
}

TEST_F(SmtpTest, EverySecurityWithEitherMechanism) {
    for (const char* mechanism : {"PLAIN", "LOGIN"}) {
        // A server with one mechanism leaves the client no choice, so both login exchanges are run
        // under each kind of security. The unencrypted case needs a server of its own, set to
        // accept a login without TLS.
        hv::SmtpServer tls_server{{.auth_mechanisms = mechanism}};
        hv::SmtpServer plain_server{{.auth_mechanisms = mechanism, .plain_auth = true}};
        struct Case {
            const char* name;
            hv::SmtpServer* server;
            kc::Endpoint endpoint;
            bool tls;
        };
        const Case cases[] = {
            {"starttls", &tls_server, {tls_server.host(), tls_server.port(), kc::Security::StartTls}, true},
            {"implicit tls", &tls_server, {tls_server.host(), tls_server.tls_port(), kc::Security::Tls}, true},
            {"plain to the local machine", &plain_server, {plain_server.host(), plain_server.port(), kc::Security::Plain},
             false},
        };
        // Messages already received, per server. The two TLS cases share a server, so their
        // messages are numbers 0 and 1 there, while the unencrypted case is number 0 on the other;
        // a single index over the cases would be wrong for it.
        std::map<hv::SmtpServer*, std::size_t> sent;
        for (const auto& c : cases) {
            const std::string what = std::string(c.name) + " " + mechanism;
            auto r = send(c.endpoint, "sender", "secret", message_to({kAnn}));
            ASSERT_TRUE(r.ok()) << what << ": " << r.error().display();
            const std::size_t n = sent[c.server]++;
            // `messages()[n]` may be read only after this wait has shown that at least n + 1
            // messages are there.
            ASSERT_TRUE(c.server->wait_messages(n + 1)) << what;
            const auto msg = c.server->messages()[n];
            EXPECT_EQ(msg.auth_user, "sender") << what;
            EXPECT_EQ(msg.tls, c.tls) << what;
            EXPECT_EQ(msg.mail_from, "sender@example.org") << what;
            // A send opens one connection and delivers one message, so the same `n` picks both the
            // message and its transcript.
            const std::string t = c.server->wait_transcript(n);
            const auto lines = client_lines(t);
            ASSERT_FALSE(lines.empty()) << what;
            EXPECT_EQ(lines.front(), "EHLO client.test") << what;
            EXPECT_TRUE(has_line(t, std::string("C: AUTH ") + mechanism)) << what << "\n" << t;
            // Comparing the two truth values checks both directions: STARTTLS is sent when the
            // endpoint asks for it, and not sent when it does not.
            EXPECT_EQ(has_line(t, "C: STARTTLS"), c.endpoint.security == kc::Security::StartTls) << what;
            EXPECT_EQ(lines.back(), "QUIT") << what;
            // The length has to be given because the literal begins with a NUL, at which the plain
            // constructor would stop: 1 + 6 + 1 + 6 = 14 bytes. PLAIN carries all of it in the
            // AUTH line, whereas LOGIN sends the password as a line of its own.
            if (std::string_view(mechanism) == "PLAIN")
                EXPECT_TRUE(has_line(t, "C: AUTH PLAIN " + kc::base64_encode(std::string("\0sender\0secret", 14)))) << t;
            else
                EXPECT_TRUE(has_line(t, "C: " + kc::base64_encode("secret"))) << t;
        }
    }
}

TEST_F(SmtpTest, EnvelopeOrderBccAndDotStuffing) {
    hv::SmtpServer s;
    // The spaces around the second address must be gone from the envelope, and the two body lines
    // that begin with dots must gain one more dot on the wire.
    auto m = message_to({kAnn, {std::nullopt, "  bob@example.org  "}},
                        ".hidden line\n..two dots\nend\n");
    m.cc = {{std::nullopt, "carl@example.org"}};
    m.bcc = {{std::nullopt, "ANN@example.org"}, {"Dee", "dee@example.org"}};
    auto r = send({s.host(), s.port(), kc::Security::StartTls}, "sender", "secret", m);
    ASSERT_TRUE(r.ok()) << r.error().display();
    ASSERT_TRUE(s.wait_messages(1));
    const auto msg = s.messages()[0];
    EXPECT_EQ(msg.rcpt_to, (std::vector<std::string>{"ann@example.org", "bob@example.org", "carl@example.org",
                                                     "dee@example.org"}));
    // The text handed back to the sender keeps the Bcc header, with the repeated address still in
    // it. What the server got must be the same text, byte for byte, without that header.
    EXPECT_NE(r->find("\r\nBcc: ANN@example.org, Dee <dee@example.org>\r\n"), std::string::npos);
    EXPECT_EQ(msg.data, kc::compose::strip_header(*r, "Bcc"));
    EXPECT_EQ(msg.data.find("Bcc"), std::string::npos);
    // `wire` holds the bytes before the server undoes the dot-stuffing: `.hidden line` travels as
    // `..hidden line` and `..two dots` as `...two dots`. In `data`, compared above, the extra dots
    // are gone again.
    EXPECT_NE(msg.wire.find("\r\n..hidden line\r\n...two dots\r\nend\r\n"), std::string::npos) << msg.wire;
    // The last five bytes are the end of the final body line and the lone dot that closes the
    // message.
    EXPECT_EQ(msg.wire.substr(msg.wire.size() - 5), "\r\n.\r\n");
    EXPECT_TRUE(std::regex_search(msg.data, std::regex("\r\nMessage-ID: <[0-9a-f]{32}@example\\.org>\r\n")));
}

TEST_F(SmtpTest, OnlyBccRecipientsAndFreshMessageIds) {
    hv::SmtpServer s;
    auto m = message_to({});
    m.bcc = {{std::nullopt, "hidden@example.org"}};
    // The same message object is sent twice, so a difference between the two IDs below can come
    // only from the sending. The second send starts after the first has finished, which makes
    // `msgs[0]` the first one.
    auto first = send({s.host(), s.tls_port(), kc::Security::Tls}, "sender", "secret", m);
    auto second = send({s.host(), s.tls_port(), kc::Security::Tls}, "sender", "secret", m);
    ASSERT_TRUE(first.ok() && second.ok());
    ASSERT_TRUE(s.wait_messages(2));
    // Kept in a variable because `a` and `b` hold iterators into these strings and are read after
    // the searches.
    const auto msgs = s.messages();
    EXPECT_EQ(msgs[0].rcpt_to, (std::vector<std::string>{"hidden@example.org"}));
    EXPECT_EQ(msgs[0].data.find("Bcc:"), std::string::npos);
    EXPECT_NE(first->find("\r\nBcc: hidden@example.org\r\n"), std::string::npos);
    const std::regex id("Message-ID: <([0-9a-f]{32})@example\\.org>");
    std::smatch a, b;
    ASSERT_TRUE(std::regex_search(msgs[0].data, a, id));
    ASSERT_TRUE(std::regex_search(msgs[1].data, b, id));
    EXPECT_NE(a[1], b[1]);
}

TEST_F(SmtpTest, Smtputf8And8bitmimeOnlyWhenNeeded) {
    hv::SmtpServer s;
    const kc::Endpoint ep{s.host(), s.port(), kc::Security::StartTls};
    auto ascii = message_to({kAnn});
    ASSERT_TRUE(send(ep, "sender", "secret", ascii).ok());
    // The non-ASCII characters are in the address itself, so the envelope needs SMTPUTF8. In the
    // third message they are in an attachment's file name, which touches the content alone and so
    // calls for `BODY=8BITMIME` without SMTPUTF8.
    auto utf8_rcpt = message_to({{std::nullopt, "\xd8\xb3\xd8\xa7\xd8\xb1\xd8\xa9@example.org"}});
    ASSERT_TRUE(send(ep, "sender", "secret", utf8_rcpt).ok());
    auto named = message_to({kAnn});
    named.attachments = {{"\xd8\xaa\xd9\x82\xd8\xb1\xd9\x8a\xd8\xb1.txt", "text/plain", kc::base64_encode("x"), {}}};
    ASSERT_TRUE(send(ep, "sender", "secret", named).ok());
    ASSERT_TRUE(s.wait_messages(3));
    const auto msgs = s.messages();
    EXPECT_EQ(msgs[0].mail_options, std::vector<std::string>{});
    EXPECT_EQ(msgs[1].mail_options, (std::vector<std::string>{"BODY=8BITMIME", "SMTPUTF8"}));
    EXPECT_EQ(msgs[2].mail_options, (std::vector<std::string>{"BODY=8BITMIME"}));
    EXPECT_EQ(msgs[1].rcpt_to, (std::vector<std::string>{"\xd8\xb3\xd8\xa7\xd8\xb1\xd8\xa9@example.org"}));

    // This server offers neither extension, so both messages have to be refused by the client
    // itself, before a reply of the server could do it.
    hv::SmtpServer plain7{{.eight_bit_mime = false, .smtputf8 = false}};
    const kc::Endpoint ep7{plain7.host(), plain7.port(), kc::Security::StartTls};
    struct Case {
        kc::compose::OutgoingMessage message;
        const char* text;
    };
    // The first message needs both extensions, as its options above show, yet the error names
    // SMTPUTF8: the envelope is checked before the content. The order here also matters below,
    // where the index of the case is the index of the transcript.
    const Case refused[] = {
        {utf8_rcpt, "internal client error: Envelope contains non-ascii chars but server does not support SMTPUTF8"},
        {named, "internal client error: Message contains non-ascii chars but server does not support 8BITMIME"},
    };
    for (std::size_t i = 0; i < 2; ++i) {
        auto r = send(ep7, "sender", "secret", refused[i].message);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, kc::ErrorKind::Smtp);
        EXPECT_EQ(r.error().text, refused[i].text);
        const auto lines = client_lines(plain7.wait_transcript(i));
        EXPECT_EQ(lines.back(), "QUIT");
        // `rfind("MAIL", 0)` is 0 just for a line that starts with MAIL. No such line may appear,
        // because the client has to notice the missing extension before it opens the envelope.
        for (const auto& l : lines) EXPECT_NE(l.rfind("MAIL", 0), 0u) << l;
    }
    EXPECT_TRUE(plain7.messages().empty());
}

TEST_F(SmtpTest, RefusalsAtEachStepEndWithQuit) {
    struct Case {
        const char* step;
        const char* reply;
        kc::ErrorKind kind;
        const char* text;
    };
    // The reply code decides the wording: a 4xx reply is a transient error and a 5xx reply a
    // permanent one, followed by the server's own text. A 454 to the login counts as an SMTP error
    // and not as an Auth error, since it does not say that the credentials are wrong.
    const Case cases[] = {
        {"ehlo", "554 5.7.1 go away", kc::ErrorKind::Smtp, "permanent error (554): 5.7.1 go away"},
        {"auth", "454 4.7.0 Temporary authentication failure", kc::ErrorKind::Smtp,
         "transient error (454): 4.7.0 Temporary authentication failure"},
        {"mail", "451 4.3.0 try again later", kc::ErrorKind::Smtp, "transient error (451): 4.3.0 try again later"},
        {"rcpt", "550 5.1.1 no such user", kc::ErrorKind::Smtp, "permanent error (550): 5.1.1 no such user"},
        {"data", "554 5.3.4 not now", kc::ErrorKind::Smtp, "permanent error (554): 5.3.4 not now"},
        {"dot", "552 5.3.4 message too big", kc::ErrorKind::Smtp, "permanent error (552): 5.3.4 message too big"},
        {"starttls", "454 4.7.0 TLS not available", kc::ErrorKind::Smtp, "transient error (454): 4.7.0 TLS not available"},
    };
    for (const auto& c : cases) {
        // A new server for each case, so transcript 0 is the connection under test and an empty
        // message list means that this send delivered nothing.
        hv::SmtpServer s{{.fail = {{c.step, c.reply}}}};
        auto r = send({s.host(), s.port(), kc::Security::StartTls}, "sender", "secret", message_to({kAnn}));
        ASSERT_FALSE(r.ok()) << c.step;
        EXPECT_EQ(r.error().kind, c.kind) << c.step;
        EXPECT_EQ(r.error().text, c.text) << c.step;
        const auto lines = client_lines(s.wait_transcript(0));
        ASSERT_FALSE(lines.empty()) << c.step;
        EXPECT_EQ(lines.back(), "QUIT") << c.step;
        EXPECT_TRUE(s.messages().empty()) << c.step;
    }
}

// The text has the same form as for other 5xx replies; it is the kind that tells a caller to ask
// for the password again. Compare the 454 above, which keeps the SMTP kind.
TEST_F(SmtpTest, RejectedLoginIsAnAuthError) {
    hv::SmtpServer s;
    auto r = send({s.host(), s.tls_port(), kc::Security::Tls}, "sender", "wrong", message_to({kAnn}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, kc::ErrorKind::Auth);
    EXPECT_EQ(r.error().text, "permanent error (535): 5.7.8 Authentication credentials invalid");
    EXPECT_EQ(client_lines(s.wait_transcript(0)).back(), "QUIT");
}

TEST_F(SmtpTest, StarttlsMissingSendsNoCredentials) {
    hv::SmtpServer s{{.starttls = false}};
    auto r = send({s.host(), s.port(), kc::Security::StartTls}, "sender", "secret", message_to({kAnn}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, kc::ErrorKind::Smtp);
    EXPECT_EQ(r.error().text, "internal client error: STARTTLS is not supported on this server");
    // Comparing the whole list rules out a login in the clear as well as a STARTTLS command sent
    // on the off chance: the client reads the offer in the EHLO reply and takes its leave.
    EXPECT_EQ(client_lines(s.wait_transcript(0)), (std::vector<std::string>{"EHLO client.test", "QUIT"}));
}

TEST_F(SmtpTest, StallsAreBounded) {
    // Every other limit is long, so only the one under test can end the wait early.
    const auto patient = [] {
        sm::SendOptions o;
        o.client = quick_client();
        // The 30 s set here and the 15 s allowed below belong together. The error text is the same
        // whichever of the two reply limits runs out, so the elapsed time is what shows that the
        // 300 ms limit ended the wait.
        o.client.timeouts.read = o.client.timeouts.write = o.client.timeouts.final_reply = 30s;
        o.client.timeouts.connect = o.client.timeouts.tls_handshake = 30s;
        return o;
    };
    struct Case {
        const char* stall;
        std::function<void(sm::ClientOptions&)> limits;
    };
    const Case cases[] = {
        {"ehlo", [](sm::ClientOptions& o) { o.timeouts.read = 300ms; }},
        // The final reply has its own limit, apart from the read limit of every other reply.
        {"dot", [](sm::ClientOptions& o) { o.timeouts.final_reply = 300ms; }},
    };
    for (const auto& c : cases) {
        hv::SmtpServer s{{.stall = {c.stall}}};
        sm::SendOptions o = patient();
        // Shortens just the limit under test, after the long ones have been set; in the opposite
        // order `patient()` would overwrite it.
        c.limits(o.client);
        const auto start = std::chrono::steady_clock::now();
        auto r = send({s.host(), s.port(), kc::Security::StartTls}, "sender", "secret", message_to({kAnn}), o);
        ASSERT_FALSE(r.ok()) << c.stall;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << c.stall;
        EXPECT_EQ(r.error().kind, kc::ErrorKind::Network) << c.stall;
        EXPECT_EQ(r.error().text, "network error: timed out waiting for the server") << c.stall;
        EXPECT_TRUE(s.messages().empty()) << c.stall;
    }
    hv::SmtpServer s;
    sm::SendOptions o = patient();
    o.client.timeouts.read = 300ms;
    const auto start = std::chrono::steady_clock::now();
    // The connection is made but no greeting comes, so this covers the wait before the client has
    // sent anything. The read limit applies to it.
    auto silent = send({s.host(), s.silent_port(), kc::Security::Plain}, "sender", "secret", message_to({kAnn}), o);
    ASSERT_FALSE(silent.ok());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_EQ(silent.error().text, "network error: timed out waiting for the server");
}

TEST_F(SmtpTest, ConnectionAndTlsFailures) {
    hv::SmtpServer s;
    // TLS to the plain port: the greeting is no TLS record.
    auto wrong_port = send({s.host(), s.port(), kc::Security::Tls}, "sender", "secret", message_to({kAnn}));
    ASSERT_FALSE(wrong_port.ok());
    EXPECT_EQ(wrong_port.error().kind, kc::ErrorKind::Network);
    // Just the prefix is compared; what follows it is the detail of the TLS failure, and it is
    // printed if the check fails.
    EXPECT_EQ(wrong_port.error().text.rfind("Connection error: ", 0), 0u) << wrong_port.error().text;

    // Only the compiled-in roots: the harness's CA is unknown.
    sm::SendOptions roots_only;
    roots_only.client = quick_client();
    roots_only.client.tls_config = nullptr;
    auto untrusted = send({s.host(), s.tls_port(), kc::Security::Tls}, "sender", "secret", message_to({kAnn}), roots_only);
    ASSERT_FALSE(untrusted.ok());
    EXPECT_EQ(untrusted.error().kind, kc::ErrorKind::Network);
    EXPECT_EQ(untrusted.error().text.rfind("Connection error: certificate verify failed", 0), 0u) << untrusted.error().text;

    // Nobody listens.
    auto refused = send({"127.0.0.1", 1, kc::Security::Tls}, "sender", "secret", message_to({kAnn}));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, kc::ErrorKind::Network);
    EXPECT_EQ(refused.error().text, "Connection error: Connection refused");

    // The space alone makes this no host name, and the error must say so instead of reporting a
    // failed lookup or connection.
    auto bad_name = send({"bad_host name", 465, kc::Security::Tls}, "sender", "secret", message_to({kAnn}));
    ASSERT_FALSE(bad_name.ok());
    EXPECT_EQ(bad_name.error().text, "Connection error: domain isn't a valid DNS name");
}

TEST_F(SmtpTest, ChecksBeforeAnyConnection) {
    hv::SmtpServer s;
    struct Case {
        const char* name;
        kc::Endpoint endpoint;
        kc::compose::OutgoingMessage message;
        kc::Address from;
        kc::CoreError error;
    };
    // Blank addresses in To and Bcc are passed over and not reported as invalid, so this message
    // ends up with no recipients at all.
    auto blank = message_to({{std::nullopt, "  "}});
    blank.bcc = {{std::nullopt, ""}};
    auto bad_cc = message_to({kAnn});
    bad_cc.cc = {{std::nullopt, "not an address"}};
    // One case has two faults on purpose: no recipients and the bad sender `x`. The error expected
    // for it fixes the order of the checks, recipients first. Invalid addresses are quoted as they
    // were given, with the spaces of ` me@ ` still in place.
    const Case cases[] = {
        {"plain to another host", {"mail.example.org", 25, kc::Security::Plain}, message_to({kAnn}), kAnn,
         kc::CoreError::tls("unencrypted connections are only allowed to localhost, not mail.example.org")},
        {"no recipients", {s.host(), s.port(), kc::Security::StartTls}, blank, kAnn,
         kc::CoreError::smtp("the message has no recipients")},
        {"bad cc", {s.host(), s.port(), kc::Security::StartTls}, bad_cc, kAnn,
         kc::CoreError::smtp("invalid recipient address \"not an address\": Missing domain or user")},
        {"recipients before the sender", {s.host(), s.port(), kc::Security::StartTls}, blank, {std::nullopt, "x"},
         kc::CoreError::smtp("the message has no recipients")},
        {"bad sender", {s.host(), s.port(), kc::Security::StartTls}, message_to({kAnn}), {std::nullopt, " me@ "},
         kc::CoreError::smtp("invalid sender address \" me@ \": Invalid email domain")},
    };
    for (const auto& c : cases) {
        auto r = send(c.endpoint, "sender", "secret", c.message, quick_send(), c.from);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
    // That no connection came cannot be waited for, so the server gets a moment in which a late
    // one would show up in its transcripts.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(s.transcripts().empty());
}

TEST_F(SmtpTest, AttachmentFilesAreReadOnTheBlockingPoolAndOnlyWhenPermitted) {
    hv::SmtpServer s;
    const std::string path = hv::harness_root() + "/picked-attachment.bin";
    const std::string content(300000, '\x07');
    { std::ofstream(path, std::ios::binary) << content; }
    asio::thread_pool pool(2);
    auto m = message_to({kAnn});
    // No inline content and a path instead, so the bytes have to be read from the file while the
    // message is built.
    m.attachments = {{"picked.bin", "application/octet-stream", std::nullopt, path}};

    sm::SendOptions picked = quick_send();
    picked.blocking = pool.get_executor();
    // Atomic because the callback writes it on a thread of the pool and the test reads it on its
    // own.
    std::atomic<bool> on_pool{false};
    // The callback is both the permission check and the probe: it notes which thread it runs on
    // and permits this one path. It refers to `path`, `pool` and `on_pool`, which must live until
    // the send is over.
    picked.build.read_file = kc::compose::permitted_file_reader([&](const std::string& p) {
        on_pool = pool.get_executor().running_in_this_thread();
        return p == path;
    });
    auto r = send({s.host(), s.tls_port(), kc::Security::Tls}, "sender", "secret", m, picked);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_TRUE(on_pool);
    ASSERT_TRUE(s.wait_messages(1));
    // 57 bytes become 57 / 3 x 4 = 76 base64 characters, a full line of a MIME body. A longer
    // piece would run across a line break and not be found.
    EXPECT_NE(s.messages()[0].data.find(kc::base64_encode(content.substr(0, 57))), std::string::npos);

    // Everything else, the pool included, is copied from the send that worked, so the refusal can
    // come only from the changed permission.
    sm::SendOptions not_picked = picked;
    not_picked.build.read_file = kc::compose::permitted_file_reader([](const std::string&) { return false; });
    auto refused = send({s.host(), s.tls_port(), kc::Security::Tls}, "sender", "secret", m, not_picked);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kc::CoreError::parse("cannot read attachment " + path + ": the file was not chosen as an attachment"));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(s.transcripts().size(), 1u);  // the refused build opened no connection
    pool.join();
}

TEST_F(SmtpTest, CredentialsNeverReachTheLog) {
    // Has to exist before the first send, or the lines of that send would be missing from the
    // check.
    kc::log::Capture capture;
    // LOGIN is forced here, while the second server keeps its default mechanisms. The two put the
    // secret on the wire in different encodings, and the loop below looks for each of them.
    hv::SmtpServer s{{.users = {{"sender", "pa55-word"}}, .auth_mechanisms = "LOGIN"}};
    ASSERT_TRUE(send({s.host(), s.tls_port(), kc::Security::Tls}, "sender", "pa55-word", message_to({kAnn})).ok());
    hv::SmtpServer p{{.users = {{"sender", "pa55-word"}}}};
    ASSERT_TRUE(send({p.host(), p.tls_port(), kc::Security::Tls}, "sender", "pa55-word", message_to({kAnn})).ok());
    const auto lines = capture.lines();
    bool saw_mail = false;
    for (const auto& l : lines) {
        // Guards the checks for absence: with an empty capture they would all pass. The MAIL
        // command must be in the log, which shows that the client's commands are recorded.
        saw_mail = saw_mail || l.find("smtp > MAIL FROM:<sender@example.org>") != std::string::npos;
        EXPECT_EQ(l.find("> AUTH"), std::string::npos) << l;
        EXPECT_EQ(l.find("pa55-word"), std::string::npos) << l;
        EXPECT_EQ(l.find(kc::base64_encode("pa55-word")), std::string::npos) << l;
        // The combined form used by PLAIN, again with an explicit length because of the NUL bytes:
        // 1 + 6 + 1 + 9 = 17.
        EXPECT_EQ(l.find(kc::base64_encode(std::string("\0sender\0pa55-word", 17))), std::string::npos) << l;
        // LOGIN sends the user name alone in base64, so that form is looked for. The bare name
        // cannot be, as it is part of the sender's address in the MAIL line.
        EXPECT_EQ(l.find(kc::base64_encode("sender")), std::string::npos) << l;
        EXPECT_EQ(l.find("smtp < 334"), std::string::npos) << l;  // a bare "334" may be in the time stamp
    }
    EXPECT_TRUE(saw_mail);
}

TEST_F(SmtpTest, SizeQuery) {
    struct Case {
        const char* name;
        hv::SmtpOptions options;
        kc::Security security;
        std::optional<std::uint64_t> size;
        bool auth;
    };
    // `auth` says whether the query had to log in. If the size is offered before the login, the
    // query stops there and sends no credentials; if not, it logs in and looks again. A server
    // that names no size even then gives a success with an empty value, not an error.
    const Case cases[] = {
        {"size before auth", {.size_limit = 12345}, kc::Security::StartTls, 12345, false},
        {"size only after auth", {.size_limit = 777, .size = "after-auth"}, kc::Security::StartTls, 777, true},
        {"no size at all", {.size = "off"}, kc::Security::Tls, std::nullopt, true},
        {"implicit tls", {.size_limit = 99}, kc::Security::Tls, 99, false},
    };
    for (const auto& c : cases) {
        hv::SmtpServer s{c.options};
        const std::uint16_t port = c.security == kc::Security::Tls ? s.tls_port() : s.port();
        auto r = size({s.host(), port, c.security}, "sender", "secret");
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().display();
        EXPECT_EQ(*r, c.size) << c.name;
        const std::string t = s.wait_transcript(0);
        EXPECT_EQ(has_line(t, "C: AUTH"), c.auth) << c.name << "\n" << t;
        EXPECT_EQ(client_lines(t).back(), "QUIT") << c.name;
    }

    hv::SmtpServer no_tls{{.starttls = false}};
    auto missing = size({no_tls.host(), no_tls.port(), kc::Security::StartTls}, "sender", "secret");
    ASSERT_FALSE(missing.ok());
    // The same missing offer that `send()` reports as an SMTP error is a TLS error here, with a
    // text of its own that names the host.
    EXPECT_EQ(missing.error(), kc::CoreError::tls("127.0.0.1 does not offer STARTTLS"));
    EXPECT_EQ(client_lines(no_tls.wait_transcript(0)), (std::vector<std::string>{"EHLO client.test", "QUIT"}));

    // The size has to be withheld for this test: a server that announced it before the login would
    // answer the query without the password being tried.
    hv::SmtpServer wrong{{.users = {{"sender", "other"}}, .size = "off"}};
    auto rejected = size({wrong.host(), wrong.tls_port(), kc::Security::Tls}, "sender", "secret");
    ASSERT_FALSE(rejected.ok());
    EXPECT_EQ(rejected.error().kind, kc::ErrorKind::Auth);

    // The reads alone would wait 30 s: only the query's own limit ends it.
    sm::ClientOptions patient = quick_client();
    patient.timeouts.read = 30s;
    const auto start = std::chrono::steady_clock::now();
    auto silent = size({no_tls.host(), no_tls.silent_port(), kc::Security::Plain}, "sender", "secret", 300ms, patient);
    ASSERT_FALSE(silent.ok());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    // The text differs from that of a read that timed out, so it also shows which limit ended the
    // query. The port is formatted in because it is asked of the server at run time.
    EXPECT_EQ(silent.error(), kc::CoreError::network(fmt::format("127.0.0.1:{} did not answer in time", no_tls.silent_port())));
}

}  // namespace
}  // namespace smtp_test
