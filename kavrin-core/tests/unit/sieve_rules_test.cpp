// The rules record and its JSON: defaults, strict types, required keys, variants, repeated keys.
#include <gtest/gtest.h>

#include "sieve/script/rules.hpp"

using namespace kavrin_core;
using namespace kavrin_core::sieve;

namespace {

// Parses the text into a Json value and reads the record from that value, so the cases that use it
// exercise mail_rules_from_value and not the text reader. A successful read comes back as the word
// "read", which no error message in the table equals, so accepted and refused inputs can share one
// table.
std::string read_error(std::string_view text) {
    auto r = mail_rules_from_value(json::Json::parse(text));
    return r.ok() ? "read" : r.error().text();
}

}  // namespace

// The expected string pins the order of the keys as well as the defaults. Values that are still at
// their default are written too: the absent dates and zone as null, days as 1 and the rules as an
// empty list.
TEST(MailRulesJson, EmptyObjectIsTheDefaultAndWritesEveryKey) {
    auto r = mail_rules_from_text("{}");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, MailRules{});
    EXPECT_EQ(mail_rules_to_json(*r),
              R"({"autoReply":{"enabled":false,"subject":"","message":"","start":null,"end":null,"zone":null,"days":1},"rules":[]})");
}

TEST(MailRulesJson, EmptyRuleTakesItsDefaults) {
    auto r = mail_rules_from_text(R"({"rules":[{}]})");
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->rules.size(), 1u);
    // Comparing with MailRule{} shows only that the reader adds nothing of its own. The three
    // flags are checked one by one below because a changed default in the struct would alter both
    // sides of this comparison and pass.
    EXPECT_EQ(r->rules[0], MailRule{});
    EXPECT_TRUE(r->rules[0].enabled);
    EXPECT_TRUE(r->rules[0].match_all);
    EXPECT_FALSE(r->rules[0].stop);
}

TEST(MailRulesJson, RefusalsNameWhatWasFoundAndExpected) {
    struct Case {
        const char* json;
        const char* error;
    };
    // The kind of number matters before its size: 7.0 and 1e1 are whole, yet refused as floating
    // point, and 1e1 is reported as 10.0. For integers the limits are those of 32 bits without a
    // sign, so 4294967295 reads and 4294967296 is an invalid value, not an invalid type. Days 0
    // reads as well, since the allowed interval belongs to validation. Variant names match by
    // exact case, and null is accepted just for start, end and zone among the keys tried here.
    const Case cases[] = {
        {R"({"autoReply":null})", "invalid type: null, expected struct AutoReply"},
        {R"({"rules":null})", "invalid type: null, expected a sequence"},
        {R"({"autoReply":{"enabled":null}})", "invalid type: null, expected a boolean"},
        {R"({"autoReply":{"subject":null}})", "invalid type: null, expected a string"},
        {R"("rules")", "invalid type: string \"rules\", expected struct MailRules"},
        {R"({"rules":[5]})", "invalid type: integer `5`, expected struct MailRule"},
        {R"({"rules":[{"conditions":[true]}]})", "invalid type: boolean `true`, expected struct RuleCondition"},
        {R"({"rules":[{"actions":["flag"]}]})", "invalid type: string \"flag\", expected internally tagged enum RuleAction"},
        {R"({"rules":[{"actions":[{"type":"flag","folder":"X"}]}]})", "read"},
        {R"({"rules":[{"actions":[{"type":"moveTo"}]}]})", "missing field `folder`"},
        {R"({"rules":[{"actions":[{"folder":"X","type":"copyTo","folder2":1}]}]})", "read"},
        {R"({"rules":[{"actions":[{"type":"forward","to":"a@b"}]}]})", "missing field `keepCopy`"},
        {R"({"rules":[{"actions":[{"to":"a@b"}]}]})", "missing field `type`"},
        {R"({"rules":[{"actions":[{"type":"delete"}]}]})",
         "unknown variant `delete`, expected one of `moveTo`, `copyTo`, `markRead`, `flag`, `forward`"},
        {R"({"rules":[{"actions":[{"type":"Flag"}]}]})",
         "unknown variant `Flag`, expected one of `moveTo`, `copyTo`, `markRead`, `flag`, `forward`"},
        {R"({"rules":[{"conditions":[{"field":"From","op":"is","value":"x"}]}]})",
         "unknown variant `From`, expected one of `from`, `to`, `cc`, `toOrCc`, `subject`, `body`"},
        {R"({"rules":[{"conditions":[{"field":"from","op":"equals","value":"x"}]}]})",
         "unknown variant `equals`, expected one of `contains`, `notContains`, `is`"},
        {R"({"rules":[{"conditions":[{"field":"from","op":"is"}]}]})", "missing field `value`"},
        {R"({"rules":[{"actions":[{"type":"moveTo","folder":7}]}]})", "invalid type: integer `7`, expected a string"},
        {R"({"autoReply":{"days":7.5}})", "invalid type: floating point `7.5`, expected u32"},
        {R"({"autoReply":{"days":7.0}})", "invalid type: floating point `7.0`, expected u32"},
        {R"({"autoReply":{"days":1e1}})", "invalid type: floating point `10.0`, expected u32"},
        {R"({"autoReply":{"days":-1}})", "invalid value: integer `-1`, expected u32"},
        {R"({"autoReply":{"days":4294967296}})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"autoReply":{"days":4294967295}})", "read"},
        {R"({"autoReply":{"days":0}})", "read"},
        {R"({"autoReply":{"start":null,"end":"","zone":null}})", "read"},
        {R"({"autoReply":{"start":5}})", "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error(c.json), c.error) << c.json;
}

// A null date is the same as an absent one, while an empty string stays a value. The difference
// matters later: validation takes an unset date but refuses "" as an invalid date once the reply
// is enabled.
TEST(MailRulesJson, NullAndEmptyDatesAreToldApart) {
    auto r = mail_rules_from_text(R"({"autoReply":{"start":null,"end":""}})");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->auto_reply.start, std::nullopt);
    EXPECT_EQ(r->auto_reply.end, std::optional<std::string>(""));
}

TEST(MailRulesJson, TextReaderRefusesRepeatedKeysAndTrailingText) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The repeats sit at different depths: the record, a rule, the tag of an action and a field of
    // an action. Equal values do not excuse a repeat, as the second "flag" shows.
    const Case cases[] = {
        {R"({"rules":[],"rules":[]})", "duplicate field `rules`"},
        {R"({"rules":[{"name":"a","name":"b"}]})", "duplicate field `name`"},
        {R"({"rules":[{"actions":[{"type":"flag","type":"flag"}]}]})", "duplicate field `type`"},
        {R"({"rules":[{"actions":[{"type":"moveTo","folder":"a","folder":"b"}]}]})", "duplicate field `folder`"},
    };
    for (const auto& c : cases) {
        auto r = mail_rules_from_text(c.text);
        // ASSERT ends the test here on an unexpected success, because the next line asks the
        // result for its error.
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().description, c.error) << c.text;
    }
    // JSON's four white space characters may surround the value. Anything else after it is
    // refused, even a second complete object, and an empty text is refused because it holds no
    // value.
    EXPECT_TRUE(mail_rules_from_text(" \t\r\n{} \n").ok());
    EXPECT_FALSE(mail_rules_from_text("{} x").ok());
    EXPECT_FALSE(mail_rules_from_text("{}{}").ok());
    EXPECT_FALSE(mail_rules_from_text("").ok());
}

