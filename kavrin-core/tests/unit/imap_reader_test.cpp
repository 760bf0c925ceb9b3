/*
 * Feeds IMAP byte streams to the response reader in whole, split and single-byte pieces and checks
 * that the same responses come out. Each test appends bytes to a ReadBuffer and calls
 * read_imap_response until it yields nothing. One framer stays paired with one buffer, because it
 * remembers how far the unfinished response has been scanned. The tests also pin the size bounds,
 * the moving of literals out of the buffer, the fall-back for unparsed lines and the reuse of
 * buffer room.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.hpp"
#include "imap/conn/reader.hpp"

namespace kavrin_core::imap {
namespace {

// Holds one connection's worth of state, so a test that needs a fresh stream makes a new Reader.
// The buffer starts at 64 bytes, less than the longer streams here, so growing and compacting are
// exercised along the way. A sink_min of 0 keeps literals in the buffer.
struct Reader {
    ReadBuffer buf{64};
    ResponseFramer framer;
    explicit Reader(std::uint64_t cap = default_max_response_len, std::size_t sink_min = default_literal_sink_min,
                    std::uint64_t text = default_max_response_text_len)
        : framer(cap, sink_min, text) {}

    // Feeds bytes and collects every response that completes.
    Status feed(std::string_view bytes, std::vector<ImapResponse>& out) {
        buf.append(bytes);
        // One append may complete several responses or none, so reading goes on until the reader
        // asks for more bytes.
        while (true) {
            auto r = read_imap_response(buf, framer, "imap.test");
            // Responses completed before the error stay in out, since they were pushed in earlier
            // rounds.
            if (!r.ok()) return std::move(r).error();
            // Success with an empty optional means the next response is still incomplete; its
            // bytes wait for the next feed.
            if (!*r) return {};
            out.push_back(std::move(**r));
        }
    }
};

// What a stream parses into, as kinds and raw-ish identity, for comparing split feeds.
std::vector<std::size_t> kinds(const std::vector<ImapResponse>& rs) {
    // The numbers are positions in the ImapResponse variant: 1 Continuation, 2 Tagged, 3
    // UntaggedStatus, 5 Fetch, 6 MailboxData, 9 Raw. Reordering the variant changes every expected
    // list. Contents are not compared here, so tests check those apart.
    std::vector<std::size_t> k;
    for (const auto& r : rs) k.push_back(r.index());
    return k;
}

// Seven responses chosen to mislead a framer that looks for line ends alone. The 13-byte literal
// is {5} CRLF (5 bytes), )} (2), two CRLFs (4) and ab (2), so it holds a false literal count and
// false closings. The stream also has an empty literal, a non-synchronizing {2+} and a
// continuation between untagged lines.
const std::string kStream =
    "* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\n"
    "* 3 EXISTS\r\n"
    "* 1 FETCH (UID 7 BODY[] {13}\r\n{5}\r\n)}\r\n\r\nab BODY[1] {0}\r\n FLAGS (\\Seen))\r\n"
    "* NAMESPACE ((\"\" \"/\")) NIL NIL\r\n"
    "* LIST () \"/\" {2+}\r\nab\r\n"
    "+ go\r\n"
    "J1 OK done\r\n";

TEST(ImapReader, SplitAtEveryPositionGivesTheSameResponses) {
    std::vector<ImapResponse> whole;
    Reader one;
    ASSERT_TRUE(one.feed(kStream, whole).ok());
    ASSERT_EQ(kinds(whole), (std::vector<std::size_t>{3, 6, 5, 9, 6, 1, 2}));
    const auto& f = std::get<Fetch>(whole[2]);
    EXPECT_EQ(*std::get<BodySection>(f.attributes[1]).data, "{5}\r\n)}\r\n\r\nab");
    EXPECT_EQ(std::get<Raw>(whole[3]).bytes, "* NAMESPACE ((\"\" \"/\")) NIL NIL\r\n");
    // Leftover bytes would mean that a response was framed too short.
    EXPECT_TRUE(one.buf.empty());

    // Both ends are included, so cut 0 and cut size() each feed one empty piece, which must
    // succeed and yield nothing.
    for (std::size_t cut = 0; cut <= kStream.size(); ++cut) {
        SCOPED_TRACE(cut);
        Reader r;
        std::vector<ImapResponse> got;
        ASSERT_TRUE(r.feed(std::string_view(kStream).substr(0, cut), got).ok());
        ASSERT_TRUE(r.feed(std::string_view(kStream).substr(cut), got).ok());
        EXPECT_EQ(kinds(got), kinds(whole));
    }
    // Single bytes put a break at every place in one run, including inside each CRLF and each
    // literal count, and the framer must resume after all of them.
    Reader bytewise;
    std::vector<ImapResponse> got;
    for (char c : kStream) ASSERT_TRUE(bytewise.feed(std::string_view(&c, 1), got).ok());
    EXPECT_EQ(kinds(got), kinds(whole));
    EXPECT_EQ(*std::get<BodySection>(std::get<Fetch>(got[2]).attributes[1]).data, "{5}\r\n)}\r\n\r\nab");
}

// Literals moved out of the buffer while they arrive must give exactly what buffering them gives.
TEST(ImapReader, SunkLiteralsMatchBufferedOnes) {
    // The added responses put literals where the results differ: two body sections in one FETCH, a
    // line that stays Raw with text between its literals, and a tagged text that ends in a
    // literal.
    const std::string stream = kStream +
                               "* 9 FETCH (BODY[] {6}\r\nab\r\ncd BODY[1] {3}\r\nxyz)\r\n"
                               "* 9 UNKNOWN {4}\r\n1234 tail {5}\r\n56789\r\n"
                               "J2 NO text {3}\r\nabc\r\n";
    std::vector<ImapResponse> want;
    // With sink_min 0 the literals stay in the buffer, which makes this the reference for the sunk
    // runs.
    Reader whole(default_max_response_len, 0);
    ASSERT_TRUE(whole.feed(stream, want).ok());
    ASSERT_EQ(want.size(), 10u);
    // Raw must give back the wire bytes, with the literal headers and contents in their places,
    // even when the contents were taken out of the buffer.
    EXPECT_EQ(std::get<Raw>(want[8]).bytes, "* 9 UNKNOWN {4}\r\n1234 tail {5}\r\n56789\r\n");
    EXPECT_EQ(std::get<Tagged>(want[9]).text, "text {3}\r\nabc");

    // A failed ASSERT in this lambda leaves only the lambda, not the test. The kinds are compared
    // first, so the std::get calls on want[i] below hit the matching alternative.
    auto same = [&](const std::vector<ImapResponse>& got) {
        ASSERT_EQ(kinds(got), kinds(want));
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (auto f = std::get_if<Fetch>(&got[i])) {
                const auto& wf = std::get<Fetch>(want[i]);
                ASSERT_EQ(f->attributes.size(), wf.attributes.size());
                for (std::size_t a = 0; a < f->attributes.size(); ++a) {
                    if (auto b = std::get_if<BodySection>(&f->attributes[a])) {
                        EXPECT_EQ(b->data, std::get<BodySection>(wf.attributes[a]).data);
                    }
                }
            } else if (auto r = std::get_if<Raw>(&got[i])) {
                EXPECT_EQ(r->bytes, std::get<Raw>(want[i]).bytes);
            } else if (auto t = std::get_if<Tagged>(&got[i])) {
                EXPECT_EQ(t->text, std::get<Tagged>(want[i]).text);
            } else if (auto l = std::get_if<MailboxData>(&got[i]); l && std::holds_alternative<MailboxList>(l->datum)) {
                EXPECT_EQ(std::get<MailboxList>(l->datum).name,
                          std::get<MailboxList>(std::get<MailboxData>(want[i]).datum).name);
            }
        }
    };
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        // A threshold of 3 mixes both ways in one stream: the literals of 0 and 2 bytes are below
        // it, those of 13, 6, 5 and 4 above.
        Reader r(default_max_response_len, 3);
        std::vector<ImapResponse> got;
        ASSERT_TRUE(r.feed(std::string_view(stream).substr(0, cut), got).ok());
        ASSERT_TRUE(r.feed(std::string_view(stream).substr(cut), got).ok());
        same(got);
        EXPECT_TRUE(r.buf.empty());
    }
    Reader bytewise(default_max_response_len, 2);
    std::vector<ImapResponse> got;
    for (char c : stream) {
        ASSERT_TRUE(bytewise.feed(std::string_view(&c, 1), got).ok());
        EXPECT_LT(bytewise.buf.size(), 64u);  // literal bytes never pile up in the buffer
    }
    same(got);
}

// The header line is 24 bytes and the literal 40, so 64 of the 70 allowed bytes are used once the
// literal has arrived. The 40 bytes that follow bring the total to 104. The limit must count the
// sunk bytes, because the buffer alone no longer shows them.
TEST(ImapReader, SunkLiteralStillCountsAgainstTheCap) {
    Reader r(70, 4);
    std::vector<ImapResponse> got;
    ASSERT_TRUE(r.feed("* 1 FETCH (BODY[] {40}\r\n", got).ok());
    ASSERT_TRUE(r.feed(std::string(40, 'x'), got).ok());
    auto s = r.feed(std::string(40, 'y'), got);  // the line after the literal runs past 70 bytes
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind, ErrorKind::Network);
}

TEST(ImapReader, MinFrameLenAndPartialInput) {
    Reader r(default_max_response_len, 0);
    std::vector<ImapResponse> got;
    ASSERT_TRUE(r.feed("* 3 EXI", got).ok());
    EXPECT_TRUE(got.empty());
    // Seven bytes are held without a line end, so at least one more is needed: 8.
    EXPECT_EQ(r.framer.min_frame_len(), 8u);
    // no new bytes: nothing, at once
    auto again = read_imap_response(r.buf, r.framer, "imap.test");
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(*again);

    // The first bytes finish EXISTS; the rest starts a FETCH with 2 of its 5 literal bytes.
    ASSERT_TRUE(r.feed("STS\r\n* 1 FETCH (BODY[] {5}\r\nab", got).ok());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(r.buf.data(), "* 1 FETCH (BODY[] {5}\r\nab");  // the half response stays, untouched
    // The header line is 23 bytes, so the literal ends at 28. While it is incomplete the minimum
    // is 30, two bytes past its end.
    const std::size_t literal_end = std::string_view("* 1 FETCH (BODY[] {5}\r\n").size() + 5;
    EXPECT_EQ(r.framer.min_frame_len(), literal_end + 2);
    ASSERT_TRUE(r.feed("cde)\r\n", got).ok());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(*std::get<BodySection>(std::get<Fetch>(got[1]).attributes[0]).data, "abcde");
    // A finished response resets the minimum, so the next one is measured from its own start.
    EXPECT_EQ(r.framer.min_frame_len(), 0u);
    EXPECT_TRUE(r.buf.empty());

    // A buffer that ends exactly with the literal waits for the closing line's first byte.
    Reader whole(default_max_response_len, 0);
    ASSERT_TRUE(whole.feed("* 1 FETCH (BODY[] {5}\r\nabcde", got).ok());
    EXPECT_EQ(got.size(), 2u);
    // With all 28 bytes present one more may be enough, as a bare LF ends a line. The minimum is
    // then 29, and the LF fed next does complete a response.
    EXPECT_EQ(whole.framer.min_frame_len(), literal_end + 1);
    ASSERT_TRUE(whole.feed("\n", got).ok());
    EXPECT_EQ(got.size(), 3u);
}

TEST(ImapReader, LiteralAnnouncements) {
    struct Case {
        std::string_view first_line;
        bool literal;
    };
    // Only digits, with an optional plus, between braces at the very end of the line announce a
    // literal. A missing count, a letter, a missing brace or a trailing space makes it plain text.
    const Case cases[] = {
        {"* X {3}", true}, {"* X {3+}", true}, {"* X {}", false}, {"* X {+}", false},
        {"* X {3a}", false}, {"* X 3}", false}, {"* X {3} ", false}, {"* X {3}\r", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first_line));
        Reader r;
        std::vector<ImapResponse> got;
        std::string line(c.first_line);
        // The last case brings its own CR, which must not be doubled.
        if (line.back() != '\r') line += "\r";
        ASSERT_TRUE(r.feed(line + "\nabc\r\n", got).ok());
        // with a literal, "abc" is its content and one response; without, two lines
        EXPECT_EQ(got.size(), c.literal ? 1u : 2u);
    }
}

// A bare LF ends a line for the framer but not for the full parser. Untagged lines therefore
// become Raw with the LF kept, while the tagged line is still recognised, so the command it
// answers can finish.
TEST(ImapReader, LfOnlyLinesAreFramedAndFallBack) {
    Reader r;
    std::vector<ImapResponse> got;
    ASSERT_TRUE(r.feed("* 2 EXISTS\nJ1 OK fine\n* BYE\n", got).ok());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(std::get<Raw>(got[0]).bytes, "* 2 EXISTS\n");
    EXPECT_EQ(std::get<Tagged>(got[1]).text, "fine");
    EXPECT_EQ(std::get<Raw>(got[2]).bytes, "* BYE\n");
}

TEST(ImapReader, HostileSizesFailWithBoundedMemory) {
    constexpr std::uint64_t cap = 4096;
    {
        // a literal count near 2^32 is refused as soon as its line is framed
        Reader r(cap);
        std::vector<ImapResponse> got;
        auto s = r.feed("* 1 FETCH (BODY[] {4294967295}\r\n", got);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), CoreError::network("response from imap.test exceeds 4096 bytes"));
        // The announced size must not be reserved up front; the buffer stays small although 4 GiB
        // were announced.
        EXPECT_LT(r.buf.capacity(), 1024u);
    }
    {
        // a count that does not fit 64 bits either
        Reader r(cap);
        std::vector<ImapResponse> got;
        EXPECT_FALSE(r.feed("* 1 FETCH (BODY[] {99999999999999999999999}\r\n", got).ok());
    }
    {
        // a line that never ends
        Reader r(cap);
        std::vector<ImapResponse> got;
        Status s;
        std::string chunk(100, 'a');
        std::size_t fed = 0;
        // The second condition ends the loop should the reader never refuse the line.
        while (s.ok() && fed < 100 * cap) {
            s = r.feed(chunk, got);
            fed += chunk.size();
        }
        ASSERT_FALSE(s.ok());
        // Refusal must come with the chunk that crosses the cap: 41 chunks make 4100 bytes, within
        // the allowed 4196.
        EXPECT_LE(fed, cap + chunk.size());
        EXPECT_EQ(s.error().kind, ErrorKind::Network);
    }
    {
        // 10^5 empty literals in one response: framed in one linear pass, then refused by the cap
        Reader r(cap);
        std::vector<ImapResponse> got;
        std::string many = "* 1 FETCH (";
        for (int i = 0; i < 100000; ++i) many += "X {0}\r\n";
        EXPECT_FALSE(r.feed(many, got).ok());
    }
    {
        // the same under a large cap completes and falls back to Raw
        Reader r(64 << 20);
        std::vector<ImapResponse> got;
        std::string many = "* 1 FETCH (";
        for (int i = 0; i < 100000; ++i) many += "X {0}\r\n";
        many += ")\r\n";
        ASSERT_TRUE(r.feed(many, got).ok());
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(std::get<Raw>(got[0]).bytes.size(), many.size());
    }
    {
        // exactly at the cap is still accepted
        Reader r(32);
        std::vector<ImapResponse> got;
        // 5 bytes of prefix, 25 of text and 2 of line end make 32; the line end counts too.
        std::string line = "* OK " + std::string(25, 'x') + "\r\n";
        ASSERT_EQ(line.size(), 32u);
        ASSERT_TRUE(r.feed(line, got).ok());
        EXPECT_EQ(got.size(), 1u);
    }
}

// Literal contents count against the cap only, while everything around them counts against the
// text bound as well. That lets a large message through and still stops an endless line early.
TEST(ImapReader, TextOutsideLiteralsHasItsOwnBound) {
    constexpr std::uint64_t text = 64;
    const std::string refused = "response from imap.test exceeds 64 bytes";
    std::string joined = "* 1 FETCH (";  // short lines joined by literals: their text adds up
    // Each round adds 7 bytes of text and 1 of literal. The text comes to 11 + 70 + 3 = 84, over
    // 64, though no single line is long.
    for (int i = 0; i < 10; ++i) joined += "X {1}\r\na";
    joined += ")\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t sink_min;
        bool ok;
    };
    // At the bound, 5 + 57 + 2 gives exactly 64 and passes; one more x gives 65 and fails. The
    // 1000-byte literal passes both buffered and sunk.
    const std::vector<Case> cases = {
        {"literal far over the bound", "* 1 FETCH (BODY[] {1000}\r\n" + std::string(1000, 'x') + ")\r\n", 0, true},
        {"the same literal sunk", "* 1 FETCH (BODY[] {1000}\r\n" + std::string(1000, 'x') + ")\r\n", 16, true},
        {"exactly at the bound", "* OK " + std::string(57, 'x') + "\r\n", 0, true},
        {"one byte over", "* OK " + std::string(58, 'x') + "\r\n", 0, false},
        {"line without end", std::string(10000, 'x'), 0, false},
        {"text around literals", joined, 0, false},
        {"text after a sunk literal", "* 1 FETCH (BODY[] {100}\r\n" + std::string(100, 'x') + std::string(100, 'y'), 16, false},
    };
    for (const auto& c : cases) {
        Reader r(1 << 20, c.sink_min, text);
        std::vector<ImapResponse> got;
        Status st;
        // In small pieces, as a slow server sends them: refused once the bound is passed, not later.
        std::size_t fed = 0;
        for (; st.ok() && fed < c.bytes.size(); fed += 7) st = r.feed(std::string_view(c.bytes).substr(fed, 7), got);
        if (c.ok) {
            ASSERT_TRUE(st.ok()) << c.name << ": " << st.error().display();
            EXPECT_EQ(got.size(), 1u) << c.name;
            continue;
        }
        ASSERT_FALSE(st.ok()) << c.name;
        EXPECT_EQ(st.error(), CoreError::network(refused)) << c.name;
        // At most one 7-byte piece lies beyond the 64 text bytes. Literals that were not sunk
        // still sit in the buffer, hence the extra 100.
        EXPECT_LE(r.buf.size(), 64 + 7 + (c.sink_min ? 0 : 100)) << c.name;
    }
    // A cap below the text bound is the bound, named as the cap.
    Reader small(32, 0, text);
    std::vector<ImapResponse> got;
    EXPECT_EQ(small.feed(std::string(40, 'x'), got).error(), CoreError::network("response from imap.test exceeds 32 bytes"));
}

// Only the two unparsed lines are logged, so the EXISTS line must add nothing. The long line is
// cut after 200 bytes: 4 of prefix and 196 x, which is why 197 in a row must not be found.
TEST(ImapReader, UnparsedResponsesAreLoggedShortAtDebug) {
    log::Capture capture(*log::Filter::parse("kavrin_core::imap::conn=debug"));
    EXPECT_TRUE(std::holds_alternative<Raw>(parse_or_fallback("* NAMESPACE ((\"\" \"/\")) NIL NIL\r\n", "imap.test")));
    const std::string long_line = "* X " + std::string(300, 'x') + "\r\n";
    EXPECT_TRUE(std::holds_alternative<Raw>(parse_or_fallback(long_line, "imap.test")));
    EXPECT_TRUE(std::holds_alternative<MailboxData>(parse_or_fallback("* 1 EXISTS\r\n", "imap.test")));
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("unparsed response: * NAMESPACE ((\"\" \"/\")) NIL NIL"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("host=imap.test"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("unparsed response: * X " + std::string(196, 'x')), std::string::npos);
    EXPECT_EQ(lines[1].find(std::string(197, 'x')), std::string::npos);
}

TEST(ImapReader, BufferCompactsWithoutMovingPerResponse) {
    ReadBuffer b(16);
    b.append("0123456789");
    // This leaves 2 bytes in use and 6 free at the end, too few for the 10 asked for next. Moving
    // the 2 to the front frees 14 without growing.
    b.consume(8);
    EXPECT_EQ(b.data(), "89");
    auto room = b.prepare(10);  // compacts: 8 consumed bytes pay for moving 2
    EXPECT_GE(room.size(), 10u);
    EXPECT_EQ(b.capacity(), 16u);
    EXPECT_EQ(b.data(), "89");
    // Consuming more than is held empties the buffer instead of running past its end.
    b.consume(100);
    EXPECT_TRUE(b.empty());
    // Once empty, the whole capacity is free again, with nothing to move.
    EXPECT_EQ(b.free_room(), 16u);
}

}  // namespace
}  // namespace kavrin_core::imap
