// The rules script: golden scripts (tests/fixtures/sieve, NAME.in.json -> NAME.sieve; the integration
// tests compile each with sievec), quoting, and reading the rules and the kept script back.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "sieve/script/generate.hpp"
#include "sieve/script/read_back.hpp"

using namespace kavrin_core;
using namespace kavrin_core::sieve;
namespace fs = std::filesystem;

namespace {

// ctest names the source folder; __FILE__ may be relative to a build folder (ccache's base_dir).
fs::path golden_dir() {
    // When the variable is set it wins over the path compiled into the test.
    if (const char* src = std::getenv("VELOMIR_SOURCE_DIR")) return fs::path(src) / "kavrin-core/tests/fixtures/sieve";
    // Two steps up from the test source: tests/unit/NAME.cpp gives tests/unit, then tests, to
    // which fixtures/sieve is added. Moving this source to another depth would break the path.
    return fs::path(__FILE__).parent_path().parent_path() / "fixtures" / "sieve";
}

// Binary mode keeps line ends as they are stored, which the comparison byte by byte needs. A file
// that cannot be opened gives an empty string, so a missing golden script shows up as a mismatch
// and not as a read error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Puts a CR before each LF without looking at what precedes it, so the input must have bare LF
// line ends: "a\r\n" would become "a\r\r\n".
std::string crlf(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Encodes the JSON bytes exactly as given. To match a generated script the argument must therefore
// be what mail_rules_to_json writes, key order included.
std::string marker_for(std::string_view json) { return "# pelora-rules-v1: " + base64_encode(json) + "\n"; }

// The record holds parts that do not take effect, namely a disabled reply with days 0 and a
// disabled rule. Reading it back equal shows that the marker keeps them unchanged.
MailRules sample_rules() {
    MailRules r;
    r.auto_reply = {false, "s", "m", "2024-01-01", std::nullopt, "+0100", 0};
    MailRule a;
    a.id = "1";
    a.conditions = {{ConditionField::From, ConditionOp::Contains, "report"}};
    a.actions = {MoveTo{"Archive"}, Forward{"x@y", true}};
    MailRule b = a;
    b.enabled = false;
    r.rules = {a, b};
    return r;
}

}  // namespace

TEST(SieveScript, WorkedExampleLineByLine) {
    MailRules rules;
    MailRule r;
    r.conditions = {{ConditionField::From, ConditionOp::Contains, "report"},
                    {ConditionField::Subject, ConditionOp::NotContains, "offer"}};
    // The record lists the move before the flag, but the expected script has addflag before
    // fileinto. In Sieve fileinto stores the message with the flags set so far, so the other order
    // would file it unread.
    r.actions = {MoveTo{"Archive"}, MarkRead{}};
    r.stop = true;
    rules.rules = {r};
    const std::string json =
        R"({"autoReply":{"enabled":false,"subject":"","message":"","start":null,"end":null,"zone":null,"days":1},)"
        R"("rules":[{"id":"","name":"","enabled":true,"matchAll":true,"conditions":[{"field":"from","op":"contains","value":"report"},)"
        R"({"field":"subject","op":"notContains","value":"offer"}],"actions":[{"type":"moveTo","folder":"Archive"},{"type":"markRead"}],"stop":true}]})";
    // The flag goes through two levels of escaping: four backslashes in this source are two in the
    // script, and those are one in the flag name \Seen. The condition list is joined by allof
    // because match_all is true by default, and notContains becomes a negated :contains test.
    const std::string expected = "# Velomir rules \xE2\x80\x94 managed by the Velomir app; edits here are overwritten.\n" +
                                 marker_for(json) +
                                 "require [\"fileinto\", \"imap4flags\"];\n"
                                 "\n"
                                 "if allof (\n"
                                 "  header :contains \"from\" \"report\",\n"
                                 "  not header :contains \"subject\" \"offer\"\n"
                                 ") {\n"
                                 "  addflag \"\\\\Seen\";\n"
                                 "  fileinto \"Archive\";\n"
                                 "  stop;\n"
                                 "}\n";
    EXPECT_EQ(generate_sieve_script(rules, "", std::nullopt), expected);
}

TEST(SieveScript, GoldenScripts) {
    // Being set is enough, even to an empty value. In this mode each golden file is written just
    // before it is compared, so that comparison cannot fail; the checks for line ends and reading
    // back still count.
    const bool update = std::getenv("VELOMIR_UPDATE_GOLDEN") != nullptr;
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(golden_dir())) {
        const std::string file = entry.path().filename().string();
        // The suffix has 8 characters. The size test comes first because a shorter name would make
        // the unsigned subtraction wrap. For "ab.in.json", of size 10, the comparison starts at 2,
        // and "ab" later becomes "ab.sieve".
        if (file.size() < 8 || file.compare(file.size() - 8, 8, ".in.json") != 0) continue;
        ++seen;
        const auto in = json::Json::parse(slurp(entry.path()));
        auto rules = mail_rules_from_value(in.at("rules"));
        ASSERT_TRUE(rules.ok()) << file << ": " << rules.error().text();
        std::optional<std::string> kept;
        if (!in.at("kept").is_null()) kept = in.at("kept").get<std::string>();
        const std::string script = generate_sieve_script(*rules, in.at("address").get<std::string>(), kept);
        const fs::path golden = golden_dir() / (file.substr(0, file.size() - 8) + ".sieve");
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the next one reads the file.
        if (update) std::ofstream(golden, std::ios::binary) << script;
        EXPECT_EQ(script, slurp(golden)) << file;
        EXPECT_EQ(script.find('\r'), std::string::npos) << file;
        // The same input a second time must give the same bytes; a script that depended on the
        // time or on earlier calls would fail.
        EXPECT_EQ(generate_sieve_script(*rules, in.at("address").get<std::string>(), kept), script) << file;
        // The marker carries the record as it was given, disabled parts and unclamped days included.
        auto back = rules_from_script(script);
        ASSERT_TRUE(back.has_value()) << file;
        EXPECT_EQ(*back, *rules) << file;
        // Reading back must not depend on the line ends. The check for CR above matters here,
        // since crlf would double any CR already present.
        EXPECT_EQ(rules_from_script(crlf(script)), back) << file;
        EXPECT_EQ(included_script_name(script), kept) << file;
        EXPECT_EQ(included_script_name(crlf(script)), kept) << file;
    }
    // Without a lower limit an empty folder, or a changed file suffix, would let the loop run zero
    // times and the test pass.
    EXPECT_GE(seen, 10);
}

