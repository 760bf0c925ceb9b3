// Submission through Dovecot's submission service, a stricter peer, relaying to the harness's SMTP
// server: what arrives there is what the client submitted.
#include <thread>

#include "smtp_fixture.hpp"

namespace smtp_test {
namespace {

struct DovecotSubmission : SmtpTest {
    void SetUp() override {
        if (!hv::submission_available()) GTEST_SKIP() << "dovecot-submissiond is not installed";
    }
};

TEST_F(DovecotSubmission, RelaysWhatWasSubmitted) {
    hv::SmtpServer relay{{.plain_auth = true, .auth_required = false}};
    hv::DovecotOptions o;
    o.submission_relay_port = relay.port();
    hv::Dovecot d{o};
    const auto user = d.create_user("submit");
    std::this_thread::sleep_for(1100ms);  // Dovecot reads a new passwd file at most once a second

    auto m = message_to({{"Bob", "bob@example.org"}}, ".starts with a dot\n");
    m.bcc = {{std::nullopt, "hidden@example.org"}};
    for (auto mechanism_server : {kc::Security::StartTls}) {
        auto r = send({d.host(), d.submission_port(), mechanism_server}, user.name, user.password, m, quick_send(),
                      {"Sender", user.name + "@example.org"});
        ASSERT_TRUE(r.ok()) << r.error().display() << "\n" << d.log();
    }
    ASSERT_TRUE(relay.wait_messages(1, 10s));
    const auto got = relay.messages()[0];
    EXPECT_EQ(got.mail_from, user.name + "@example.org");
    EXPECT_EQ(got.rcpt_to, (std::vector<std::string>{"bob@example.org", "hidden@example.org"}));
    EXPECT_EQ(got.data.find("Bcc:"), std::string::npos);
    EXPECT_NE(got.data.find("\r\n.starts with a dot\r\n"), std::string::npos);

    auto wrong = send({d.host(), d.submission_port(), kc::Security::StartTls}, user.name, "not-it", m);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().kind, kc::ErrorKind::Auth) << wrong.error().text;
    EXPECT_EQ(wrong.error().text.rfind("permanent error (535)", 0), 0u) << wrong.error().text;
}

}  // namespace
}  // namespace smtp_test
