// g++ 12 warns inside asio when an unopened socket is moved (a false positive of its inliner).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "imap/conn/connection.hpp"
#include "imap/conn/execution.hpp"
#include "imap/conn/login.hpp"

namespace kc = kavrin_core;
using namespace kavrin_core::imap;

namespace {
// io must come before conn: members are destroyed in reverse order, and the socket inside conn
// uses io. The socket is not opened, so the tests cover the connection's state only.
struct Fixture : ::testing::Test {
    asio::io_context io;
    ImapConnection conn = buffered_stream(ImapStream(kc::net::TcpStream(io)), "imap.example.org");
};
}  // namespace

using ImapConnectionTest = Fixture;

TEST_F(ImapConnectionTest, NewConnectionStartsClean) {
    EXPECT_EQ(conn.host, "imap.example.org");
    EXPECT_TRUE(conn.read_buf.empty());
    EXPECT_EQ(conn.read_buf.capacity(), 16384u);
    EXPECT_EQ(conn.min_frame_len(), 0u);
    EXPECT_TRUE(conn.capabilities.empty());
    EXPECT_FALSE(conn.literal_plus);
    EXPECT_EQ(conn.tag_counter, 0u);
    EXPECT_EQ(conn.in_flight, 0u);
    EXPECT_FALSE(conn.broken);
    EXPECT_FALSE(conn.bye_text);
    EXPECT_FALSE(conn.stream.is_tls());
}

// begin_command marks a command as in flight. If the next call still finds it so, it fails and the
// connection stays broken: the first refusal gives the reason, the next one quotes it in the
// closed message.
TEST_F(ImapConnectionTest, TagsCountUpAndAnAbandonedCommandBreaksTheConnection) {
    auto t1 = begin_command(conn);
    ASSERT_TRUE(t1.ok());
    EXPECT_EQ(*t1, "J1");
    conn.in_flight = 0;  // its reply arrived
    EXPECT_EQ(*begin_command(conn), "J2");

    // J2 never got its reply.
    auto refused = begin_command(conn);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, kc::ErrorKind::Network);
    EXPECT_EQ(refused.error().text, "a previous command was interrupted");
    auto later = begin_command(conn);
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error().text,
              "connection to imap.example.org is closed (a previous command was interrupted); reconnect");
    // Refused calls take no tag, so the counter stays at 2.
    EXPECT_EQ(conn.tag_counter, 2u);
}

TEST_F(ImapConnectionTest, TagCounterWrapsAround) {
    // The counter goes up before the tag is made, so 0xFFFFFFFF wraps to 0, which is well defined
    // for unsigned values.
    conn.tag_counter = 0xFFFFFFFFu;
    EXPECT_EQ(*begin_command(conn), "J0");
}

TEST_F(ImapConnectionTest, FirstFailureIsKept) {
    // The second call must not hide the first cause, so it changes nothing.
    conn.mark_broken("read from x failed");
    conn.mark_broken("x closed the connection");
    EXPECT_EQ(*conn.broken, "read from x failed");
}

// AUTH mechanisms get the prefix AUTH=, and duplicates stay. literal_plus follows the newest list,
// so an empty one clears it.
TEST_F(ImapConnectionTest, CapabilitiesAreUpperCasedAndDecideLiteralPlus) {
    const std::vector<Capability> caps = {
        {Capability::Kind::Imap4rev1, "IMAP4rev1"}, {Capability::Kind::Atom, "literal+"},
        {Capability::Kind::Auth, "plain"},          {Capability::Kind::Atom, "starttls"},
        {Capability::Kind::Atom, "starttls"},
    };
    set_capabilities(conn, capabilities_from_response(caps));
    EXPECT_EQ(conn.capabilities,
              (std::vector<std::string>{"IMAP4REV1", "LITERAL+", "AUTH=PLAIN", "STARTTLS", "STARTTLS"}));
    EXPECT_TRUE(conn.literal_plus);
    EXPECT_TRUE(conn.has_capability("StartTLS"));
    EXPECT_FALSE(conn.has_capability("IDLE"));
    set_capabilities(conn, {});
    EXPECT_FALSE(conn.literal_plus);
}

// In this table the second word survives only when it is plain upper-case letters, as INBOX, FETCH
// and PLAIN are; a quoted, lower-case, braced or control-byte word is cut, and so is a trailing
// space.
TEST(CommandEcho, NeverShowsArgumentsOrCredentials) {
    struct Case {
        const char* log_text;
        const char* echo;
    };
    const Case cases[] = {
        {"NOOP", "NOOP"},
        {"EXAMINE INBOX", "EXAMINE INBOX"},
        {"UID FETCH", "UID FETCH"},
        {"SELECT ", "SELECT"},
        {"LOGIN ", "LOGIN"},
        {"LOGIN alice s3cret", "LOGIN"},
        {"login \"alice\" \"pw\"", "login"},
        {"AUTHENTICATE PLAIN", "AUTHENTICATE PLAIN"},
        {"SELECT \"Private\"", "SELECT"},
        {"APPEND {12}", "APPEND"},
        {"X \x01\x02", "X"},
    };
    for (const auto& c : cases) EXPECT_EQ(echo_text(c.log_text), c.echo) << c.log_text;
}

// With both fields empty, the two NUL bytes remain, which encode to AAA=.
TEST(PlainCredential, IsBase64OfNulUserNulPassword) {
    EXPECT_EQ(plain_credential("tim", "tanstaaftanstaaf"), "AHPhaCR3TV3pqTMnNmOrzfY9OVBn");
    EXPECT_EQ(plain_credential("", ""), "AAA=");
}
