// Limits of the rules record: the order of the checks and their exact messages.
#include <functional>

#include <gtest/gtest.h>

#include "sieve/script/validate.hpp"

using namespace kavrin_core;
using namespace kavrin_core::sieve;

namespace {

// Everything but the action stays at its default. A rule without conditions is valid, so a case
// built on this fails only for what it changes.
MailRule rule_with(RuleAction action) {
    MailRule r;
    r.actions = {std::move(action)};
    return r;
}

// The smallest reply that passes: enabled, with a message that is not blank. The other defaults
// are valid, days being 1, so each case below starts from a good record.
MailRules enabled_reply() {
    MailRules r;
    r.auto_reply.enabled = true;
    r.auto_reply.message = "away";
    return r;
}

// Repeats a piece, not a byte, so a multibyte letter can be counted as one character in the tests
// of the limits.
std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Besides returning the message, this checks the error kind for every refused record. It has to be
// EXPECT: gtest's ASSERT returns without a value and cannot be used in a function that returns a
// string.
std::string verdict(const MailRules& r) {
    auto st = validate_mail_rules(r);
    if (st.ok()) return "ok";
    EXPECT_EQ(st.error().kind, ErrorKind::Parse);
    return st.error().text;
}

}  // namespace

TEST(ValidateMailRules, AutomaticReplyChecksInOrder) {
    struct Case {
        const char* name;
        std::function<void(AutoReply&)> change;
        std::string expected;
    };
    // Lengths count characters, not bytes: 20000 two-byte letters are 40000 bytes and pass. Blank
    // means Unicode white space, so no-break and ideographic spaces alone make an empty message,
    // and the byte pair C2 85 is a control character. The message may hold tabs and line breaks,
    // the subject may not. Leap years follow the century rule back to year 0000: 0000 is divisible
    // by 400 and has a 29 February, 1900 is not and has none.
    const std::vector<Case> cases = {
        {"enabled", [](AutoReply&) {}, "ok"},
        {"blank message", [](AutoReply& a) { a.message = "  "; }, "the automatic reply message is empty"},
        {"line break only", [](AutoReply& a) { a.message = "\n"; }, "the automatic reply message is empty"},
        {"no-break spaces only", [](AutoReply& a) { a.message = "\xC2\xA0\xE3\x80\x80"; }, "the automatic reply message is empty"},
        {"20000 letters", [](AutoReply& a) { a.message = repeat("\xD8\xB3", 20000); }, "ok"},
        {"20001 letters", [](AutoReply& a) { a.message = repeat("\xD8\xB3", 20001); },
         "the automatic reply message is longer than 20000 characters"},
        {"tab lf cr", [](AutoReply& a) { a.message = "a\tb\nc\rd"; }, "ok"},
        {"bell", [](AutoReply& a) { a.message = "a\x07"; }, "the automatic reply message contains control characters"},
        {"next line", [](AutoReply& a) { a.message = "a\xC2\x85"; }, "the automatic reply message contains control characters"},
        {"subject 500", [](AutoReply& a) { a.subject = repeat("s", 500); }, "ok"},
        {"subject 501", [](AutoReply& a) { a.subject = repeat("s", 501); },
         "the automatic reply subject is longer than 500 characters"},
        {"subject tab", [](AutoReply& a) { a.subject = "a\tb"; }, "the automatic reply subject must be a single line"},
        {"days 30", [](AutoReply& a) { a.days = 30; }, "ok"},
        {"days 31", [](AutoReply& a) { a.days = 31; }, "the automatic reply interval must be between 1 and 30 days"},
        {"days 0", [](AutoReply& a) { a.days = 0; }, "the automatic reply interval must be between 1 and 30 days"},
        {"no leap day", [](AutoReply& a) { a.start = "2023-02-29"; },
         R"(invalid start date "2023-02-29"; expected YYYY-MM-DD)"},
        {"leap day", [](AutoReply& a) { a.start = "2024-02-29"; }, "ok"},
        {"year 0000 leap", [](AutoReply& a) { a.start = "0000-02-29"; }, "ok"},
        {"1900 not leap", [](AutoReply& a) { a.end = "1900-02-29"; }, R"(invalid end date "1900-02-29"; expected YYYY-MM-DD)"},
        {"short month", [](AutoReply& a) { a.start = "2024-2-03"; }, R"(invalid start date "2024-2-03"; expected YYYY-MM-DD)"},
        {"30 February", [](AutoReply& a) { a.end = "2024-02-30"; }, R"(invalid end date "2024-02-30"; expected YYYY-MM-DD)"},
        {"blank before", [](AutoReply& a) { a.start = " 2024-02-03"; }, R"(invalid start date " 2024-02-03"; expected YYYY-MM-DD)"},
        {"empty date", [](AutoReply& a) { a.start = ""; }, R"(invalid start date ""; expected YYYY-MM-DD)"},
        {"same day", [](AutoReply& a) { a.start = a.end = "2024-05-01"; }, "ok"},
        {"end before start",
         [](AutoReply& a) {
             // Both dates are valid by themselves, so only their order can fail. The row before
             // this one shows that a reply may start and end on the same day.
             a.start = "2024-05-01";
             a.end = "2024-04-30";
         },
         "the automatic reply ends before it starts"},
        {"zone +0530", [](AutoReply& a) { a.zone = "+0530"; }, "ok"},
        {"zone -0000 and +2359", [](AutoReply& a) { a.zone = "-0000"; }, "ok"},
        {"zone +05:30", [](AutoReply& a) { a.zone = "+05:30"; }, R"(invalid time zone "+05:30"; expected +hhmm or -hhmm)"},
        {"zone +2400", [](AutoReply& a) { a.zone = "+2400"; }, R"(invalid time zone "+2400"; expected +hhmm or -hhmm)"},
        {"zone +0160", [](AutoReply& a) { a.zone = "+0160"; }, R"(invalid time zone "+0160"; expected +hhmm or -hhmm)"},
        {"zone 0100", [](AutoReply& a) { a.zone = "0100"; }, R"(invalid time zone "0100"; expected +hhmm or -hhmm)"},
        {"zone shown quoted", [](AutoReply& a) { a.zone = "\"\\\n"; }, R"(invalid time zone "\"\\\n"; expected +hhmm or -hhmm)"},
        {"first failure wins",
         [](AutoReply& a) {
             // Two faults at once show the order: the message is checked before the interval, and
             // just the first failure is reported.
             a.message = "";
             a.days = 0;
         },
         "the automatic reply message is empty"},
    };
    for (const auto& c : cases) {
        // A fresh record for each row keeps one change from reaching the next case.
        MailRules r = enabled_reply();
        c.change(r.auto_reply);
        EXPECT_EQ(verdict(r), c.expected) << c.name;
    }
    // The upper end of the range, asked of the parser directly. Hours stop at 23 and minutes at
    // 59, which is why +2400 and +0160 are refused in the table.
    EXPECT_TRUE(parse_zone_offset("+2359"));
}

