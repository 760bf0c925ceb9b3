// The SMTP reply reader fed whole and byte by byte, with its caps.
#include <gtest/gtest.h>

#include "smtp/reply.hpp"

namespace {

using namespace kavrin_core::smtp;

// Replies completed before an error stay in the list beside it, so a case can check both.
struct Outcome {
    std::vector<Reply> replies;
    std::optional<std::string> error;
    std::size_t buffered = 0;
};

// Feeds the bytes in slices of step and drains the reader after each one, because one slice can
// complete several replies. With step 7, "250\r\n354 go\r\n" arrives as "250\r\n35" and "4
// go\r\n". The first error ends the feeding. A step of zero would loop forever.
Outcome read_all(std::string_view bytes, std::size_t step, ReplyLimits limits = {}) {
    ReplyReader r(limits);
    Outcome out;
    for (std::size_t i = 0; i < bytes.size() && !out.error; i += step) {
        r.feed(bytes.substr(i, step));
        while (true) {
            auto got = r.next();
            if (!got) {
                out.error = got.error().description();
                break;
            }
            // A good result holding an empty optional means that more bytes are needed, so it ends
            // the draining but not the feeding.
            if (!*got) break;
            out.replies.push_back(std::move(**got));
        }
    }
    out.buffered = r.buffered();
    return out;
}

TEST(SmtpReplyReader, RepliesWholeAndByteByByte) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Reply> replies;
        std::optional<std::string> error;
    };
    // The line cap is tested from both sides: 4 + 994 bytes plus CRLF make exactly 1000 and pass,
    // while 4 + 997 are over it even without CRLF. The endless line has no line end at all and
    // must still fail, or a peer could grow the buffer without limit.
    const Case cases[] = {
        {"one line", "220 smtp.example ready\r\n", {{220, {"smtp.example ready"}}}, std::nullopt},
        {"several lines", "250-mx.example\r\n250-SIZE 1000\r\n250 8BITMIME\r\n",
         {{250, {"mx.example", "SIZE 1000", "8BITMIME"}}}, std::nullopt},
        {"code alone", "250\r\n354 go\r\n", {{250, {""}}, {354, {"go"}}}, std::nullopt},
        {"LF line ends", "250-a\n250 b\n", {{250, {"a", "b"}}}, std::nullopt},
        {"two replies in one read", "250 ok\r\n221 bye\r\n", {{250, {"ok"}}, {221, {"bye"}}}, std::nullopt},
        {"incomplete reply stays pending", "250-a\r\n250", {}, std::nullopt},
        {"codes that differ", "250-a\r\n251 b\r\n", {}, "response error: invalid SMTP reply"},
        {"not a reply", "* OK imap\r\n", {}, "response error: invalid SMTP reply"},
        {"first digit out of range", "650 x\r\n", {}, "response error: invalid SMTP reply"},
        {"bad separator", "250+x\r\n", {}, "response error: invalid SMTP reply"},
        {"short", "25\r\n", {}, "response error: invalid SMTP reply"},
        {"line over 1000 bytes", "250 " + std::string(997, 'x') + "\r\n", {}, "response error: SMTP response line too long"},
        {"line of 1000 bytes", "250 " + std::string(994, 'x') + "\r\n", {{250, {std::string(994, 'x')}}}, std::nullopt},
        {"endless line", "250 " + std::string(5000, 'x'), {}, "response error: SMTP response line too long"},
    };
    for (const auto& c : cases) {
        // Slicing must not change the outcome, so each case gives the same replies and error for
        // all three steps.
        for (std::size_t step : {c.bytes.size(), std::size_t{1}, std::size_t{7}}) {
            const Outcome o = read_all(c.bytes, step);
            EXPECT_EQ(o.replies, c.replies) << c.name << " step " << step;
            EXPECT_EQ(o.error, c.error) << c.name << " step " << step;
        }
    }
}

TEST(SmtpReplyReader, WholeReplyCap) {
    std::string many;
    // Each line is 606 bytes, under the line cap, so the 121,200 bytes of this one reply can trip
    // the whole-reply cap alone.
    for (int i = 0; i < 200; ++i) many += "250-" + std::string(600, 'a') + "\r\n";
    many += "250 end\r\n";
    for (std::size_t step : {many.size(), std::size_t{1}, std::size_t{4096}}) {
        EXPECT_EQ(read_all(many, step).error, "response error: SMTP response too large") << step;
    }
    // Many replies in a row are fine: the cap is per reply.
    std::string replies;
    // These are 400 replies of 506 bytes, 202,400 in all, which is more than the refused reply
    // above.
    for (int i = 0; i < 400; ++i) replies += "250 " + std::string(500, 'b') + "\r\n";
    EXPECT_EQ(read_all(replies, 333).replies.size(), 400u);
    EXPECT_FALSE(read_all(replies, 333).error);
}

TEST(SmtpReplyReader, BytesAfterAReplyAreCounted) {
    ReplyReader r;
    r.feed("220 go ahead\r\n\x16\x03\x01");
    auto got = r.next();
    ASSERT_TRUE(got.ok());
    ASSERT_TRUE(*got);
    EXPECT_EQ((*got)->code, 220);
    // next() takes the reply with its CRLF and leaves the three bytes behind it. They form no full
    // line, so the end of the stream reports them as incomplete.
    EXPECT_EQ(r.buffered(), 3u);
    EXPECT_EQ(r.end_of_stream().description(), "response error: incomplete response");
}

TEST(SmtpReplyReader, ErrorIsFinal) {
    ReplyReader r;
    r.feed("xyz\r\n");
    EXPECT_FALSE(r.next().ok());
    // A well-formed reply does not revive the reader, since after a bad line it can't be known
    // where the next reply starts.
    r.feed("250 ok\r\n");
    EXPECT_FALSE(r.next().ok());
}

TEST(SmtpReplyReader, TextJoinsLinesAndReplacesInvalidUtf8) {
    const Reply r{550, {"5.1.1 no such", "user \xff here"}};
    // The lines are joined by one space, and the code 550 is not part of the text.
    EXPECT_EQ(r.text(), "5.1.1 no such user \xef\xbf\xbd here");
}

}  // namespace
