// The SMTP client's pure pieces: mailbox check, EHLO reading and the SIZE search, AUTH steps, the
// error conversion, dot-stuffing and the envelope of a message.
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "compose/records.hpp"
#include "smtp/auth.hpp"
#include "smtp/data.hpp"
#include "smtp/ehlo.hpp"
#include "smtp/error.hpp"
#include "smtp/mailbox.hpp"
#include "smtp/send.hpp"

namespace {

using namespace kavrin_core;
using namespace kavrin_core::smtp;

TEST(SmtpMailbox, Check) {
    struct Case {
        const char* address;
        const char* error;  // nullptr: accepted
    };
    // The last row, with a null address, ends the table; an empty address is an ordinary case. A
    // quoted user may hold a blank but not a line break, and outside quotes a dot may not come
    // last or twice in a row. A user or domain in UTF-8 is accepted. One domain is written as two
    // literals because the c after \xbc would be read as part of the escape.
    const Case cases[] = {
        {"ann@example.org", nullptr},
        {"ann.b+tag@mail.example.org", nullptr},
        {"\"ann b\"@example.org", nullptr},
        {"ann@localhost", nullptr},
        {"ann@[127.0.0.1]", nullptr},
        {"ann@[IPv6:::1]", nullptr},
        {"\xd8\xb3\xd8\xa7\xd8\xb1\xd8\xa9@example.org", nullptr},
        {"ann@b\xc3\xbc" "cher.example", nullptr},
        {"ann@xn--bcher-kva.example", nullptr},
        {"a@b@example.org", "Invalid email user"},  // split at the last "@"
        {"ann", "Missing domain or user"},
        {"", "Missing domain or user"},
        {"@example.org", "Invalid email user"},
        {"ann.@example.org", "Invalid email user"},
        {"a..b@example.org", "Invalid email user"},
        {"ann b@example.org", "Invalid email user"},
        {"ann\r\n@example.org", "Invalid email user"},
        {"\"a\r\nb\"@example.org", "Invalid email user"},
        {nullptr, nullptr},
    };
    for (const Case* c = cases; c->address; ++c) {
        auto m = parse_mailbox(c->address);
        if (!c->error) {
            // The message is asked for only when the check failed, since an accepted mailbox holds
            // no error.
            EXPECT_TRUE(m.ok()) << c->address << ": " << (m.ok() ? "" : m.error().text);
        } else {
            ASSERT_FALSE(m.ok()) << c->address;
            EXPECT_EQ(m.error().text, c->error) << c->address;
        }
    }
    // The user part may have 64 characters and no more; the domain is valid in both lines.
    EXPECT_EQ(parse_mailbox(std::string(64, 'a') + "@x.org").ok(), true);
    EXPECT_EQ(parse_mailbox(std::string(65, 'a') + "@x.org").error().text, "Invalid email user");
    // With an "@" present an empty domain is a bad domain, not a missing one. The address literals
    // fail for having three numbers and for 300, which does not fit in a byte. The row with CR LF
    // matters because SMTP commands end at a line break, so such a domain would put a second
    // command on the wire.
    for (const char* domain : {"", "ex ample.org", "-x.org", "x..org", "[1.2.3]", "[300.1.1.1]", "x.org\r\nRCPT TO:<e>",
                               "exa_mple.org"}) {
        auto m = parse_mailbox(std::string("ann@") + domain);
        ASSERT_FALSE(m.ok()) << domain;
        EXPECT_EQ(m.error().text, "Invalid email domain") << domain;
    }
    // Being valid and being ASCII are separate questions: the second address is accepted by the
    // parser but reports false here.
    EXPECT_TRUE(parse_mailbox("ann@example.org")->is_ascii());
    EXPECT_FALSE(parse_mailbox("\xd8\xb3@example.org")->is_ascii());
}

TEST(SmtpEhlo, Extensions) {
    // Keywords and mechanism names come in mixed case on purpose and must all be recognised, and
    // the unknown CRAM-MD5 between the other two must not stop the reading.
    const Reply r{250, {"mx.example greets you", "PIPELINING", "size 1000", "8bitmime", "SMTPUTF8", "STARTTLS",
                        "AUTH LOGIN CRAM-MD5 plain"}};
    auto e = parse_ehlo(r);
    ASSERT_TRUE(e.ok());
    // The name is just the first word of the greeting line. A greeting with nothing but blanks
    // therefore has no name, and the reply is refused as a whole, as the last two checks show.
    EXPECT_EQ(e->server_name, "mx.example");
    EXPECT_TRUE(e->starttls && e->eight_bit_mime && e->smtputf8 && e->auth_login && e->auth_plain);
    // Here "=" stands in place of the blank after AUTH, a form that some old servers send.
    auto old = parse_ehlo({250, {"mx", "AUTH=LOGIN"}});
    EXPECT_TRUE(old->auth_login);
    EXPECT_FALSE(old->auth_plain);
    // The server lists LOGIN first, so PLAIN is chosen by the client's own preference and not by
    // the server's order. LOGIN is used when it is the only one, and with neither there is no
    // mechanism to use.
    EXPECT_EQ(choose_mechanism(*e), Mechanism::Plain);
    EXPECT_EQ(choose_mechanism(*old), Mechanism::Login);
    EXPECT_EQ(choose_mechanism(Extensions{}), std::nullopt);
    EXPECT_EQ(parse_ehlo({250, {"   "}}).error().description(), "response error: Could not read server name");
    EXPECT_EQ(parse_ehlo({250, {""}}).error().description(), "response error: Could not read server name");
}

TEST(SmtpEhlo, SizeSearch) {
    struct Case {
        std::vector<std::string> lines;
        std::optional<std::uint64_t> size;
    };
    // A zero or unreadable size is passed over and the search goes on, so "SIZE 0" followed by
    // "SIZE 7" gives 7. One plus sign is allowed, two are not, and words after the number are
    // ignored, but the number itself must be digits to its end. 18446744073709551615 is the
    // largest 64-bit value; one more is treated as no size instead of wrapping.
    const Case cases[] = {
        {{"mx", "SIZE 35882577"}, 35882577},
        {{"mx", "size 10"}, 10},
        {{"mx", "SIZE +42 extra"}, 42},
        {{"mx", "SIZE"}, std::nullopt},
        {{"mx", "SIZE 0"}, std::nullopt},
        {{"mx", "SIZE 0", "SIZE 7"}, 7},
        {{"mx", "SIZE -5"}, std::nullopt},
        {{"mx", "SIZE +"}, std::nullopt},
        {{"mx", "SIZE 1e6"}, std::nullopt},
        {{"mx", "SIZE 12k"}, std::nullopt},
        {{"mx", "SIZE 18446744073709551615"}, UINT64_MAX},
        {{"mx", "SIZE 18446744073709551616"}, std::nullopt},
        {{"mx", "SIZE ++1"}, std::nullopt},
        {{"SIZE 100", "8BITMIME"}, std::nullopt},  // the greeting line does not count
        {{"mx", "SIZE\xe2\x80\x83" "77"}, 77},     // any Unicode white space separates
        {{"mx", "SIZES 5"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(size_from_ehlo({250, c.lines}), c.size) << c.lines.back();
}

TEST(SmtpAuth, PlainInitialResponse) {
    // The length is needed because the text starts with a zero byte, where a plain literal would
    // stop. It counts 1 for the zero, 9 for the address, 1 for the zero and 2 for the password, 13
    // in all.
    EXPECT_EQ(plain_initial_response("ann@x.org", "pw"), base64_encode(std::string("\0ann@x.org\0pw", 13)));
    AuthExchange plain(Mechanism::Plain, "u", "p");
    EXPECT_EQ(plain.first_line(), "AUTH PLAIN " + base64_encode(std::string("\0u\0p", 4)));
    // The result has two layers: the outer one tells success from error, the inner one holds the
    // next line to send. Success without a line means the exchange is finished.
    EXPECT_EQ(*plain.on_reply({235, {"ok"}}), std::nullopt);
}

TEST(SmtpAuth, Exchanges) {
    struct Case {
        const char* name;
        Mechanism mechanism;
        std::vector<Reply> replies;
        std::vector<std::string> answers;  // continuation lines sent
        std::optional<std::string> error;
    };
    const std::string user = base64_encode("u"), pass = base64_encode("p");
    // The first two challenges end in a zero byte, counted in the lengths 10 and 9, and must still
    // be recognised. Other wordings and letter case work too, but a challenge about something else
    // is an error. LOGIN cannot succeed before it was asked for anything, and PLAIN, which sends
    // everything in its first line, may not be asked at all.
    const Case cases[] = {
        {"login, the harness's words", Mechanism::Login,
         {{334, {base64_encode(std::string("User Name\0", 10))}}, {334, {base64_encode(std::string("Password\0", 9))}}, {235, {"ok"}}},
         {user, pass}, std::nullopt},
        {"login, other words and case", Mechanism::Login,
         {{334, {base64_encode("USERNAME:")}}, {334, {base64_encode("pass phrase")}}, {235, {}}}, {user, pass}, std::nullopt},
        {"login, unknown challenge", Mechanism::Login, {{334, {base64_encode("Realm:")}}}, {},
         "internal client error: Unrecognized challenge"},
        {"login, challenge not base64", Mechanism::Login, {{334, {"not base64!"}}}, {},
         "response error: Could not read auth challenge"},
        {"login without a challenge", Mechanism::Login, {{235, {"ok"}}}, {},
         "internal client error: This mechanism does expect a challenge"},
        {"plain given a challenge", Mechanism::Plain, {{334, {""}}}, {},
         "internal client error: This mechanism does not expect a challenge"},
        {"no continuation", Mechanism::Login, {{354, {"go"}}}, {}, "response error: Expecting a challenge"},
        {"rejected", Mechanism::Plain, {{535, {"5.7.8 Authentication credentials invalid"}}}, {},
         "permanent error (535): 5.7.8 Authentication credentials invalid"},
        {"temporary", Mechanism::Login, {{454, {"4.7.0 try later"}}}, {}, "transient error (454): 4.7.0 try later"},
    };
    for (const auto& c : cases) {
        AuthExchange a(c.mechanism, "u", "p");
        std::vector<std::string> sent;
        std::optional<std::string> error;
        // Each reply has three possible outcomes: an error, which ends the exchange, no further
        // line, which means it is done, or a line to send before the next reply.
        for (const auto& r : c.replies) {
            auto next = a.on_reply(r);
            if (!next) {
                error = next.error().description();
                break;
            }
            if (!*next) break;
            sent.push_back(**next);
        }
        // The lines sent are compared in the failing cases too, so a user name or password given
        // in answer to a refused challenge would be noticed.
        EXPECT_EQ(sent, c.answers) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    // A server that repeats the same challenge must not keep the client busy for ever. The loop
    // allows 20 rounds and the error has to come within them; the exact limit is not pinned.
    // Without an error the optional stays empty and the comparison fails.
    AuthExchange endless(Mechanism::Login, "u", "p");
    std::optional<std::string> error;
    for (int i = 0; i < 20 && !error; ++i) {
        auto next = endless.on_reply({334, {base64_encode("Username")}});
        if (!next) error = next.error().description();
    }
    EXPECT_EQ(error, "response error: Unexpected number of challenges");
}

TEST(SmtpErrorText, EveryKind) {
    struct Case {
        ClientError error;
        ErrorKind kind;
        const char* text;
    };
    // Among the permanent errors here, 535 becomes an Auth error and 550 stays Smtp. The last two
    // rows set the time-out flag, which changes the kind but leaves the text alone, so even a 535
    // is then reported as Network. A shut down transport has a fixed text without a message.
    const Case cases[] = {
        {{ClientErrorKind::Transient, 454, "4.7.0 TLS not available"}, ErrorKind::Smtp,
         "transient error (454): 4.7.0 TLS not available"},
        {{ClientErrorKind::Permanent, 535, "5.7.8 no"}, ErrorKind::Auth, "permanent error (535): 5.7.8 no"},
        {{ClientErrorKind::Permanent, 550, "5.1.1 unknown user"}, ErrorKind::Smtp, "permanent error (550): 5.1.1 unknown user"},
        {{ClientErrorKind::Response, std::nullopt, "SMTP response too large"}, ErrorKind::Smtp,
         "response error: SMTP response too large"},
        {{ClientErrorKind::Client, std::nullopt, "STARTTLS is not supported on this server"}, ErrorKind::Smtp,
         "internal client error: STARTTLS is not supported on this server"},
        {{ClientErrorKind::Connection, std::nullopt, "Connection refused"}, ErrorKind::Network,
         "Connection error: Connection refused"},
        {{ClientErrorKind::Network, std::nullopt, "Broken pipe"}, ErrorKind::Network, "network error: Broken pipe"},
        {{ClientErrorKind::Tls, std::nullopt, "no roots"}, ErrorKind::Tls, "tls error: no roots"},
        {{ClientErrorKind::TransportShutdown, std::nullopt, ""}, ErrorKind::Network, "transport has been shut down"},
        // A time-out along the chain makes any kind Network.
        {{ClientErrorKind::Response, std::nullopt, "timed out", true}, ErrorKind::Network, "response error: timed out"},
        {{ClientErrorKind::Permanent, 535, "x", true}, ErrorKind::Network, "permanent error (535): x"},
    };
    for (const auto& c : cases) {
        const CoreError e = smtp_error_text(c.error);
        EXPECT_EQ(e.kind, c.kind) << c.text;
        EXPECT_EQ(e.text, c.text);
    }
    // rfind with position 0 finds the text only at the very start, so this checks the beginning of
    // the message and leaves the rest open.
    EXPECT_EQ(smtp_error_text({ClientErrorKind::Transient, 421, "x"}).text.rfind("transient error (4", 0), 0u);
}

TEST(SmtpData, DotStuffingAndEnding) {
    // A dot is doubled only at the start of a line, the first line included. This keeps a line
    // holding a single dot from ending the message early. The ending adds CR LF when the text
    // lacks it, so "no end" gets one before the final dot, while text that already ends in CR LF
    // gets no second one. An empty message becomes an empty line and the dot.
    const std::pair<std::string, std::string> cases[] = {
        {"a\r\n.b\r\n..c\r\n", "a\r\n..b\r\n...c\r\n.\r\n"},
        {".first\r\nx", "..first\r\nx\r\n.\r\n"},
        {"no end", "no end\r\n.\r\n"},
        {"\r\n.\r\n", "\r\n..\r\n.\r\n"},
        {"", "\r\n.\r\n"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(dot_stuffed(in), out) << in;
    // The same across chunk ends.
    std::string big;
    for (int i = 0; i < 3000; ++i) big += ".line " + std::to_string(i) + "\r\n";
    // The shortest line has 9 bytes with its line end, more than the 7 asked for at a time. Chunks
    // therefore end inside lines, between CR and LF and next to dots, and the writer has to
    // remember across calls whether it is at the start of a line.
    DataWriter w(big);
    std::string all, chunk;
    while (w.next(chunk, 7)) all += chunk;
    EXPECT_EQ(all, dot_stuffed(big));
    // The comparison above shows only that both ways agree. This looks at the first line itself:
    // two dots, then the text, up to the CR as the ninth byte.
    EXPECT_EQ(all.substr(0, 9), "..line 0\r");
}

TEST(SmtpEnvelope, RecipientsInOrderWithoutRepeats) {
    compose::OutgoingMessage m;
    // The first address has blanks around it, which are removed, and the second is blank and is
    // left out without an error.
    m.to = {{"A", " Ann@Example.org "}, {std::nullopt, "  "}};
    m.cc = {{std::nullopt, "bob@example.org"}};
    // The first Bcc address repeats the one in To apart from letter case and is dropped. The
    // spelling met first is kept, in the order To, Cc, Bcc.
    m.bcc = {{std::nullopt, "ann@example.ORG"}, {std::nullopt, "carl@example.org"}};
    auto r = envelope_recipients(m);
    ASSERT_TRUE(r.ok());
    std::vector<std::string> texts;
    for (const auto& mb : *r) texts.push_back(mb.text());
    EXPECT_EQ(texts, (std::vector<std::string>{"Ann@Example.org", "bob@example.org", "carl@example.org"}));

    compose::OutgoingMessage blank;
    // Blank entries do not count, so this message has addresses in two fields and still no
    // recipient.
    blank.to = {{std::nullopt, " "}};
    blank.bcc = {{std::nullopt, ""}};
    EXPECT_EQ(envelope_recipients(blank).error(), CoreError::smtp("the message has no recipients"));

    compose::OutgoingMessage bad;
    // One valid recipient does not save the message: a single broken address refuses the whole
    // envelope. The error shows the address without its blanks, followed by the reason from
    // parse_mailbox, here the missing "@".
    bad.to = {{std::nullopt, "ok@example.org"}};
    bad.cc = {{std::nullopt, " broken "}};
    EXPECT_EQ(envelope_recipients(bad).error(),
              CoreError::smtp("invalid recipient address \"broken\": Missing domain or user"));
    // make_envelope checks for an empty list itself, with a message of its own, so callers that do
    // not go through envelope_recipients are refused as well.
    EXPECT_EQ(make_envelope(*parse_mailbox("a@b.org"), {}).error().text, "missing destination address");
}

}  // namespace