TEST(ValidateMailRules, DisabledReplyIsNotLookedAt) {
    MailRules r;
    // Apart from the flag every field is wrong: a tab in the subject, no message, two impossible
    // dates, a bad zone and an interval of 0. Setting enabled below is the only change, and the
    // message is then the first fault found.
    r.auto_reply = {false, std::string("\t"), "", "not a date", "2024-13-01", "zone", 0};
    EXPECT_EQ(verdict(r), "ok");
    r.auto_reply.enabled = true;
    EXPECT_EQ(verdict(r), "the automatic reply message is empty");
}

TEST(ValidateMailRules, RulesChecksInOrderWithTheirNumber) {
    const MailRule ok = rule_with(MarkRead{});
    struct Case {
        const char* name;
        std::function<void(std::vector<MailRule>&)> build;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"200 rules", [&](auto& v) { v.assign(200, ok); }, "ok"},
        {"201 rules, the first faulty",
         [&](auto& v) {
             // The first rule is faulty as well, so the message shows that the number of rules is
             // checked before any rule is looked at.
             v.assign(201, ok);
             v[0].actions.clear();
         },
         "too many rules (at most 200)"},
        {"third without action",
         [&](auto& v) {
             // Index 2 is reported as rule 3. The rule is also disabled, and unlike a disabled
             // reply it is still checked.
             v.assign(3, ok);
             v[2].actions.clear();
             v[2].enabled = false;
         },
         "rule 3: the rule has no action"},
        {"21 conditions and no action",
         [&](auto& v) {
             // This rule has no action either, so the limit on conditions must be tested before
             // the missing action.
             MailRule r;
             r.conditions.assign(21, {ConditionField::From, ConditionOp::Is, "x"});
             v = {r};
         },
         "rule 1: too many conditions (at most 20)"},
        {"11 actions",
         [&](auto& v) {
             MailRule r;
             r.actions.assign(11, Flag{});
             v = {r};
         },
         "rule 1: too many actions (at most 10)"},
        {"value with blanks kept",
         [&](auto& v) {
             // Blanks around a value are accepted; only a value made of nothing else counts as
             // empty.
             MailRule r = ok;
             r.conditions = {{ConditionField::Subject, ConditionOp::Contains, "  offer  "}};
             v = {r};
         },
         "ok"},
        {"blank value",
         [&](auto& v) {
             // The value is a single em space, which has no ASCII blank in it but is white space
             // all the same. The good rule in front makes the reported number 2.
             MailRule r = ok;
             r.conditions = {{ConditionField::Subject, ConditionOp::Contains, "\xE2\x80\x83"}};
             v = {ok, r};
         },
         "rule 2: a condition has an empty value"},
        {"value 1001",
         [&](auto& v) {
             // The euro sign takes three bytes, so this is 3003 bytes but 1001 characters, one
             // above the limit.
             MailRule r = ok;
             r.conditions = {{ConditionField::Body, ConditionOp::Is, repeat("\xE2\x82\xAC", 1001)}};
             v = {r};
         },
         "rule 1: a condition value is longer than 1000 characters"},
        {"value with line break",
         [&](auto& v) {
             MailRule r = ok;
             r.conditions = {{ConditionField::From, ConditionOp::Is, "a\nb"}};
             v = {r};
         },
         "rule 1: a condition value must be a single line"},
        {"empty folder", [&](auto& v) { v = {rule_with(MoveTo{""})}; }, "rule 1: a folder name is empty"},
        {"folder of blanks", [&](auto& v) { v = {rule_with(CopyTo{"   "})}; }, "rule 1: a folder name is empty"},
        {"folder with line break", [&](auto& v) { v = {rule_with(MoveTo{"a\nb"})}; }, R"(rule 1: invalid folder name "a\nb")"},
        {"folder 501", [&](auto& v) { v = {rule_with(MoveTo{repeat("f", 501)})}; },
         "rule 1: invalid folder name \"" + repeat("f", 501) + "\""},
        {"folder 500", [&](auto& v) { v = {rule_with(MoveTo{repeat("f", 500)})}; }, "ok"},
        {"folder with an unprintable", [&](auto& v) { v = {rule_with(MoveTo{"a\x7f" "b"})}; },
         R"(rule 1: invalid folder name "a\u{7f}b")"},
    };
    for (const auto& c : cases) {
        MailRules r;
        c.build(r.rules);
        EXPECT_EQ(verdict(r), c.expected) << c.name;
    }
}

