// The outgoing-message records as the composer sends them: defaults, null rules and the refusal texts.
#include <gtest/gtest.h>

#include "compose/records.hpp"

namespace {

using namespace kavrin_core;
using compose::DraftRef;
using compose::UiOutgoing;

// Parses JSON text into the composer's outgoing-message and draft records, and checks the record
// that comes out or the exact wording of the refusal. Most tests go through one helper, which
// hands back a result holding either a record or an error, so each value is read only where the
// input is meant to parse. Objects and positional arrays are both accepted as input and follow
// different rules for what may be left out. The last tests cover reading the same records out of a
// command's arguments and turning an outgoing record into the message without its IMAP parts.
json::ReadResult<UiOutgoing> outgoing(std::string_view text) { return json::read_text<UiOutgoing>(text); }

TEST(OutgoingRecord, EmptyObjectTakesEveryDefault) {
    auto m = outgoing("{}");
    ASSERT_TRUE(m.ok()) << m.error().text();
    // Comparing with a value-initialised record also covers the fields that the lines below don't
    // name.
    EXPECT_EQ(*m, UiOutgoing{});
    EXPECT_EQ(m->importance, Importance::Normal);
    EXPECT_FALSE(m->in_reply_to);
    EXPECT_FALSE(m->send_at);
}

TEST(OutgoingRecord, FullRecord) {
    // Key order is free (the cc entry gives its email before its name), and the key "unknown" is
    // ignored instead of refused.
    auto m = outgoing(R"({"to":[{"name":"Ann","email":"ann@x.org"}],"cc":[{"email":"c@x.org","name":null}],
        "bcc":[],"subject":"Hi","html":"<p>x</p>","text":"x",
        "attachments":[{"filename":"a.pdf","mimeType":"application/pdf","dataBase64":"QQ==","size":12,
                        "imapPart":{"folder":"INBOX","uid":7,"partId":"2"}}],
        "inReplyTo":"<a@b>","references":["<r@s>"],"sendAt":"","importance":"low","requestReadReceipt":true,
        "unknown":1})");
    ASSERT_TRUE(m.ok()) << m.error().text();
    EXPECT_EQ(m->to, (std::vector<Address>{{"Ann", "ann@x.org"}}));
    // A name given as null reads as no name, not as an empty string; the email has no such
    // freedom, as the refusals show.
    EXPECT_EQ(m->cc, (std::vector<Address>{{std::nullopt, "c@x.org"}}));
    ASSERT_EQ(m->attachments.size(), 1u);
    EXPECT_EQ(m->attachments[0].imap_part, (compose::ImapPart{"INBOX", 7, "2"}));
    EXPECT_EQ(m->attachments[0].data_base64, "QQ==");
    // The JSON gives no path, so the optional stays empty although its siblings are filled.
    EXPECT_FALSE(m->attachments[0].path);
    EXPECT_EQ(m->in_reply_to, "<a@b>");
    EXPECT_EQ(m->send_at, "");  // an empty text stays a text
    EXPECT_EQ(m->importance, Importance::Low);
    EXPECT_TRUE(m->request_read_receipt);
}

TEST(OutgoingRecord, NullSendAtAndMissingSendAtAreNone) {
    // For the optional texts null is a legal value, unlike the lists, plain strings and the
    // boolean, which refuse null below.
    EXPECT_FALSE(outgoing(R"({"sendAt":null})")->send_at);
    EXPECT_FALSE(outgoing(R"({"inReplyTo":null})")->in_reply_to);
}

