// save_draft through the dispatcher against Dovecot: the new copy and its reference, the lookup when
// the server does not report the UID, and the removal of the copy it replaces.

#include "sending_support.hpp"

namespace sending_test {
namespace {

using mail_test::Observer;

TEST(SaveDraft, StoresASeenDraftAnswersItsUidAndRemovesThePreviousCopy) {
    const auto u = next_user();
    SendingFixture f(dovecot(), smtp(), {u.name, u.password});
    json m = composed("Work in progress");
    m["bcc"] = json::array({address("hidden@example.org")});
    auto [ok, first] = f.call("save_draft", {{"message", m}});
    ASSERT_TRUE(ok) << first.dump();
    EXPECT_EQ(first.dump(), R"({"folder":"Drafts","uid":1})");

    m["sendAt"] = "2030-03-04T12:00:00+03:00";
    auto [ok2, second] = f.call("save_draft", {{"message", m}, {"previous", first}});
    ASSERT_TRUE(ok2) << second.dump();
    EXPECT_EQ(second.dump(), R"({"folder":"Drafts","uid":2})");

    Observer o(dovecot(), u);
    EXPECT_EQ(o.search("Drafts", "ALL"), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(o.search("Drafts", "SEEN DRAFT"), (std::vector<std::uint32_t>{2}));
    const auto stored = fetch_all(o, "Drafts");
    EXPECT_NE(stored.find("X-Pelora-Send-At: 2030-03-04T09:00:00Z"), std::string::npos) << stored;
    EXPECT_NE(stored.find("Bcc: hidden@example.org"), std::string::npos) << stored;

    // nothing was sent, and a previous copy that names no draft stays
    dovecot().append(u, "INBOX", mail_test::message("received"));
    auto [ok3, third] = f.call("save_draft", {{"message", m}, {"previous", {{"folder", "INBOX"}, {"uid", 1}}}});
    ASSERT_TRUE(ok3) << third.dump();
    EXPECT_EQ(o.count("INBOX"), 1u);
    EXPECT_EQ(o.count("Drafts"), 2u);
}

TEST(SaveDraft, WithoutAppendUidTheNewCopyIsFoundByItsMessageId) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> rewrite;
    };
    const std::vector<Case> cases = {
        // the scan of the newest drafts finds it
        {"scan", {{"[APPENDUID", "[XAPPENDUID"}}},
        // the server shows twelve newer drafts (UIDs it then has no messages for): the Message-ID search
        {"behind newer drafts", {{"[APPENDUID", "[XAPPENDUID"}, {"UID ALL 1\r\n", "UID ALL 1:13\r\n"}}},
    };
    for (const auto& c : cases) {
        const auto u = next_user();
        hv::SplitProxy proxy({.target_port = dovecot().imap_port(), .chunk = 4096, .delay = 0ms, .rewrite = c.rewrite});
        SendingFixture f(proxy.host(), proxy.port(), {"127.0.0.1", 1, kavrin_core::Security::Plain}, {u.name, u.password});
        auto [ok, answer] = f.call("save_draft", {{"message", composed("Draft " + c.name)}});
        ASSERT_TRUE(ok) << c.name << " " << answer.dump();
        EXPECT_EQ(answer.dump(), R"({"folder":"Drafts","uid":1})") << c.name;
        const auto sent = proxy.to_server();
        EXPECT_NE(sent.find("UID SEARCH RETURN (ALL) UNDELETED\r\n"), std::string::npos) << c.name;
        EXPECT_EQ(sent.find("HEADER MESSAGE-ID") != std::string::npos, c.name != "scan") << c.name << "\n" << sent;
    }
}

TEST(SaveDraft, ABuildFailureStoresNothing) {
    const auto u = next_user();
    SendingFixture f(dovecot(), smtp(), {u.name, u.password});
    json m = composed("Scheduled badly");
    m["sendAt"] = "next tuesday";
    auto [ok, answer] = f.call("save_draft", {{"message", m}});
    ASSERT_FALSE(ok);
    EXPECT_EQ(answer, error("parse", "sendAt must be an RFC 3339 time, got \"next tuesday\""));
    Observer o(dovecot(), u);
    EXPECT_EQ(o.count("Drafts"), 0u);
}

}  // namespace
}  // namespace sending_test
