/*
 * Checks how an IMAP command is built, vetted and turned into bytes for the wire. Commands start
 * from a text, grow through the push functions, and carry a log text beside their parts that
 * pushed arguments do not enter. check_command and encode_command work on the finished command, so
 * a NUL or line break taken in while building shows up as an error only there.
 */
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "imap/conn/command.hpp"

namespace kavrin_core::imap {
namespace {

using Kind = CommandPart::Kind;

// A short printable ASCII value is quoted and joins the text before it. From 1000 bytes on, or
// with a control or non-ASCII byte, it becomes a literal part of its own.
TEST(ImapCommand, AstringQuotedOrLiteral) {
    struct Case {
        std::string value;
        std::vector<CommandPart> parts;  // after "LOGIN "
    };
    const std::string p999(999, 'p');
    const std::string p1000(1000, 'p');
    const Case cases[] = {
        {"", {{Kind::Text, "LOGIN \"\""}}},
        {"a\"\\b", {{Kind::Text, "LOGIN \"a\\\"\\\\b\""}}},
        {p999, {{Kind::Text, "LOGIN \"" + p999 + "\""}}},
        {p1000, {{Kind::Text, "LOGIN "}, {Kind::Literal, p1000}}},
        {"tab\there", {{Kind::Text, "LOGIN "}, {Kind::Literal, "tab\there"}}},
        {"del\x7f", {{Kind::Text, "LOGIN "}, {Kind::Literal, "del\x7f"}}},
        {"p\xc3\xa4ss", {{Kind::Text, "LOGIN "}, {Kind::Literal, "p\xc3\xa4ss"}}},
        {"cr\r\nlf", {{Kind::Text, "LOGIN "}, {Kind::Literal, "cr\r\nlf"}}},
    };
    for (const auto& c : cases) {
        ImapCommand cmd = command_from_str("LOGIN ");
        push_astring(cmd, c.value);
        EXPECT_EQ(cmd.parts, c.parts);
        EXPECT_EQ(cmd.log_text, "LOGIN ");
    }
    // Four bytes of value, two escapes and two quotes make 8.
    EXPECT_EQ(std::string(R"("a\"\\b")").size(), 8u);
}

TEST(ImapCommand, PartsAndLogText) {
    ImapCommand cmd = command_from_str("LOGIN ");
    // The calls run inside out and each changes cmd itself: the quoted user and the space join
    // part 0, and the 1200 bytes become part 1.
    push_astring(push_text(push_astring(cmd, "user@example.org"), " "), std::string(1200, 'x'));
    push_text(cmd, " A");
    push_text(cmd, "B");
    ASSERT_EQ(cmd.parts.size(), 3u);
    EXPECT_EQ(cmd.parts[0].bytes, "LOGIN \"user@example.org\" ");
    EXPECT_EQ(cmd.parts[2], (CommandPart{Kind::Text, " AB"}));
    EXPECT_EQ(cmd.log_text, "LOGIN ");

    // Each expected log text ends before the second space, so " x y", whose first space leads,
    // keeps " x".
    const std::pair<std::string, std::string> logs[] = {
        {"NOOP", "NOOP"}, {"EXAMINE INBOX", "EXAMINE INBOX"}, {"SELECT ", "SELECT "},
        {"UID FETCH 1:4 (UID FLAGS)", "UID FETCH"}, {"UID MOVE 7 ", "UID MOVE"}, {" x y", " x"},
    };
    for (const auto& [t, want] : logs) {
        EXPECT_EQ(command_from_string(t).log_text, want);
        EXPECT_EQ(command_from_words(t).log_text, want);
    }

    // Mailbox names go out in modified UTF-7: U+00FC becomes &APw- and a plain & becomes &-.
    ImapCommand sel = push_mailbox(command_from_str("SELECT "), "Entw\u00fcrfe & Co");
    EXPECT_EQ(sel.parts[0].bytes, "SELECT \"Entw&APw-rfe &- Co\"");
}

TEST(ImapCommand, WireSegments) {
    ImapCommand cmd = command_from_str("APPEND ");
    push_mailbox(cmd, "INBOX");
    push_text(cmd, " ");
    push_astring(cmd, "line\r\n");
    push_text(cmd, " ");
    push_astring(cmd, "\x01");
    // cmd must outlive the segments, whose literals point into its parts. With {6+} the 6 bytes
    // follow at once and the last field is false; with {6} it is true, as the client has to wait
    // for the server's go-ahead.
    auto plus = encode_command(cmd, "J4", true);
    ASSERT_TRUE(plus.ok());
    EXPECT_EQ(*plus, (std::vector<WireSegment>{{"J4 APPEND \"INBOX\" {6+}\r\n", "line\r\n", false},
                                               {" {1+}\r\n", "\x01", false},
                                               {"\r\n", "", false}}));
    auto sync = encode_command(cmd, "J4", false);
    ASSERT_TRUE(sync.ok());
    EXPECT_EQ(*sync, (std::vector<WireSegment>{{"J4 APPEND \"INBOX\" {6}\r\n", "line\r\n", true},
                                               {" {1}\r\n", "\x01", true},
                                               {"\r\n", "", false}}));
    auto simple = encode_command(command_from_str("NOOP"), "J1", false);
    EXPECT_EQ(*simple, (std::vector<WireSegment>{{"J1 NOOP\r\n", "", false}}));
    // The literals are the command's own bytes, not copies.
    EXPECT_EQ((*plus)[0].literal.data(), cmd.parts[1].bytes.data());
}

// The push calls only record the reason; checking and encoding report it. The message shows the
// NUL as a space.
TEST(ImapCommand, NulInAnArgumentRefusesTheCommand) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        ImapCommand cmd;
        const char* text;
    };
    // The s suffix keeps the bytes from a NUL on; a plain C string would end there.
    const Case cases[] = {
        {"folder", push_mailbox(command_from_str("SELECT "), "nu\0l"s),
         "folder \"nu l\" has a NUL character in its name, which IMAP cannot send"},
        {"string", push_astring(command_from_str("SEARCH TEXT "), "a\0b"s),
         "an argument has a NUL character, which IMAP cannot send"},
        // the first reason stays
        {"both", push_astring(push_mailbox(command_from_str("RENAME "), "x\0"s), "y\0"s),
         "folder \"x \" has a NUL character in its name, which IMAP cannot send"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_command(c.cmd).error(), CoreError::protocol(c.text)) << c.name;
        EXPECT_FALSE(encode_command(c.cmd, "J1", true).ok()) << c.name;
        EXPECT_FALSE(encode_command(c.cmd, "J1", false).ok()) << c.name;
    }
    // Control bytes other than NUL still go as a literal.
    EXPECT_TRUE(check_command(push_astring(command_from_str("X "), "\x01\x7f")).ok());
}

TEST(ImapCommand, TextWithLineBreakOrNulIsRefused) {
    // Text is sent as it stands, so the first entry would reach the server as two commands. The
    // length 3 keeps the NUL in the third.
    const std::string bad[] = {"SELECT a\r\nJ2 DELETE INBOX", "NOOP\n", std::string("X \0", 3), "CR\r"};
    for (const auto& t : bad) {
        ImapCommand cmd = command_from_string(t);
        EXPECT_EQ(check_command(cmd).error().kind, ErrorKind::Protocol);
        EXPECT_FALSE(encode_command(cmd, "J1", true).ok());
    }
    ImapCommand pushed = command_from_str("SEARCH ");
    push_text(pushed, "TEXT x\r\n");
    EXPECT_FALSE(check_command(pushed).ok());
    EXPECT_FALSE(check_command(ImapCommand{}).ok());
}

}  // namespace
}  // namespace kavrin_core::imap