TEST(OutgoingRecord, Refusals) {
    // One refused input and the complete description expected for it.
    struct Case {
        const char* json;
        const char* text;
    };
    // Integers for uid must fit 32 bits: 4294967295 is the largest, so 4294967296 and -1 are both
    // refused by value, while 1.5 is refused by type. Importance takes a lower-case word or a map
    // with exactly one key, so "High", {} and a two-key map each fail. In the array rows, [[]]
    // reports length 7 although it has one element: the number is the index of the first position
    // that may not be left out, the one for inReplyTo, and earlier gaps take defaults.
    const Case cases[] = {
        {R"({"to":null})", "invalid type: null, expected a sequence"},
        {R"({"subject":null})", "invalid type: null, expected a string"},
        {R"({"html":5})", "invalid type: integer `5`, expected a string"},
        {R"({"attachments":{}})", "invalid type: map, expected a sequence"},
        {R"({"references":null})", "invalid type: null, expected a sequence"},
        {R"({"requestReadReceipt":null})", "invalid type: null, expected a boolean"},
        {R"({"to":[{"name":"Ann"}]})", "missing field `email`"},
        {R"({"to":[{"email":null}]})", "invalid type: null, expected a string"},
        {R"({"to":["ann@x.org"]})", "invalid type: string \"ann@x.org\", expected struct Address"},
        {R"({"importance":"High"})", "unknown variant `High`, expected one of `high`, `normal`, `low`"},
        {R"({"importance":null})", "invalid type: null, expected string or map"},
        {R"({"importance":3})", "invalid type: integer `3`, expected string or map"},
        {R"({"importance":{}})", "invalid value: map, expected map with a single key"},
        {R"({"importance":{"low":null,"high":null}})", "invalid value: map, expected map with a single key"},
        {R"({"attachments":[{}]})", "missing field `filename`"},
        {R"({"attachments":[{"filename":"a"}]})", "missing field `mimeType`"},
        {R"({"attachments":[{"filename":null,"mimeType":"x/y"}]})", "invalid type: null, expected a string"},
        {R"({"attachments":[{"filename":"a","mimeType":"x/y","imapPart":{}}]})", "missing field `folder`"},
        {R"({"attachments":[{"filename":"a","mimeType":"x/y","imapPart":{"folder":"I"}}]})", "missing field `uid`"},
        {R"({"attachments":[{"filename":"a","mimeType":"x/y","imapPart":{"folder":"I","uid":1}}]})",
         "missing field `partId`"},
        {R"({"attachments":[{"filename":"a","mimeType":"x/y","imapPart":{"folder":"I","uid":-1,"partId":"1"}}]})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"attachments":[{"filename":"a","mimeType":"x/y","imapPart":{"folder":"I","uid":4294967296,"partId":"1"}}]})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"attachments":[{"filename":"a","mimeType":"x/y","imapPart":{"folder":"I","uid":1.5,"partId":"1"}}]})",
         "invalid type: floating point `1.5`, expected u32"},
        {R"({"attachments":[{"filename":"a","mimeType":"x/y","imapPart":[]}]})",
         "invalid length 0, expected struct ImapPart with 3 elements"},
        {R"(null)", "invalid type: null, expected struct UiOutgoing"},
        {R"("x")", "invalid type: string \"x\", expected struct UiOutgoing"},
        {R"([[],[],[],"s","h","t",[]])", "invalid length 7, expected struct UiOutgoing with 12 elements"},
        {R"([[]])", "invalid length 7, expected struct UiOutgoing with 12 elements"},
        {R"([[],[],[],"s","h","t",[],null,[],null,"normal",false,1])", "invalid length 13, expected fewer elements in array"},
        {R"({"to":[["Ann"]]})", "invalid length 1, expected struct Address with 2 elements"},
        {R"({"attachments":[["a","x/y",null,null]]})", "invalid length 4, expected struct UiAttachment with 5 elements"},
    };
    for (const auto& c : cases) {
        auto m = outgoing(c.json);
        // Ends the whole test at the first input that is wrongly accepted, because error() is only
        // meaningful on a failed result.
        ASSERT_FALSE(m.ok()) << c.json;
        // Compares the description field alone, not the text() that other tests print on failure.
        EXPECT_EQ(m.error().description, c.text) << c.json;
    }
}

