/*
 * Feeds fixed strings to the functions that decide which addresses the shell opens or loads, how
 * large a call's arguments count, and what text goes into its pages. These functions take plain
 * values and give plain results, so no window is needed, and the tests share no state and can run
 * in any order. Most work through rows of input and expected answer, with near misses next to the
 * accepted forms, because the rules turn on exact prefixes, separators and escapes.
 */
#include <gtest/gtest.h>

#include "shell/page_script.hpp"
#include "shell/policy.hpp"

namespace pelora_lib::shell {
namespace {

// The scheme is compared without regard to case. http and https also need the two slashes, so
// "https:x" fails, while mailto and tel do without. A space or line break anywhere refuses the
// address, as does a missing scheme.
TEST(ShellPolicy, OpenerTakesOnlyFourSchemes) {
    for (auto [url, ok] : std::vector<std::pair<const char*, bool>>{
             {"https://example.org/x", true}, {"HTTP://example.org", true}, {"mailto:a@b.c", true},
             {"tel:+123", true}, {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
             {"pelora://app/index.html", false}, {"ftp://x", false}, {"https:x", false},
             {"https://a b", false}, {"https://a\nb", false}, {"", false}, {"//example.org", false}})
        EXPECT_EQ(opener_allows(url), ok) << url;
}

// The host has to end with the text or at a slash, so "app.evil" and "appx" do not pass as "app".
// The match also starts at the first character: an app address inside the path of another does not
// count.
TEST(ShellPolicy, AppOriginIsExact) {
    EXPECT_TRUE(is_app_uri("pelora://app/index.html"));
    EXPECT_TRUE(is_app_uri("pelora://app"));
    EXPECT_FALSE(is_app_uri("pelora://app.evil/index.html"));
    EXPECT_FALSE(is_app_uri("pelora://appx/"));
    EXPECT_FALSE(is_app_uri("http://127.0.0.1/pelora://app/"));
    EXPECT_TRUE(is_print_uri("pelora-print://localhost/abc"));
    EXPECT_FALSE(is_print_uri("pelora-print://localhost.evil/abc"));
}

// The decision of a navigation does not say which frame goes: inner documents pass for every frame,
// and the main frame is held to its own documents when its response arrives or it commits.
TEST(ShellPolicy, FramesAndTheMainDocument) {
    // The one outside origin let through, and only for app windows. The row with port 40000 begins
    // with this very text and must still fail, so a bare prefix comparison would not do.
    const std::string foreign = "http://127.0.0.1:4000";
    // Each address is asked for both window kinds, app and print, and for both stages.
    // about:srcdoc shows the difference between the stages: it may load in a frame of either kind
    // but not as the main document.
    struct Case {
        const char* uri;
        bool app_navigation, app_main, print_navigation, print_main;
    } cases[] = {
        {"pelora://app/index.html?compose=7", true, true, false, false},
        {"pelora-print://localhost/doc1", false, false, true, true},
        {"about:srcdoc", true, false, true, false},
        {"ABOUT:srcdoc", true, false, true, false},
        {"about:blank", false, false, false, false},
        {"about:blank#x", false, false, false, false},
        {"about:srcdoc2", false, false, false, false},
        {"blob:pelora://app/5c2f", true, false, true, false},
        {"data:text/html,<p>x", true, false, true, false},
        {"DATA:text/plain,x", true, false, true, false},
        {"javascript:alert(1)", false, false, false, false},
        {"file:///etc/passwd", false, false, false, false},
        {"https://example.org/", false, false, false, false},
        {"http://127.0.0.1:4000/foreign.html", true, true, false, false},
        {"http://127.0.0.1:40000/", false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(navigation_allowed(false, c.uri, foreign), c.app_navigation) << c.uri;
        EXPECT_EQ(main_document_allowed(false, c.uri, foreign), c.app_main) << c.uri;
        EXPECT_EQ(navigation_allowed(true, c.uri, foreign), c.print_navigation) << c.uri;
        EXPECT_EQ(main_document_allowed(true, c.uri, foreign), c.print_main) << c.uri;
    }
    // without a test origin no foreign page loads
    EXPECT_FALSE(navigation_allowed(false, "http://127.0.0.1:4000/foreign.html", ""));
}

TEST(ShellPolicy, ArgumentSizeLeavesEscapesOut) {
    for (auto [text, size] : std::vector<std::pair<std::string, std::size_t>>{
             {R"({"a":1})", 7},
             {R"({"s":"a\"b"})", 11},
             {R"(["\\\\"])", 6},
             {R"(["\u00e9\n"])", 10},
             {"", 0},
             {"\\", 0},
         })
        EXPECT_EQ(json_payload_size(text), size) << text;
    // a JSON text carried as a string counts at its own size
    const std::string state = R"({"v":1,"compose":{"html":"<p class=\"x\">\\</p>"}})";
    // Wrapping the state in another JSON text puts a backslash before each quote and backslash in
    // it. Those drop out of the count again, leaving the state's own length plus the 12 characters
    // of the wrapper.
    const std::string args = nlohmann::json{{"state", state}}.dump();
    EXPECT_EQ(json_payload_size(args), state.size() + std::string(R"({"state":""})").size());
    EXPECT_EQ(arguments_sentence("list_accounts", arguments_too_large_tail(65 * 1024 * 1024)),
              "The arguments of the command list_accounts are larger than the 65 MiB one call may carry.");
    // A limit that is not a whole number of MiB is given in bytes, where 65 * 1024 * 1024 reads as
    // 65 MiB.
    EXPECT_EQ(arguments_too_large_tail(1000), " are larger than the 1000 bytes one call may carry.");
}

