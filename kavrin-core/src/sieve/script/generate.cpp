/*
 * Turns a rule record into the text of a Sieve script. generate_sieve_script runs one Generator
 * over the automatic reply and the enabled rules; each step appends a finished block and marks the
 * extensions that block uses. The text is joined only afterwards, because the require line stands
 * above the blocks but its content is known only once they are built. The whole record, disabled
 * rules included, is also encoded on the marker line, so the script alone is enough to restore it.
 */
#include "sieve/script/generate.hpp"

#include <vector>

#include <fmt/format.h>

#include "base/base64.hpp"

namespace kavrin_core::sieve {

namespace {

// The require line lists the extensions in this order, whatever order they were met in.
enum Extension { kFileinto, kCopy, kImap4flags, kBody, kDate, kRelational, kVacation, kInclude, kExtensionCount };
// Indexed by Extension, as needs is, so the names must stay in the enum's order and a new one goes
// in before kExtensionCount.
constexpr std::string_view kExtensionNames[kExtensionCount] = {"fileinto", "copy", "imap4flags", "body",
                                                               "date",     "relational", "vacation", "include"};

// Blocks are kept in the order the server will run them. That order matters: a stop in one rule
// also skips all later blocks, while the automatic reply comes first and so cannot be skipped by a
// rule.
struct Generator {
    bool needs[kExtensionCount] = {};
    std::vector<std::string> blocks;

    void vacation(const AutoReply& a, std::string_view address) {
        needs[kVacation] = true;
        const std::string zone = a.zone ? " :zone " + sieve_quote(*a.zone) : std::string();
        std::vector<std::string> tests;
        // Both bounds are inclusive: with start 2024-07-01 and end 2024-07-14 the reply is sent on
        // both of those days. Comparing as text gives date order because the fields have a fixed
        // width and run from year to day.
        if (a.start) tests.push_back(fmt::format("currentdate{} :value \"ge\" \"date\" {}", zone, sieve_quote(*a.start)));
        if (a.end) tests.push_back(fmt::format("currentdate{} :value \"le\" \"date\" {}", zone, sieve_quote(*a.end)));
        // Clamps to 1..30: 0 becomes 1, 7 stays 7, 45 becomes 30.
        const std::uint32_t days = a.days == 0 ? 1 : a.days >= 30 ? 30 : a.days;
        std::string command = fmt::format("vacation :days {}", days);
        if (!a.subject.empty()) command += " :subject " + sieve_quote(a.subject);
        // A vacation action answers only mail addressed to a recipient address it knows; this adds
        // the account's own to those.
        if (!address.empty()) command += " :addresses [" + sieve_quote(address) + "]";
        command += " " + sieve_quote(a.message) + ";";
        if (tests.empty()) {
            blocks.push_back(command + "\n");
            return;
        }
        // currentdate comes from the date extension and the :value comparison from relational, so
        // a reply without dates requires neither.
        needs[kDate] = needs[kRelational] = true;
        blocks.push_back(fmt::format("if allof (\n  {}\n) {{\n  {}\n}}\n", fmt::join(tests, ",\n  "), command));
    }

    // Gives one test without a trailing separator; rule adds the commas. Subject, NotContains and
    // the value sale give: not header :contains "subject" "sale".
    std::string test(const RuleCondition& c) {
        const std::string v = sieve_quote(c.value);
        std::string header;
        switch (c.field) {
            case ConditionField::From: header = "\"from\""; break;
            case ConditionField::To: header = "\"to\""; break;
            case ConditionField::Cc: header = "\"cc\""; break;
            case ConditionField::ToOrCc: header = "[\"to\", \"cc\"]"; break;
            case ConditionField::Subject: header = "\"subject\""; break;
            case ConditionField::Body: header.clear(); break;
        }
        std::string contains;
        if (c.field == ConditionField::Body) {
            needs[kBody] = true;
            if (c.op == ConditionOp::Is) return "body :text :is " + v;
            contains = "body :text :contains " + v;
        } else {
            if (c.op == ConditionOp::Is)
                return (c.field == ConditionField::Subject ? "header :is " : "address :is ") + header + " " + v;
            contains = "header :contains " + header + " " + v;
        }
        return c.op == ConditionOp::NotContains ? "not " + contains : contains;
    }

