// The compact answer writer: exact text for the records, string escapes, and texts that parse.

#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "answers/answer_json.hpp"
#include "base/text.hpp"

namespace pelora_lib::commands {
namespace {

namespace im = kavrin_core::imap;

using kavrin_core::Address;
using kavrin_core::MessageDetail;
using kavrin_core::MessageSummary;

// The writer appends to a string the caller owns, so each call starts from an empty one and the
// result is just the quoted literal.
std::string json_text(std::string_view s) {
    std::string out;
    append_json_string(out, s);
    return out;
}

TEST(AnswerJson, StringEscapes) {
    const struct {
        // std::string rather than a char pointer, so that the row starting with a NUL keeps its
        // three bytes. In the ill-formed row the literals are split before the b, since a hex
        // escape would take that letter as another digit.
        std::string in, out;
    } cases[] = {
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f/</", "\"\x7f/</\""},
        {"\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 \xf0\x9f\x98\x80", "\"\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 \xf0\x9f\x98\x80\""},
        {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
        {"a\xff" "b\xc3", "\"a\xef\xbf\xbd" "b\xef\xbf\xbd\""},  // ill-formed bytes
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate is no scalar
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_text(c.in), c.out);
        // Checked apart from the text above, so that a wrong expectation copied from the writer
        // still fails if it isn't JSON.
        EXPECT_NO_THROW({ auto parsed = nlohmann::json::parse(json_text(c.in)); (void)parsed; });
    }
}

// Escapes next to each other, at either end and between long runs: as the JSON library writes them.
TEST(AnswerJson, StringsAsTheJsonLibraryWritesThem) {
    // ill-formed pieces too, which come out as the lossy decoder makes them; long texts cross the
    // 64-byte blocks the writer scans, with sequences and escapes astride their edges
    const char* pieces[] = {"a", "bc", "\"", "\\", "\n", "\r\n", "\x01", "\x1f", "\x7f", "\xc3\xa9", "\xf0\x9f\x98\x80", " ",
                            "a run of words", "\xff", "\xc3", "\xe2\x82", "\xef\xbf\xbd",
                            "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do"};
    // The fixed seed repeats the same 3000 strings on every run, so a failure can be reproduced.
    std::mt19937 rng(11);
    for (int round = 0; round < 3000; ++round) {
        std::string in;
        // Odd rounds join up to 23 pieces and even ones up to 159. A count of 0 is possible, which
        // covers the empty string. The longest piece has 63 bytes, one short of a block, so
        // repeating it moves the block edges through the text.
        const int n = static_cast<int>(rng() % (round % 2 ? 24 : 160));
        // No piece begins with a continuation byte, so the cut-off \xc3 and \xe2\x82 stay
        // ill-formed whatever lands after them.
        for (int i = 0; i < n; ++i) in += pieces[rng() % std::size(pieces)];
        // The library's dump() throws on invalid UTF-8 by default, so the input is repaired first.
        // The writer gets the raw bytes and must arrive at the same replacement characters by
        // itself.
        const std::string expected = nlohmann::json(kavrin_core::text::lossy_utf8(in)).dump();
        ASSERT_EQ(json_text(in), expected) << expected;
    }
}

// Message id, cc, send time and in-reply-to are left unset on purpose, to show nulls and an empty
// list among filled members. A change here needs the same change in kSampleMembers.
MessageSummary sample() {
    MessageSummary s;
    s.folder = "INBOX/\xd9\x85";
    // The largest 32-bit unsigned value, which would come out as -1 if it were written as a signed
    // 32-bit number.
    s.uid = 4294967295u;
    s.subject = "Re: \"plan\"";
    s.from = Address{"Lina", "lina@example.org"};
    s.to = {Address{std::nullopt, "a@example.org"}};
    s.date = "2024-05-01T09:00:00+00:00";
    s.preview = "line\nnext";
    s.flags.seen = true;
    s.flags.forwarded = true;
    s.flags.keywords = {"$Forwarded", "$Pinned"};
    s.size = 1234;
    s.importance = kavrin_core::Importance::High;
    s.references = {"r1@x", "r2@x"};
    s.smime = kavrin_core::SmimeState::OpaqueSigned;
    return s;
}

// The members without their braces, so the text can open both a summary and a detail.
constexpr std::string_view kSampleMembers =
    R"("folder":"INBOX/م","uid":4294967295,"messageId":null,"subject":"Re: \"plan\"",)"
    R"("from":{"name":"Lina","email":"lina@example.org"},"to":[{"name":null,"email":"a@example.org"}],"cc":[],)"
    R"("date":"2024-05-01T09:00:00+00:00","preview":"line\nnext",)"
    R"("flags":{"seen":true,"flagged":false,"answered":false,"draft":false,"forwarded":true,"mdnSent":false,)"
    R"("keywords":["$Forwarded","$Pinned"]},"hasAttachments":false,"size":1234,"isBulk":false,"sendAt":null,)"
    R"("importance":"high","inReplyTo":null,"references":["r1@x","r2@x"],"smime":"opaqueSigned")";

