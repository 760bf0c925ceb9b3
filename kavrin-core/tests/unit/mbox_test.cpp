// The mbox writer and reader: quoting, separators, the closing rule, whole files, and the streaming
// splitter against the whole-file reader over every way of cutting a file into pieces.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mbox/mbox.hpp"
#include "mbox/splitter.hpp"

using namespace kavrin_core::mbox;
using Messages = std::vector<std::string>;

namespace {

std::string written(std::string_view raw, std::optional<std::string_view> date = std::nullopt) {
    std::string out;
    append_mbox_message(out, date, raw);
    return out;
}

// The splitter fed in pieces of `piece` bytes (the last one shorter).
Messages split_in_pieces(std::string_view name, std::string_view data, std::size_t piece) {
    MailFileSplitter s{name, data.size()};
    Messages out;
    for (std::size_t at = 0; at < data.size(); at += piece) {
        std::string_view in = data.substr(at, piece);
        while (auto m = s.next(in)) out.push_back(std::move(*m));
        EXPECT_TRUE(in.empty());
    }
    if (auto m = s.finish()) out.push_back(std::move(*m));
    return out;
}

// A message as read (lines ending in CR LF) after it was written and read again: a CR that ended a
// line before its CR LF is written as the line end itself, so it does not come back.
std::string read_back_form(std::string_view m) {
    std::string out;
    while (!m.empty()) {
        const std::size_t lf = m.find('\n');
        std::string_view line = m.substr(0, lf);
        m.remove_prefix(lf == std::string_view::npos ? m.size() : lf + 1);
        for (int i = 0; i < 2 && !line.empty() && line.back() == '\r'; ++i) line.remove_suffix(1);
        out.append(line).append("\r\n");
    }
    return out;
}

}  // namespace