TEST(OutgoingRecord, ArrayForms) {
    // Eight elements are enough: the last one is the null for inReplyTo, and the four positions
    // after it fall back to their defaults. The attachment inside must give all five of its
    // positions, with path last.
    auto m = outgoing(R"([[["Ann","a@x"]],[],[],"s","h","t",[["f","x/y",null,null,"/p"]],null])");
    ASSERT_TRUE(m.ok()) << m.error().text();
    EXPECT_EQ(m->to, (std::vector<Address>{{"Ann", "a@x"}}));
    EXPECT_EQ(m->attachments[0].path, "/p");
    EXPECT_EQ(m->importance, Importance::Normal);

    // All twelve positions are filled, the most an array may have, since a thirteenth is refused
    // above. Importance comes here as the one-key map {"high":null}, which means the same as the
    // word "high".
    auto all = outgoing(R"([[],[],[],"","","",[],"<a@b>",["r"],"2025-01-01T00:00:00Z",{"high":null},true])");
    ASSERT_TRUE(all.ok()) << all.error().text();
    EXPECT_EQ(all->importance, Importance::High);
    EXPECT_EQ(all->send_at, "2025-01-01T00:00:00Z");
    EXPECT_TRUE(all->request_read_receipt);
}

TEST(DraftRefRecord, ReadAndWritten) {
    // The input has uid first and an extra key; the written form below has folder first and drops
    // the extra one.
    auto d = json::read_text<DraftRef>(R"({"uid":3,"folder":"Drafts","x":1})");
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(*d, (DraftRef{"Drafts", 3}));
    EXPECT_EQ(json::dump(compose::to_json(*d)), R"({"folder":"Drafts","uid":3})");
    EXPECT_EQ(json::read_text<DraftRef>("{}").error().description, "missing field `folder`");
    EXPECT_EQ(json::read_text<DraftRef>(R"({"folder":"D"})").error().description, "missing field `uid`");
    // Neither field has a default in the array form either, so one element of two is refused.
    EXPECT_EQ(json::read_text<DraftRef>(R"(["D"])").error().description,
              "invalid length 1, expected struct DraftRef with 2 elements");
}

TEST(CommandArguments, MessageAndOptionalDraft) {
    const auto args = nlohmann::json::parse(R"({"message":{"to":[{"name":"x"}]},"draft":null})");
    auto m = json::read_arg<UiOutgoing>(args, "send_message", "message");
    ASSERT_FALSE(m.ok());
    // The inner refusal is appended unchanged after the argument and command names, with no path
    // to the address that lacks its email.
    EXPECT_EQ(m.error().description, "invalid args `message` for command `send_message`: missing field `email`");

    // A null, an absent key and arguments that are not an object at all must each give an empty
    // optional, not an error.
    for (const char* text : {R"({"draft":null})", R"({})", R"([1])"}) {
        auto d = json::read_optional_arg<DraftRef>(nlohmann::json::parse(text), "send_message", "draft");
        ASSERT_TRUE(d.ok()) << text;
        EXPECT_FALSE(*d) << text;
    }
    // A required argument that is absent has its own wording, different from one that is present
    // but malformed.
    auto missing = json::read_arg<UiOutgoing>(nlohmann::json::parse("{}"), "save_draft", "message");
    EXPECT_EQ(missing.error().description, "command save_draft missing required key message");
}

TEST(OutgoingRecord, WithoutImapPartsKeepsEverythingElse) {
    // The attachment carries data, a path and an IMAP part together, so that losing either of the
    // first two would show.
    auto m = outgoing(R"({"to":[{"email":"a@x"}],"subject":"s","attachments":[
        {"filename":"f","mimeType":"x/y","dataBase64":"QQ==","path":"/p","imapPart":{"folder":"I","uid":1,"partId":"1"}}]})");
    ASSERT_TRUE(m.ok());
    const compose::OutgoingMessage out = compose::without_imap_parts(*m);
    EXPECT_EQ(out.to, m->to);
    EXPECT_EQ(out.subject, "s");
    ASSERT_EQ(out.attachments.size(), 1u);
    // The outgoing attachment is built from four values, none of them an IMAP part, and the other
    // values must arrive unchanged.
    EXPECT_EQ(out.attachments[0], (compose::OutgoingAttachment{"f", "x/y", "QQ==", "/p"}));
}

}  // namespace