// The sources go at the end of the script-src directive, before its semicolon or the end of the
// text, and leave the other directives alone. An empty list changes nothing, even without a
// script-src.
TEST(ShellPolicy, ScriptSourcesJoinScriptSrc) {
    EXPECT_EQ(csp_with_script_sources("default-src 'self'; script-src 'self'; object-src 'none'", {"'sha256-x'"}),
              "default-src 'self'; script-src 'self' 'sha256-x'; object-src 'none'");
    EXPECT_EQ(csp_with_script_sources("a; script-src 'self'", {"'h1'", "'h2'"}), "a; script-src 'self' 'h1' 'h2'");
    EXPECT_EQ(csp_with_script_sources("a", {}), "a");
}

// The ampersand must not be escaped after the others, or the &lt; made from a bracket would turn
// into &amp;lt;.
TEST(ShellPolicy, MarkupIsEscaped) {
    EXPECT_EQ(escape_markup("<b>Tom & \"Jerry\"</b> it's"), "&lt;b&gt;Tom &amp; &quot;Jerry&quot;&lt;/b&gt; it&apos;s");
}

// The label carries a quote and the line separator U+2028, which older script engines take as a
// line end inside a string. Both must arrive as escapes or the literal could break off early.
TEST(ShellPolicy, PageScriptCarriesTokenAndLabelAsLiterals) {
    auto s = page_script("abc123", "compose-\"x</script>\u2028", 3 * 1024 * 1024);
    EXPECT_NE(s.find("var TOKEN = \"abc123\";"), std::string::npos);
    // The limit goes in twice, as the number the script can compare with and as the ready-made end
    // of the error sentence: 3 * 1024 * 1024 is 3145728, or 3 MiB.
    EXPECT_NE(s.find("var MAX_ARGS = 3145728;"), std::string::npos);
    EXPECT_NE(s.find(R"(var TOO_LARGE = " are larger than the 3 MiB one call may carry.";)"), std::string::npos);
    EXPECT_NE(s.find(R"(var LABEL = "compose-\"x</script>\u2028";)"), std::string::npos);
    // The placeholder must be gone everywhere, not only where the token is assigned.
    EXPECT_EQ(s.find("__TOKEN__"), std::string::npos);
}

}  // namespace
}  // namespace pelora_lib::shell