TEST(ValidateMailRules, ForwardAddresses) {
    struct Case {
        std::string address;
        bool ok;
    };
    // An address needs exactly one "@" with something on both sides, and no blanks, control
    // characters, quotes, backslashes, commas, semicolons or angle brackets. The length limit is
    // 320: 318 letters and "@b" just fit, one letter more does not. This is stricter than
    // parse_mailbox of the SMTP client, which accepts a quoted user with a blank in it.
    const std::vector<Case> cases = {
        {"a@b", true},
        {"first.last+tag@example.org", true},
        {"@b", false},
        {"a@", false},
        {"a@b@c", false},
        {"a b@c", false},
        {"a\xC2\xA0" "b@c", false},
        {"<a@b>", false},
        {"a@b;c", false},
        {"a\"@b", false},
        {"a,b@c", false},
        {"a\\b@c", false},
        {"a\x01@b", false},
        {"", false},
        {repeat("a", 318) + "@b", true},
        {repeat("a", 319) + "@b", false},
    };
    for (const auto& c : cases) {
        MailRules r;
        r.rules = {rule_with(Forward{c.address, false})};
        EXPECT_EQ(verdict(r), c.ok ? "ok" : "rule 1: invalid forward address " + quoted_form(c.address)) << c.address;
    }
    // The table builds its expected messages with quoted_form, so a fault there would change both
    // sides alike. These two lines pin its output independently.
    EXPECT_EQ(quoted_form("<a@b>"), "\"<a@b>\"");
    // The length is given because the text contains a zero byte, at which a plain literal would
    // end. The seven characters are a, NUL, b, tab, CR, the quote and the backslash.
    EXPECT_EQ(quoted_form(std::string("a\0b\t\r\"\\", 7)), R"("a\0b\t\r\"\\")");
}