TEST(AnswerJson, SummariesInFieldOrderWithNulls) {
    EXPECT_EQ(summaries_to_json({}), "[]");
    MessageSummary bare;
    // A default record shows which members fall back to null and which to an empty string or list:
    // from is null, but subject and date are "".
    EXPECT_EQ(summaries_to_json({bare}),
              R"([{"folder":"","uid":0,"messageId":null,"subject":"","from":null,"to":[],"cc":[],"date":"",)"
              R"("preview":"","flags":{"seen":false,"flagged":false,"answered":false,"draft":false,"forwarded":false,)"
              R"("mdnSent":false,"keywords":[]},"hasAttachments":false,"size":0,"isBulk":false,"sendAt":null,)"
              R"("importance":"normal","inReplyTo":null,"references":[],"smime":null}])");
    const std::string two = summaries_to_json({sample(), bare});
    // The 2 counts the leading "[{". The comparison ends before the first record's closing brace;
    // the parse below covers the rest.
    EXPECT_EQ(two.substr(0, kSampleMembers.size() + 2), "[{" + std::string(kSampleMembers));
    // the records' own JSON forms agree, member for member
    auto parsed = nlohmann::ordered_json::parse(two);
    EXPECT_EQ(parsed[0], kavrin_core::to_json(sample()));
    EXPECT_EQ(parsed[1], kavrin_core::to_json(bare));
}

TEST(AnswerJson, DetailFollowsTheSummaryMembers) {
    MessageDetail d;
    // Assigns only the summary part of the detail, leaving the detail's own members to be set
    // below.
    static_cast<MessageSummary&>(d) = sample();
    d.reply_to = {Address{std::nullopt, "r@example.org"}};
    d.html = "<p>x</p>";
    d.attachments = {{"2", "a.pdf", "application/pdf", 10, false, std::nullopt},
                     {"1.2", "i.png", "image/png", 5, true, "cid@x"}};
    d.read_receipt_to = Address{"Lina", "lina@example.org"};
    d.read_receipt_matches_sender = true;
    // bcc, text and listUnsubscribe were never set, so they show as an empty list and nulls.
    EXPECT_EQ(message_detail_to_json(d),
              "{" + std::string(kSampleMembers) +
                  R"(,"replyTo":[{"name":null,"email":"r@example.org"}],"bcc":[],"html":"<p>x</p>","text":null,)"
                  R"("attachments":[{"id":"2","filename":"a.pdf","mimeType":"application/pdf","size":10,"inline":false,)"
                  R"("contentId":null},{"id":"1.2","filename":"i.png","mimeType":"image/png","size":5,"inline":true,)"
                  R"("contentId":"cid@x"}],"listUnsubscribe":null,)"
                  R"("readReceiptTo":{"name":"Lina","email":"lina@example.org"},"readReceiptMatchesSender":true})");
}

TEST(AnswerJson, Folders) {
    using im::FolderRole;
    // the server's own name stays out of the answer
    im::Folder inbox{"INBOX", "INBOX", "/", std::nullopt, FolderRole::Inbox, true, 12, 3, true, "INBOX"};
    // All the optional members are empty here, so delimiter, parent and role must each be written
    // as null rather than left out.
    im::Folder box{"Box", "Box", std::nullopt, std::nullopt, std::nullopt, false, 0, 0, false, std::nullopt};
    im::Folder junk{"J", "J", ".", "P", FolderRole::Junk, true, 1, 0, true, std::nullopt};
    EXPECT_EQ(folders_to_json({inbox, box, junk}),
              R"([{"path":"INBOX","name":"INBOX","delimiter":"/","parent":null,"role":"inbox","selectable":true,)"
              R"("total":12,"unread":3,"keywords":true},{"path":"Box","name":"Box","delimiter":null,"parent":null,)"
              R"("role":null,"selectable":false,"total":0,"unread":0,"keywords":false},{"path":"J","name":"J",)"
              R"("delimiter":".","parent":"P","role":"junk","selectable":true,"total":1,"unread":0,"keywords":true}])");
    // the library's own writer agrees
    for (const auto& f : {inbox, box, junk})
        EXPECT_EQ(folders_to_json({f}), "[" + im::to_json(f).dump() + "]") << f.path;
}

}  // namespace
}  // namespace pelora_lib::commands