    std::string action(const RuleAction& a) {
        if (std::holds_alternative<MarkRead>(a) || std::holds_alternative<Flag>(a)) {
            needs[kImap4flags] = true;
            // Escaped twice, once for C++ and once for Sieve: the script holds two backslashes
            // before Seen, and the server reads one.
            return std::holds_alternative<MarkRead>(a) ? "addflag \"\\\\Seen\";" : "addflag \"\\\\Flagged\";";
        }
        if (const auto* m = std::get_if<MoveTo>(&a)) {
            needs[kFileinto] = true;
            return "fileinto " + sieve_quote(m->folder) + ";";
        }
        if (const auto* c = std::get_if<CopyTo>(&a)) {
            needs[kFileinto] = needs[kCopy] = true;
            return "fileinto :copy " + sieve_quote(c->folder) + ";";
        }
        // The other four alternatives have returned by now; a new one added to RuleAction without
        // its own branch would make this get throw.
        const auto& f = std::get<Forward>(a);
        if (!f.keep_copy) return "redirect " + sieve_quote(f.to) + ";";
        // A plain redirect cancels the implicit keep, so the message would not stay in the
        // mailbox; :copy leaves the keep in force.
        needs[kCopy] = true;
        return "redirect :copy " + sieve_quote(f.to) + ";";
    }

    void rule(const MailRule& r) {
        std::string block;
        // allof and anyof need at least one test, so a rule without conditions becomes an if true
        // block and match_all has no effect.
        if (r.conditions.empty()) {
            block = "if true {\n";
        } else {
            block = r.match_all ? "if allof (\n" : "if anyof (\n";
            for (std::size_t i = 0; i < r.conditions.size(); ++i) {
                if (i) block += ",\n";
                block += "  " + test(r.conditions[i]);
            }
            block += "\n) {\n";
        }
        // Flag changes first, so they hold for the copies that fileinto and redirect make.
        for (const auto& a : r.actions)
            if (std::holds_alternative<MarkRead>(a) || std::holds_alternative<Flag>(a)) block += "  " + action(a) + "\n";
        // The remaining actions keep their relative order: MoveTo, Flag, CopyTo is written as
        // addflag, fileinto, fileinto :copy.
        for (const auto& a : r.actions)
            if (!std::holds_alternative<MarkRead>(a) && !std::holds_alternative<Flag>(a)) block += "  " + action(a) + "\n";
        // Inside the braces, so it takes effect only when the rule matches.
        if (r.stop) block += "  stop;\n";
        block += "}\n";
        blocks.push_back(std::move(block));
    }
};

}  // namespace

std::string sieve_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\r') {
            // Skipping the LF after a CR keeps a CR LF pair from becoming two line breaks: a CR LF
            // b CR c gives a LF b LF c.
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else out += c;
    }
    out += '"';
    return out;
}

std::string generate_sieve_script(const MailRules& rules, std::string_view account_address,
                                  const std::optional<std::string>& kept_script) {
    Generator g;
    if (rules.auto_reply.enabled) g.vacation(rules.auto_reply, account_address);
    for (const auto& r : rules.rules)
        if (r.enabled) g.rule(r);
    if (kept_script) {
        // The include must stay the last block, since included_script_name looks at the last line
        // only.
        g.needs[kInclude] = true;
        g.blocks.push_back("include :personal " + sieve_quote(*kept_script) + ";\n");
    }

    std::string script;
    script += kScriptHeader;
    script += '\n';
    script += kRulesMarker;
    script += ' ';
    // The payload has to stay on this one line, because rules_from_script decodes nothing beyond
    // the line that starts with the marker.
    base64_encode_append(script, mail_rules_to_json(rules));
    script += '\n';
    std::vector<std::string> names;
    for (int e = 0; e < kExtensionCount; ++e)
        if (g.needs[e]) names.push_back("\"" + std::string(kExtensionNames[e]) + "\"");
    if (!names.empty()) script += fmt::format("require [{}];\n", fmt::join(names, ", "));
    // Each block already ends in LF, so joining with another LF leaves one blank line between
    // blocks.
    if (!g.blocks.empty()) script += fmt::format("\n{}", fmt::join(g.blocks, "\n"));
    return script;
}

}  // namespace kavrin_core::sieve