TEST(MboxWriter, QuotesLineEndsAndClosing) {
    struct Case { std::string raw, lines; };
    const Case cases[] = {
        {"From the start\n", ">From the start\n"},
        {">From here\n", ">>From here\n"},
        {">>From x\n", ">>>From x\n"},
        {">>\nFrom:\nfrom here\nFrom\n>From\n", ">>\nFrom:\nfrom here\nFrom\n>From\n"},
        {" From indented\n", " From indented\n"},
        {"a\r\nb\r\n", "a\nb\n"},                          // CR LF becomes LF
        {"a\r\r\nb\rc\n", "a\r\nb\rc\n"},                  // one CR before the LF goes, others stay
        {"last line without end", "last line without end\n"},
        {"ends with LF\n", "ends with LF\n"},              // no extra empty line
        {"two\n\n", "two\n\n"},
        {"", ""},
        {"x\r", "x\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(written(c.raw), "From MAILER-DAEMON Thu Jan  1 00:00:00 1970\n" + c.lines + "\n") << c.raw;
    std::string two;
    append_mbox_message(two, std::nullopt, "a\n");
    append_mbox_message(two, std::nullopt, "b");
    EXPECT_EQ(two, "From MAILER-DAEMON Thu Jan  1 00:00:00 1970\na\n\nFrom MAILER-DAEMON Thu Jan  1 00:00:00 1970\nb\n\n");
}

TEST(MboxWriter, SeparatorDates) {
    struct Case { std::optional<std::string> internal; std::string date; };
    const Case cases[] = {
        {"17-Jul-1996 02:44:25 -0700", "Wed Jul 17 09:44:25 1996"},
        {"\"17-Jul-1996 02:44:25 -0700\"", "Wed Jul 17 09:44:25 1996"},
        {" 1-Feb-2024 23:30:00 -0100", "Fri Feb  2 00:30:00 2024"},
        {"29-Feb-2024 12:00:00 +0000", "Thu Feb 29 12:00:00 2024"},
        {"01-Jan-2024 01:00:00 +0200", "Sun Dec 31 23:00:00 2023"},
        {"31-Dec-1969 23:59:59 +0000", "Wed Dec 31 23:59:59 1969"},
        {"01-Mar-2000 00:00:00 +0000", "Wed Mar  1 00:00:00 2000"},
        {"05-Sep-2021 08:07:06 +0000", "Sun Sep  5 08:07:06 2021"},
        {"11-Oct-2022 10:00:00 +0000", "Tue Oct 11 10:00:00 2022"},
        {"24-Nov-2023 10:00:00 +0000", "Fri Nov 24 10:00:00 2023"},
        {"16-Jun-2025 10:00:00 +0000", "Mon Jun 16 10:00:00 2025"},
        {"19-Apr-2025 10:00:00 +0000", "Sat Apr 19 10:00:00 2025"},
        {"14-Aug-2024 10:00:00 +0000", "Wed Aug 14 10:00:00 2024"},
        {"03-May-2023 10:00:00 +0000", "Wed May  3 10:00:00 2023"},
        {std::nullopt, "Thu Jan  1 00:00:00 1970"},
        {"not a date", "Thu Jan  1 00:00:00 1970"},
        {"32-Jul-1996 02:44:25 -0700", "Thu Jan  1 00:00:00 1970"},
        {"", "Thu Jan  1 00:00:00 1970"},
    };
    for (const auto& c : cases) {
        const std::string out = written("x\n", c.internal);
        EXPECT_EQ(out.substr(0, out.find('\n')), "From MAILER-DAEMON " + c.date) << c.internal.value_or("(none)");
    }
    // Every written separator is one by the reader's test, whatever its date.
    EXPECT_TRUE(is_mbox_separator("From MAILER-DAEMON Thu Jan  1 00:00:00 1970"));
    EXPECT_TRUE(is_mbox_separator("From MAILER-DAEMON " + format_separator_date(253402300799)));  // 9999-12-31
}

TEST(MboxSeparator, Lines) {
    struct Case { std::string line; bool separator; };
    const Case cases[] = {
        {"From MAILER-DAEMON Wed Jul 17 09:44:25 1996", true},
        {"From bob Mon Jan  1 10:00:00 2024", true},
        {"From bob@example.org Sat Feb 3 9:05 2024", true},
        {"From x Jan 12:34x", true},
        {"From x Dec\t09:05:33", true},
        {"From x\xC2\xA0Jan\xE2\x80\x83" "10:00", true},  // Unicode white space between the words
        {"From here on we talk", false},
        {"From: Alice", false},
        {"from bob Mon Jan  1 10:00:00 2024", false},
        {"From bob Mon jan  1 10:00:00 2024", false},  // month names are case-sensitive
        {"From bob Mon January 1 10:00:00 2024", false},
        {"From bob Jan 1:5", false},
        {"From bob Jan 123:45", false},
        {"From bob Jan :45", false},
        {"From bob Jan a1:45", false},
        {"From bob 10:00", false},
        {"From bob Jan", false},
        {"From bob Jan\x0B" "10:00", true},   // VT is Unicode white space, unlike in the closing rule
        {"From bob\xFFJan 10:00", false},     // an invalid byte joins its neighbours into one word
        {"From ", false},
        {"From", false},
        {" From bob Jan 10:00", false},
        {">From bob Jan 10:00", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_mbox_separator(c.line), c.separator) << c.line;
    // Only 512 bytes after "From " are looked at.
    EXPECT_TRUE(is_mbox_separator("From " + std::string(503, 'x') + " Jan 1:00"));  // the time ends at byte 512
    EXPECT_FALSE(is_mbox_separator("From " + std::string(504, 'x') + " Jan 1:00"));
    EXPECT_FALSE(is_mbox_separator("From " + std::string(600, 'x') + " Jan 10:00:00"));
}

TEST(MboxFile, ByNameOrFirstLine) {
    struct Case { std::string name, data; bool mbox; };
    const Case cases[] = {
        {"archive.mbox", "", true},
        {"ARCHIVE.MBOX", "Subject: x\n", true},
        {"old.Mbx", "anything", true},
        {"notes.eml", "From bob Mon Jan  1 10:00:00 2024\nSubject: x\n", true},
        {"notes.eml", "From bob Mon Jan  1 10:00:00 2024\r\nSubject: x\r\n", true},
        {"notes.eml", "From bob Mon Jan  1 10:00:00 2024", true},
        {"notes.eml", "From somebody\nSubject: x\n", false},
        {"notes.eml", "Subject: x\nFrom bob Mon Jan  1 10:00:00 2024\n", false},
        {"notes.eml", "", false},
        {"mbox", "x", false},
        {"a.mbox.eml", "x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_mbox_file(c.name, c.data), c.mbox) << c.name << " " << c.data;
}

TEST(MboxFinish, ClosingRule) {
    struct Case { std::string in; std::optional<std::string> out; };
    const Case cases[] = {
        {"a\r\n\r\n", "a\r\n"},
        {"a\r\n\r\n\r\n", "a\r\n\r\n"},  // only one empty line is dropped
        {"a\r\n", "a\r\n"},
        {"\r\n\r\n", std::nullopt},
        {"", std::nullopt},
        {" \t\f\r\n", std::nullopt},
        {"\x0B\r\n", "\x0B\r\n"},  // VT is not white space here
        {"\r\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(mbox_message_finish(c.in), c.out) << c.in;
}

TEST(MboxRead, WholeFiles) {
    struct Case { std::string name, data; Messages out; };
    const std::string sep = "From MAILER-DAEMON Wed Jul 17 09:44:25 1996\n";
    const Case cases[] = {
        {"a.mbox", sep + ">From the start\n>>From x\n>>\n>\n\n", {"From the start\r\n>From x\r\n>>\r\n>\r\n"}},
        {"a.mbox", sep + "A: 1\r\n\r\nbody\r\n\r\n" + sep + "A: 2\r\n\r\n", {"A: 1\r\n\r\nbody\r\n", "A: 2\r\n"}},
        // The first line is a separator by its "From " alone; later such lines are text.
        {"a.mbox", "From somebody\nA: 1\nFrom somebody\n", {"A: 1\r\nFrom somebody\r\n"}},
        {"a.mbox", "preface\n\n" + sep + "A: 1\n", {"preface\r\n", "A: 1\r\n"}},
        {"a.mbox", sep + sep + "A: 1\n", {"A: 1\r\n"}},
        {"a.mbox", sep + "\n\n\n" + sep + "A: 1\n", {"A: 1\r\n"}},
        {"a.mbox", sep + "A: 1\n\n\n" + sep, {"A: 1\r\n\r\n"}},
        {"a.mbox", sep + "A: 1\nlast", {"A: 1\r\nlast\r\n"}},
        {"a.mbox", sep + "A: 1\n\n\n\n\n", {"A: 1\r\n\r\n\r\n\r\n"}},
        {"a.mbox", sep + "A: 1\n" + sep.substr(0, sep.size() - 1), {"A: 1\r\n"}},
        {"a.mbox", "", {}},
        {"a.mbox", "\n \n\t\n", {}},
        {"a.mbox", sep + "From here on we talk\n", {"From here on we talk\r\n"}},
        {"a.mbox", sep + "x\r\r\n", {"x\r\r\n"}},
        // Single messages: nothing undone, nothing dropped at the end.
        {"a.eml", "A: 1\n>From x\n\n\n", {"A: 1\r\n>From x\r\n\r\n\r\n"}},
        {"a.eml", "A: 1\r\nB", {"A: 1\r\nB\r\n"}},
        {"a.eml", "From somebody\nA: 1\n", {"From somebody\r\nA: 1\r\n"}},
        {"a.eml", "  \r\n\t\n", {}},
        {"a.eml", "", {}},
        {"notes.eml", "From bob Mon Jan  1 10:00:00 2024\nA: 1\n\nFrom bob Mon Jan  1 10:00:00 2024\nA: 2\n",
         {"A: 1\r\n", "A: 2\r\n"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_single_or_mbox(c.name, c.data), c.out) << c.name << ": " << c.data;
        for (std::size_t piece : {1, 2, 3, 5, 7, 64, 517, 518, 519, 4096})
            EXPECT_EQ(split_in_pieces(c.name, c.data, piece), c.out) << c.name << " in pieces of " << piece << ": " << c.data;
    }
}

TEST(MboxRead, SplitLineByLine) {
    MboxSplitState st;
    EXPECT_EQ(split_mbox(st, "From a\n"), std::nullopt);
    EXPECT_EQ(split_mbox(st, "x\n"), std::nullopt);
    EXPECT_EQ(split_mbox(st, "From a\n"), std::nullopt);  // not the first line, no date: text
    EXPECT_EQ(split_mbox(st, "From a Jan 10:00\r\n"), "x\r\nFrom a\r\n");
    EXPECT_EQ(st.lines, 4u);
    EXPECT_EQ(st.current, "");
}

TEST(MboxRoundTrip, WrittenAndReadBack) {
    const Messages raws = {
        "Subject: a\r\n\r\nFrom the start\r\n>From quoted\r\n>>From deep\r\n",
        "Subject: lf only\n\nbody\n",
        "Subject: no end\n\nlast line",
        "Subject: empty lines at the end\r\n\r\nx\r\n\r\n\r\n",
        "\r\n\r\nSubject: blank lines first\r\n",
        "Subject: 8 bit \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xFF\xFE\r\n\r\n\x01\x02 \r\n",
        "From bob Mon Jan  1 10:00:00 2024\r\nSubject: starts like a separator\r\n",
        ">From bob Mon Jan  1 10:00:00 2024\r\n",
        "Subject: lone CR\r inside\r\n",
    };
    std::string file;
    Messages expected;
    for (const auto& r : raws) {
        append_mbox_message(file, "17-Jul-1996 02:44:25 -0700", r);
        expected.push_back(*single_message(r));
    }
    EXPECT_EQ(expected[0], raws[0]);
    EXPECT_EQ(expected[1], "Subject: lf only\r\n\r\nbody\r\n");
    EXPECT_EQ(read_single_or_mbox("out.mbox", file), expected);
    EXPECT_EQ(read_single_or_mbox("out.eml", file), expected);  // mbox by its first line
    EXPECT_EQ(split_in_pieces("out.mbox", file, 3), expected);
    // White space only never comes back as a message.
    EXPECT_EQ(read_single_or_mbox("x.mbox", written(" \r\n\r\n")), Messages{});
}

// Random files made of the pieces that matter, cut at random places: the streaming splitter gives
// exactly what the whole-file reader gives, and writing what was read reads back the same.
TEST(MboxRoundTrip, RandomFilesInRandomPieces) {
    const std::vector<std::string> bits = {
        "From ", "From MAILER-DAEMON Wed Jul 17 09:44:25 1996", "From x Jan 9:05", ">", ">>>", "From", "Fro",
        "\n", "\r\n", "\r", "\r\r\n", "Subject: x", " ", "\t", "Jan", "10:00", "\xFF", "\xC2\xA0", "body", ":"};
    std::mt19937 rng(20240601);
    for (int round = 0; round < 3000; ++round) {
        std::string data;
        const int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) data += bits[rng() % bits.size()];
        if (rng() % 8 == 0) data.insert(rng() % (data.size() + 1), std::string(600 + rng() % 300, rng() % 2 ? '>' : 'x'));
        const std::string name = rng() % 2 ? "f.mbox" : "f.eml";
        const Messages whole = read_single_or_mbox(name, data);
        const std::size_t piece = 1 + rng() % 700;
        ASSERT_EQ(split_in_pieces(name, data, piece), whole) << name << " pieces " << piece << ": " << data;
        std::string file;
        Messages again;
        for (const auto& m : whole) {
            append_mbox_message(file, std::nullopt, m);
            again.push_back(read_back_form(m));
        }
        ASSERT_EQ(read_single_or_mbox("back.mbox", file), again) << data;
    }
}

TEST(MboxSplitter, StreamsMessageByMessage) {
    std::string file;
    for (int i = 0; i < 3; ++i) append_mbox_message(file, std::nullopt, "Subject: " + std::to_string(i) + "\n\nbody\n");
    // Up to the end of the third separator: two messages are out before the file ends.
    const std::size_t third = file.find('\n', file.rfind("From MAILER")) + 1;
    MailFileSplitter s{"a.mbox"};
    std::string_view in = std::string_view(file).substr(0, third);
    Messages got;
    while (auto m = s.next(in)) got.push_back(std::move(*m));
    EXPECT_EQ(got, (Messages{"Subject: 0\r\n\r\nbody\r\n", "Subject: 1\r\n\r\nbody\r\n"}));
    EXPECT_EQ(s.is_mbox(), true);
    in = std::string_view(file).substr(third);
    while (auto m = s.next(in)) got.push_back(std::move(*m));
    if (auto m = s.finish()) got.push_back(std::move(*m));
    EXPECT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], "Subject: 2\r\n\r\nbody\r\n");
}

TEST(MboxSplitter, LongLinesAcrossPieces) {
    const std::string sep = "From MAILER-DAEMON Wed Jul 17 09:44:25 1996\n";
    const std::string long_from = "From " + std::string(600, 'x') + " Jan 10:00:00\r\n";  // date beyond 512 bytes
    const std::string quotes(5000, '>');
    const std::string blob(300000, 'b');
    const std::string data = sep + long_from + quotes + "From the deep\r\n" + quotes + "\n" + blob + "\r\r\n" + sep + "x\n";
    const Messages expected = {long_from + quotes.substr(1) + "From the deep\r\n" + quotes + "\r\n" + blob + "\r\r\n", "x\r\n"};
    EXPECT_EQ(read_single_or_mbox("a.mbox", data), expected);
    for (std::size_t piece : {1, 100, 4096, 262144}) EXPECT_EQ(split_in_pieces("a.mbox", data, piece), expected) << piece;
    // A first line too long to hold whole still decides the mode from its start.
    const std::string eml = "From bob Mon Jan  1 10:00:00 2024 " + std::string(2000, 'y') + "\nA: 1\n";
    EXPECT_EQ(split_in_pieces("x.eml", eml, 100), (Messages{"A: 1\r\n"}));
    const std::string plain = "Subject: " + std::string(2000, 'y') + "\n";
    MailFileSplitter s{"x.eml"};
    std::string_view in = plain;
    EXPECT_EQ(s.next(in), std::nullopt);
    EXPECT_EQ(s.is_mbox(), false);
    EXPECT_EQ(s.finish(), "Subject: " + std::string(2000, 'y') + "\r\n");
}