TEST(SieveScript, NothingToRunIsTwoLines) {
    // The address alone adds no line: with no rule, no enabled reply and no kept script, just the
    // heading comment and the marker remain. The second check takes everything after the first LF,
    // so nothing may follow the marker.
    const std::string script = generate_sieve_script(MailRules{}, "me@example.org", std::nullopt);
    EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 2);
    EXPECT_EQ(script.substr(script.find('\n') + 1), marker_for(mail_rules_to_json(MailRules{})));
}

TEST(SieveScript, QuoteEscapesOnlyBackslashAndQuoteAndEndsLinesWithLf) {
    struct Case {
        std::string in, out;
    };
    // CR LF counts as one line end and a lone CR as another, so "a\r\r\nb" gives two LFs: one for
    // the first CR and one for the pair after it. Tabs, control characters and UTF-8 bytes pass
    // unchanged. In the last row the inner quotes are escaped, so the discard stays text inside
    // the string and is not a command.
    const std::vector<Case> cases = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {R"(a"b)", R"("a\"b")"},
        {R"(a\b)", R"("a\\b")"},
        {R"(\")", R"("\\\"")"},
        {"a\r\nb", "\"a\nb\""},
        {"a\rb", "\"a\nb\""},
        {"a\r\r\nb", "\"a\n\nb\""},
        {"a\n\tb\x01", "\"a\n\tb\x01\""},
        {"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", "\"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85\""},
        {"x\"; discard; \"", R"("x\"; discard; \"")"},
    };
    for (const auto& c : cases) EXPECT_EQ(sieve_quote(c.in), c.out) << c.in;
}

