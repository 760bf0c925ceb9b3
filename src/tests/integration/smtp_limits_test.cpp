// smtp_limits through the dispatcher against the harness's SMTP server: where SIZE shows, the cache,
// a silent server and a server without STARTTLS.

#include "sending_support.hpp"

namespace sending_test {
namespace {

// The search moves on by one character after each hit, so overlapping hits count: "aa" in "aaa" is
// found at 0 and 1, giving 2. An empty needle matches at every position and gives text.size() + 1.
std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

TEST(SmtpLimits, WhereTheSizeShowsAndWhatIsCached) {
    // auth says whether the client is expected to log in during the query. It does so only when
    // the greeting phase showed no SIZE, so a server that never shows one is also asked after
    // login before the answer is null.
    struct Case {
        std::string variant;
        std::string size;
        std::string answer;
        bool auth;
    };
    const std::vector<Case> cases = {
        {"default", "on", R"({"maxSize":10485760})", false},
        {"size-after-auth", "after-auth", R"({"maxSize":10485760})", true},
        {"size-off", "off", R"({"maxSize":null})", true},
    };
    for (const auto& c : cases) {
        hv::SmtpOptions o;
        o.size = c.size;
        // Options count only when a variant is first started, so each SIZE mode needs a variant
        // name of its own.
        auto& s = smtp(c.variant, o);
        const auto u = next_user();
        SendingFixture f(dovecot(), s, {u.name, u.password});
        // The server is shared between tests and may already hold transcripts, so the checks below
        // count from this number.
        const auto before = s.transcripts().size();
        auto [ok, answer] = f.call("smtp_limits");
        ASSERT_TRUE(ok) << c.variant << " " << answer.dump();
        EXPECT_EQ(answer.dump(), c.answer) << c.variant;
        const auto transcript = s.wait_transcript(before);
        EXPECT_EQ(transcript.find("C: AUTH") != std::string::npos, c.auth) << transcript;
        EXPECT_NE(transcript.find("C: STARTTLS"), std::string::npos) << transcript;
        EXPECT_NE(transcript.find("C: QUIT"), std::string::npos) << transcript;

        // a cached answer, null included, asks nobody
        auto [ok2, again] = f.call("smtp_limits");
        ASSERT_TRUE(ok2);
        EXPECT_EQ(again.dump(), c.answer);
        // Still one dialogue after two calls: the second was answered from the cache.
        EXPECT_EQ(s.transcripts().size(), before + 1) << c.variant;

        // the account's session state closed: asked anew
        f.state->smtp_limits.forget(f.account.id);
        ASSERT_TRUE(f.call("smtp_limits").first);
        EXPECT_EQ(s.transcripts().size(), before + 2) << c.variant;
    }
}

TEST(SmtpLimits, ASilentServerRunsIntoTheLimitAndNothingIsCached) {
    auto& s = smtp();
    const auto u = next_user();
    auto settings = quick_smtp();
    settings.size_query_limit = 300ms;
    SendingFixture f(dovecot().host(), dovecot().imap_port(), {s.host(), s.silent_port(), kavrin_core::Security::Tls},
                     {u.name, u.password}, settings);
    const auto started = std::chrono::steady_clock::now();
    auto [ok, answer] = f.call("smtp_limits");
    ASSERT_FALSE(ok);
    EXPECT_EQ(answer, error("network", s.host() + ":" + std::to_string(s.silent_port()) + " did not answer in time"));
    // The TLS handshake timeout in quick_smtp() is itself 5s, so finishing sooner shows that the
    // 300ms query limit ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // nullopt means no entry at all, unlike the null cached for a server that shows no SIZE. A
    // timeout must not be remembered as "no limit".
    EXPECT_EQ(f.state->smtp_limits.lookup(f.account.id), std::nullopt);
}

TEST(SmtpLimits, AStartTlsAccountWhoseServerDoesNotOfferItStillSaysQuit) {
    hv::SmtpOptions o;
    o.starttls = false;
    auto& s = smtp("no-starttls", o);
    const auto u = next_user();
    SendingFixture f(dovecot(), s, {u.name, u.password});
    const auto before = s.transcripts().size();
    auto [ok, answer] = f.call("smtp_limits");
    ASSERT_FALSE(ok);
    EXPECT_EQ(answer, error("tls", s.host() + " does not offer STARTTLS"));
    const auto transcript = s.wait_transcript(before);
    EXPECT_EQ(count_of(transcript, "C: QUIT"), 1u) << transcript;
    // Without STARTTLS the dialogue ends before any login, so the password is never sent
    // unencrypted.
    EXPECT_EQ(transcript.find("C: AUTH"), std::string::npos) << transcript;
}

TEST(SmtpLimits, UnknownAccountAndPlainToAnotherHost) {
    const auto u = next_user();
    // The expected code is "tls" and not "network": the account's settings are refused, whether or
    // not the host could be reached.
    SendingFixture f(dovecot().host(), dovecot().imap_port(), {"mail.example.org", 25, kavrin_core::Security::Plain},
                     {u.name, u.password});
    // The explicit accountId stops call() from filling in the fixture's own account.
    auto [ok, answer] = f.call("smtp_limits", {{"accountId", "nobody"}});
    ASSERT_FALSE(ok);
    EXPECT_EQ(answer, error("notFound", "Unknown account"));
    auto [ok2, plain] = f.call("smtp_limits");
    ASSERT_FALSE(ok2);
    EXPECT_EQ(plain, error("tls", "unencrypted connections are only allowed to localhost, not mail.example.org"));
}

}  // namespace
}  // namespace sending_test
