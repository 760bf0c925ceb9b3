// The pure parts of the ManageSieve client: endpoint and port, capabilities, names and literals,
// listing entries, reply errors, and the plan of a rules change for every server state.
#include <gtest/gtest.h>

#include "sieve/client/apply_rules.hpp"
#include "sieve/client/commands.hpp"
#include "sieve/client/connect.hpp"

using namespace kavrin_core;
using namespace kavrin_core::sieve;

namespace {
using K = SieveItem::Kind;
// The kind matters as much as the text: the parsers tested here take a string and an atom with the
// same text differently, so each test has to choose the right helper.
SieveItem str(std::string t) { return {K::String, std::move(t)}; }
SieveItem atom(std::string t) { return {K::Atom, std::move(t)}; }
}  // namespace

TEST(SieveEndpoint, PortSetting) {
    struct Case {
        std::optional<std::string> value;
        std::uint16_t port;
    };
    // Blanks around the number are trimmed, among them the no-break space and the ideographic
    // space in UTF-8. What remains may have one plus sign and must be digits from 1 to 65535.
    // Anything else gives 4190 rather than the nearest valid port, so 65536 does not become 65535.
    // The literals are split after a hex escape because it would otherwise take in the digits that
    // follow.
    const std::vector<Case> cases = {
        {"2000", 2000},   {" 2000\t", 2000}, {"\xC2\xA0" "2000\xE3\x80\x80", 2000}, {"+2000", 2000},
        {"65535", 65535}, {"0", 4190},       {"65536", 4190},  {"-1", 4190},      {"+", 4190},
        {"++1", 4190},    {"20 00", 4190},   {"", 4190},       {std::nullopt, 4190}, {"2000x", 4190},
        {"\xFF" "2000", 4190}, {"99999999999999999999", 4190},
    };
    for (const auto& c : cases) {
        // An unset value stays nullopt and is not turned into empty text. The view points into the
        // case's own string, which outlives the call.
        std::optional<std::string_view> v;
        if (c.value) v = *c.value;
        EXPECT_EQ(sieve_port_from_setting(v), c.port) << c.value.value_or("(unset)");
    }
    // The host is taken over from the mail server but its port is not. Tls turns into StartTls,
    // since ManageSieve begins unencrypted and upgrades on the same connection; the other two
    // modes are kept.
    EXPECT_EQ(sieve_endpoint({"imap.example.org", 993, Security::Tls}, std::nullopt),
              (Endpoint{"imap.example.org", 4190, Security::StartTls}));
    EXPECT_EQ(sieve_endpoint({"mail.example.org", 143, Security::StartTls}, "4191"),
              (Endpoint{"mail.example.org", 4191, Security::StartTls}));
    EXPECT_EQ(sieve_endpoint({"localhost", 143, Security::Plain}, std::nullopt), (Endpoint{"localhost", 4190, Security::Plain}));
}

TEST(SieveCapabilitiesParse, NamesIgnoreCaseAndAtomLinesAreSkipped) {
    // A line counts only when its first item is a string, so the SASL atom and the line that opens
    // with a parenthesis leave "plain login" in place. The last SIEVE line with a string value
    // replaces the earlier list instead of adding to it, which is why vacation and body are
    // missing from the result.
    const std::vector<SieveLine> lines = {
        {str("IMPLEMENTATION"), str("x")},
        {str("Sieve"), str("FileInto  vacation\tINCLUDE\xC2\xA0" "body")},
        {str("sasl"), str("plain login")},
        {atom("SASL"), str("XOAUTH2")},
        {str("STARTTLS"), str("ignored")},
        {str("SIEVE")},
        {str("SIEVE"), atom("not-a-string")},
        {str("SIEVE"), str("fileinto include")},
        {},
        {{K::Open, ""}, str("SASL"), str("X")},
    };
    const SieveCapabilities caps = parse_sieve_capabilities(lines);
    EXPECT_EQ(caps.sieve, (std::vector<std::string>{"fileinto", "include"}));
    // Mechanisms are folded to upper case, extensions to lower case.
    EXPECT_EQ(caps.sasl, (std::vector<std::string>{"PLAIN", "LOGIN"}));
    EXPECT_TRUE(caps.starttls);
    EXPECT_TRUE(has_sieve_include(caps));
    // Parsed alone, the second line shows the list that was replaced above, and that double
    // blanks, tabs and no-break spaces all separate names without leaving empty ones.
    const SieveCapabilities earlier = parse_sieve_capabilities({lines[1]});
    EXPECT_EQ(earlier.sieve, (std::vector<std::string>{"fileinto", "vacation", "include", "body"}));
    // The name has to match as a whole word; "includes" does not stand in for "include".
    EXPECT_FALSE(has_sieve_include(parse_sieve_capabilities({{str("SIEVE"), str("fileinto includes")}})));
    EXPECT_EQ(parse_sieve_capabilities({}), SieveCapabilities{});
}