TEST(SieveScript, RulesFromScriptReadsOnlyTheLeadingMarker) {
    const MailRules rules = sample_rules();
    const std::string json = mail_rules_to_json(rules);
    const std::string b64 = base64_encode(json);
    const std::string good = "# pelora-rules-v1: " + b64;
    struct Case {
        const char* name;
        std::string script;
        bool found;
    };
    // Comments and blank lines may precede the marker, but a command ends the search. A comment
    // that only resembles the marker is passed over, while a real marker with a bad payload
    // settles the result, even if a good one follows. The row with "*" replaces one character and
    // keeps the length, so the alphabet alone is at fault. In the row with a line break, the first
    // 8 characters are valid base64 for the 6 bytes {"auto, which are not complete JSON.
    const std::vector<Case> cases = {
        {"marker first", good + "\nkeep;\n", true},
        {"after comments and blanks", "# one\n\n  \t\n# two\r\n" + good + "\r\nkeep;\r\n", true},
        {"no space after colon", "# pelora-rules-v1:" + b64 + "\n", true},
        {"blanks after payload", good + " \t\xC2\xA0\n", true},
        {"last line without LF", good, true},
        {"command first", "require [\"fileinto\"];\n" + good + "\n", false},
        {"no space after hash", "#pelora-rules-v1: " + b64 + "\n", false},
        {"capitals", "# PELORA-rules-v1: " + b64 + "\n", false},
        {"capitals then correct", "# PELORA-rules-v1: " + b64 + "\n" + good + "\n", true},
        {"outside the alphabet", "# pelora-rules-v1: " + b64.substr(0, 4) + "*" + b64.substr(5) + "\n", false},
        {"padding missing", "# pelora-rules-v1: " + base64_encode(json + "  ").substr(0, base64_encode(json + "  ").size() - 1) + "\n", false},
        {"line break inside", "# pelora-rules-v1: " + b64.substr(0, 8) + "\n" + b64.substr(8) + "\n", false},
        {"blank inside", "# pelora-rules-v1: " + b64.substr(0, 8) + " " + b64.substr(8) + "\n", false},
        {"empty payload", "# pelora-rules-v1:\n", false},
        {"a JSON string", "# pelora-rules-v1: " + base64_encode("\"rules\"") + "\n", false},
        {"a key twice", "# pelora-rules-v1: " + base64_encode(R"({"rules":[],"rules":[]})") + "\n", false},
        {"text after the value", "# pelora-rules-v1: " + base64_encode("{} {}") + "\n", false},
        {"JSON white space around", "# pelora-rules-v1: " + base64_encode(" \r\n{}\t") + "\n", true},
        {"only the first marker counts", "# pelora-rules-v1: " + base64_encode("[") + "\n" + good + "\n", false},
        {"empty", "", false},
        {"white space", " \n\t\r\n\xE2\x80\x83", false},
    };
    for (const auto& c : cases) {
        auto got = rules_from_script(c.script);
        EXPECT_EQ(got.has_value(), c.found) << c.name;
        // That row carries {} and so reads as the default record, not as the sample. The name is
        // wrapped in a string_view because comparing two char pointers would compare addresses.
        if (got && std::string_view(c.name) != "JSON white space around") {
            EXPECT_EQ(*got, rules) << c.name;
        }
    }
    // Strict base64: the unused bits of the last character must be zero.
    EXPECT_EQ(base64_decode_strict("QQ=="), std::optional<std::string>("A"));
    EXPECT_EQ(base64_decode_strict("QR=="), std::nullopt);
    EXPECT_EQ(base64_decode_strict("QUI="), std::optional<std::string>("AB"));
    EXPECT_EQ(base64_decode_strict("QUJ="), std::nullopt);
    EXPECT_EQ(base64_decode_strict("QQ"), std::nullopt);
    EXPECT_EQ(base64_decode_strict("Q==="), std::nullopt);
    EXPECT_EQ(base64_decode_strict("QQ==QQ=="), std::nullopt);
    EXPECT_EQ(base64_decode_strict(""), std::optional<std::string>(""));
}

TEST(SieveScript, IncludedScriptNameReadsOnlyTheLastLine) {
    struct Case {
        const char* name;
        std::string script;
        std::optional<std::string> kept;
    };
    // The words before the name must match exactly, single spaces included, while blanks around
    // the line and before the semicolon are ignored. A backslash is dropped and the character
    // after it taken as it is, so \d gives d. An empty name is a result of its own, distinct from
    // finding no include.
    const std::vector<Case> cases = {
        {"generated", "keep;\ninclude :personal \"old\";\n", "old"},
        {"spaces before the semicolon", "include :personal \"old\"  ;", "old"},
        {"spaces around the line", "x;\n \t include :personal \"old\"; \r\n", "old"},
        {"blank lines after", "include :personal \"old\";\n\n  \n", "old"},
        {"escapes", R"(include :personal "a \"b\" \\c\d";)", R"(a "b" \cd)"},
        {"empty name", "include :personal \"\";", ""},
        {"global", "include :global \"old\";", std::nullopt},
        {"two spaces", "include  :personal \"old\";", std::nullopt},
        {"no closing quote", "include :personal \"old;", std::nullopt},
        {"ends after backslash", "include :personal \"old\\", std::nullopt},
        {"text after the semicolon", "include :personal \"old\"; keep;", std::nullopt},
        {"not the last line", "include :personal \"old\";\nkeep;\n", std::nullopt},
        {"a comment last", "include :personal \"old\";\n# end\n", std::nullopt},
        {"no quote", "include :personal old;", std::nullopt},
        {"prefix only", "include :personal ", std::nullopt},
        {"empty", "", std::nullopt},
        {"white space", "  \n\t", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(included_script_name(c.script), c.kept) << c.name;
    // The include line of the generator reads back as the name it was made from.
    for (std::string name : {"a", "a b", "\\", "\"", "x\\\"y", "\xD8\xB3 \xE2\x80\x83", " lead", "trail "}) {
        MailRules rules;
        // The names with backslashes and quotes need the generator's escaping and the reader's
        // unescaping to be exact inverses. The leading and trailing blanks must survive, so
        // trimming may not reach inside the quotes.
        EXPECT_EQ(included_script_name(generate_sieve_script(rules, "", name)), name) << name;
    }
}