TEST(MailRulesJson, UnknownKeysAreSkippedAtEveryLevelAndNotWrittenBack) {
    // There is an unknown key in the record, the reply, the rule, the condition and an action. The
    // "folder" of markRead is a known name that this variant does not use, and it is dropped the
    // same way. In the forward action "type" comes last, so the reader cannot depend on seeing the
    // tag before the other fields; the writer puts it first again.
    auto r = mail_rules_from_text(
        R"({"x":{"deep":[1,{"a":null}]},"autoReply":{"y":1},"rules":[{"z":[],"conditions":[{"field":"to","op":"is","value":"v","w":0}],)"
        R"("actions":[{"type":"markRead","folder":"ignored"},{"keepCopy":true,"extra":1,"to":"a@b","type":"forward"}]}]})");
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(mail_rules_to_json(*r),
              R"({"autoReply":{"enabled":false,"subject":"","message":"","start":null,"end":null,"zone":null,"days":1},)"
              R"("rules":[{"id":"","name":"","enabled":true,"matchAll":true,"conditions":[{"field":"to","op":"is","value":"v"}],)"
              R"("actions":[{"type":"markRead"},{"type":"forward","to":"a@b","keepCopy":true}],"stop":false}]})");
}

TEST(MailRulesJson, WritingEscapesOnlyWhatJsonMust) {
    MailRules rules;
    // The sample joins the characters with short escapes, two control characters without one, and
    // three things that must pass unchanged: 0x7f, a two-byte UTF-8 letter and the slash.
    rules.auto_reply.message = "q\" b\\ \b\t\n\f\r \x01\x1f \x7f \xD8\xB3 /";
    const std::string out = mail_rules_to_json(rules);
    EXPECT_NE(out.find(R"("message":"q\" b\\ \b\t\n\f\r \u0001\u001f )" "\x7f \xD8\xB3 /\""), std::string::npos) << out;
}

TEST(MailRulesJson, EveryRecordReadsBackEqualByBothReaders) {
    MailRules rules;
    // Every field of the reply gets a value that differs from its default, so a field lost on the
    // way out or back in makes the comparison fail. The line break in the message and the dash in
    // the subject also test escaping and UTF-8.
    rules.auto_reply = {true, "Away \xE2\x80\x94 back soon", "line 1\r\nline 2", "2024-02-29", "2024-03-01", "-0330", 45};
    MailRule a;
    a.id = "r1";
    a.name = "Reports";
    a.match_all = false;
    a.stop = true;
    a.conditions = {{ConditionField::ToOrCc, ConditionOp::NotContains, "x"}, {ConditionField::Body, ConditionOp::Is, "y"}};
    // Each kind of action appears, and Forward appears with both values of its flag, so a reader
    // that fixed keepCopy to one value would be caught.
    a.actions = {MoveTo{"Archive/2024"}, CopyTo{"Keep"}, MarkRead{}, Flag{}, Forward{"a@b.c", true}, Forward{"d@e", false}};
    // The second rule covers the other side: disabled, without conditions, and with its name and
    // id left empty.
    MailRule b;
    b.enabled = false;
    b.actions = {Flag{}};
    rules.rules = {a, b};
    // Both readers get the same written text, so each must agree with the original record and
    // therefore with the other.
    const std::string text = mail_rules_to_json(rules);
    auto from_text = mail_rules_from_text(text);
    ASSERT_TRUE(from_text.ok()) << from_text.error().text();
    EXPECT_EQ(*from_text, rules);
    auto from_value = mail_rules_from_value(json::Json::parse(text));
    ASSERT_TRUE(from_value.ok());
    EXPECT_EQ(*from_value, rules);
}