TEST(SieveScriptNames, QuotingAndRefusals) {
    EXPECT_EQ(sieve_script_name("pelora").value(), "\"pelora\"");
    // Each backslash and each quote gets a backslash in front, or the quote would end the string
    // early on the server.
    EXPECT_EQ(sieve_script_name(R"(a\b"c)").value(), R"("a\\b\"c")");
    // Blanks around a name belong to it and are sent unchanged.
    EXPECT_EQ(sieve_script_name("  padded  ").value(), "\"  padded  \"");
    // A name made only of blanks is empty, and a line break counts as a blank here. So "\n" gets
    // this error, while "x\n" below gets the one about line breaks.
    for (std::string_view name : {"", " ", "\xE2\x80\x83", "\n"})
        EXPECT_EQ(sieve_script_name(name).error(), CoreError::parse("the script name is empty")) << name;
    // The explicit length 3 keeps the zero byte and the b in the view; a plain literal would end
    // at the zero. The zero byte is refused with the same text as a line break.
    for (std::string_view name : std::initializer_list<std::string_view>{"a\nb", "a\rb", std::string_view("a\0b", 3), "x\n"})
        EXPECT_EQ(sieve_script_name(name).error(), CoreError::parse("script names must not contain line breaks"));
}

TEST(SieveLiteralCommand, NonSynchronisingUpToFourMebibytes) {
    // The number counts the script's bytes, five for "keep;" and one for its line feed. The plus
    // tells the server that the data follows without waiting for its consent, and the last CR LF
    // ends the command, not the script.
    EXPECT_EQ(sieve_literal_command("CHECKSCRIPT", "keep;\n").value(), "CHECKSCRIPT {6+}\r\nkeep;\n\r\n");
    EXPECT_EQ(sieve_literal_command("PUTSCRIPT \"a\"", "").value(), "PUTSCRIPT \"a\" {0+}\r\n\r\n");
    const std::string max(kMaxScriptBytes, 'k');
    auto ok = sieve_literal_command("PUTSCRIPT \"pelora\"", max);
    ASSERT_TRUE(ok.ok());
    // The header is 31 characters long: 10 up to the first blank, 8 for the quoted name, one
    // blank, 10 for the braces with their content and 2 for CR LF.
    EXPECT_EQ(ok->substr(0, 31), "PUTSCRIPT \"pelora\" {4194304+}\r\n");
    EXPECT_EQ(sieve_literal_command("PUTSCRIPT \"pelora\"", max + "k").error(), CoreError::parse("the script is too large"));
}

// The first item must be a string and gives the name. An atom ACTIVE in any later place, in any
// case, marks the script as active; the same word as a string does not.
TEST(SieveScriptEntries, FromListingLines) {
    EXPECT_EQ(sieve_script_entry({str("a")}), (SieveScriptEntry{"a", false}));
    EXPECT_EQ(sieve_script_entry({str("a"), atom("active")}), (SieveScriptEntry{"a", true}));
    EXPECT_EQ(sieve_script_entry({str("a"), str("ACTIVE")}), (SieveScriptEntry{"a", false}));
    EXPECT_EQ(sieve_script_entry({str("a"), atom("x"), atom("AcTiVe")}), (SieveScriptEntry{"a", true}));
    EXPECT_EQ(sieve_script_entry({atom("a"), atom("ACTIVE")}), std::nullopt);
    EXPECT_EQ(sieve_script_entry({}), std::nullopt);
}

TEST(SieveReplyErrors, ByStatusAndCode) {
    // Nothing connects and this context is never run. The session is there for its host name,
    // which appears in front of the Bye texts.
    asio::io_context io;
    SieveSession s(SieveStream(net::TcpStream(io)), "sieve.example.org", {});
    struct Case {
        SieveResponse reply;
        CoreError error;
    };
    // For No the code picks the kind of error: NONEXISTENT and ENCRYPT-NEEDED have their own,
    // while QUOTA falls back to a protocol error just like a reply without a code. Bye gives a
    // network error. An empty text is replaced by a fixed sentence, so the error never has a blank
    // message.
    const std::vector<Case> cases = {
        {{{}, SieveStatus::No, "NONEXISTENT", "no such script"}, CoreError::not_found("no such script")},
        {{{}, SieveStatus::No, "ENCRYPT-NEEDED", ""}, CoreError::tls("the server refused the command")},
        {{{}, SieveStatus::No, std::nullopt, ""}, CoreError::protocol("the server refused the command")},
        {{{}, SieveStatus::No, "QUOTA", "full"}, CoreError::protocol("full")},
        {{{}, SieveStatus::Bye, std::nullopt, "shutting down"}, CoreError::network("sieve.example.org: shutting down")},
        {{{}, SieveStatus::Bye, std::nullopt, ""}, CoreError::network("sieve.example.org: the server ended the session")},
    };
    for (const auto& c : cases) EXPECT_EQ(sieve_reply_error(s, c.reply), c.error) << c.error.text;
    // Whole seconds are shown without decimals, and shorter times as a fraction of a second.
    EXPECT_EQ(sieve_timeout_text("h", std::chrono::seconds(30)), "h did not answer within 30 s");
    EXPECT_EQ(sieve_timeout_text("h", std::chrono::milliseconds(250)), "h did not answer within 0.25 s");
}

TEST(RulesChangePlan, EveryServerState) {
    MailRules install;
    install.rules = {MailRule{}};
    install.rules[0].actions = {Flag{}};
    const MailRules remove;
    using E = std::vector<SieveScriptEntry>;
    // The include stands after a comment and another command, so it has to be found further down
    // than the first line.
    const std::string includes_s = "# x\nkeep;\ninclude :personal \"S\";\n";
    struct Case {
        const char* name;
        E scripts;
        std::optional<std::string> rules_text;
        RulesChange expected;  // install is set per run
    };
    // After install come whether pelora is listed, whether it is active, and which other script
    // has to keep running. That script is the active one, or, when pelora itself is active, the
    // one its text includes. An include of pelora itself or of a script not in the list gives
    // none. Names are compared with their case, so "Pelora" is treated like any other script.
    const std::vector<Case> cases = {
        {"no script", {}, std::nullopt, {false, false, false, std::nullopt}},
        {"none active, no pelora", {{"a", false}}, std::nullopt, {false, false, false, std::nullopt}},
        {"S active", {{"a", false}, {"S", true}}, std::nullopt, {false, false, false, "S"}},
        {"pelora listed, S active", {{"pelora", false}, {"S", true}}, std::nullopt, {false, true, false, "S"}},
        {"pelora listed, none active", {{"pelora", false}}, std::nullopt, {false, true, false, std::nullopt}},
        {"pelora active, includes S", {{"S", false}, {"pelora", true}}, includes_s, {false, true, true, "S"}},
        {"pelora active, includes a missing script", {{"pelora", true}}, includes_s, {false, true, true, std::nullopt}},
        {"pelora active, includes itself", {{"pelora", true}}, "include :personal \"pelora\";", {false, true, true, std::nullopt}},
        {"pelora active, no include", {{"S", false}, {"pelora", true}}, "keep;\n", {false, true, true, std::nullopt}},
        {"Pelora is not the rules script", {{"Pelora", true}}, std::nullopt, {false, false, false, "Pelora"}},
    };
    for (const auto& c : cases) {
        // Each state is planned in both directions. Only install may differ between the two runs,
        // because the other fields describe the server and not the wanted rules.
        for (bool installing : {true, false}) {
            auto plan = plan_rules_change(installing ? install : remove, c.scripts, c.rules_text, true);
            ASSERT_TRUE(plan.ok()) << c.name;
            RulesChange expected = c.expected;
            expected.install = installing;
            EXPECT_EQ(*plan, expected) << c.name << (installing ? " (install)" : " (remove)");
        }
    }
    // Only an enabled reply or a non-empty list installs; a disabled rule counts.
    MailRules reply_only;
    reply_only.auto_reply.enabled = true;
    EXPECT_TRUE(plan_rules_change(reply_only, {}, std::nullopt, true)->install);
    MailRules disabled_rule = install;
    disabled_rule.rules[0].enabled = false;
    EXPECT_TRUE(plan_rules_change(disabled_rule, {}, std::nullopt, true)->install);
}

// The last argument says whether the server has the include extension; it is false throughout. The
// extension matters only when another script is active and rules are to be installed, because only
// then must the rules script include it.
TEST(RulesChangePlan, KeptScriptNeedsTheIncludeExtensionOnlyToInstall) {
    MailRules install;
    install.auto_reply.enabled = true;
    const std::vector<SieveScriptEntry> other_active = {{"S", true}};
    auto refused = plan_rules_change(install, other_active, std::nullopt, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              CoreError::protocol("the server does not support the Sieve \"include\" extension, so the active script "
                                  "\"S\" cannot keep running next to the rules; it was left unchanged"));
    // S is listed but not active, so there is nothing to keep running.
    EXPECT_TRUE(plan_rules_change(install, {{"S", false}}, std::nullopt, false).ok());
    // The active pelora script includes nothing, so replacing it loses no other script.
    EXPECT_TRUE(plan_rules_change(install, {{"pelora", true}}, "keep;", false).ok());
    // Removing rules needs no include, even though S is active.
    EXPECT_TRUE(plan_rules_change(MailRules{}, other_active, std::nullopt, false).ok());
}
