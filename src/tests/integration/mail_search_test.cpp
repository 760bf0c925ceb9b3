// Search over an account's folders and conversations across INBOX and Sent, through the
// dispatcher against Dovecot; the fake server only for a refused CHARSET and dropped connections.

#include "mail_fixture.hpp"

namespace mail_test {
namespace {

// Keeps the reply's own order and repeats a folder for each message found in it, so comparing the
// result checks the sort order and the number of hits at once.
std::vector<std::string> folders_of(const Reply& r) {
    std::vector<std::string> out;
    for (const auto& m : r.value) out.push_back(m["folder"]);
    return out;
}

// Fifteen folders are filled. Leaving out Junk and Trash makes thirteen eligible, and a search
// without a folder stops at twelve. F09 is the one left out although its needle has the newest
// date of all, which shows that the limit cuts folders in their listed order before results are
// sorted by date.
TEST(Search, TwelveFoldersWithoutTrashAndJunk) {
    auto& server = hv::Dovecot::shared();
    auto user = server.create_user("search");
    std::vector<std::string> extra;
    for (int i = 1; i <= 9; ++i) {
        extra.push_back(fmt::format("F{:02}", i));
        server.create_mailbox(user, extra.back());
    }
    // Numbers the folders from 1 and becomes the day in the needle's Date header: INBOX gets 01
    // Jan, Archive 06, F01 07 and F08 14. The expected order below is therefore the fill order
    // reversed.
    int n = 0;
    for (const std::string folder : {"INBOX", "Junk", "Drafts", "Sent", "Trash", "Archive", "F01", "F02", "F03", "F04",
                                     "F05", "F06", "F07", "F08", "F09"}) {
        ++n;
        server.append(user, folder,
                      message("needle in " + folder, "Lina <lina@example.org>",
                              fmt::format("Mon, {:02} Jan 2024 10:00:00 +0000", n)));
        // A second message per folder that must not match "needle"; the structured search further
        // down looks for this one instead.
        server.append(user, folder, message("hay", "Omar <omar@example.org>"));
    }
    MailFixture m(server, user);
    auto r = m.call("search", {{"query", "needle"}, {"folder", nullptr}});
    ASSERT_TRUE(r.ok) << r.text();
    // newest date text first; trash, junk and the thirteenth eligible folder are not searched
    EXPECT_EQ(folders_of(r), (std::vector<std::string>{"F08", "F07", "F06", "F05", "F04", "F03", "F02", "F01", "Archive",
                                                       "Sent", "Drafts", "INBOX"}));
    // Both fields have to match the same message. Each folder holds one such message, so twelve
    // hits mean that the same twelve-folder limit applies to search_query.
    auto q = m.call("search_query", {{"query", {{"from", "omar"}, {"subject", "hay"}}}});
    ASSERT_TRUE(q.ok) << q.text();
    EXPECT_EQ(q.value.size(), 12u);

    // a named folder is searched whatever its role; one the server will not open answers []
    r = m.call("search", {{"query", "needle"}, {"folder", "Trash"}});
    EXPECT_EQ(folders_of(r), std::vector<std::string>{"Trash"});
    r = m.call("search", {{"query", "needle"}, {"folder", "Missing"}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text(), "[]");
    // The folder is left out here instead of being null, and a query of blanks alone gives an
    // empty list, not every message.
    r = m.call("search", {{"query", "   "}});
    EXPECT_EQ(r.text(), "[]");
    // dates are the server's arrival times: every message arrived today
    r = m.call("search_query", {{"query", {{"unread", true}, {"since", " 2024-01-14 "}}}, {"folder", "F09"}});
    // Two entries, because the needle and the hay in F09 are both unread and both arrived after
    // the given day. The blanks around the date in the query are accepted.
    EXPECT_EQ(folders_of(r), (std::vector<std::string>{"F09", "F09"}));
    r = m.call("search_query", {{"query", {{"before", "2024-01-14"}}}, {"folder", "F09"}});
    EXPECT_EQ(r.text(), "[]");
}

TEST(Search, QueryErrors) {
    // a closed port: an attempt to connect would answer "network" instead
    MailFixture m("127.0.0.1", 9, "u@example.org", "pw");
    // 300 characters, well over the limit of 256 named in the expected message.
    const std::string long_text(300, 'x');
    // The 30th of February has the right shape but is no calendar day, and 1899-12-31 is a real
    // day that is still refused, so the date check covers more than the format. The null case
    // fails earlier, while the arguments are read, and answers a plain JSON string instead of an
    // object with code and message.
    const struct {
        json query;
        std::string answer;
    } cases[] = {
        {{{"text", long_text}}, R"({"code":"parse","message":"search text: at most 256 characters"})"},
        {{{"since", "2024-02-30"}}, R"({"code":"parse","message":"search since: expected a date as YYYY-MM-DD"})"},
        {{{"before", "1899-12-31"}}, R"({"code":"parse","message":"search before: expected a date as YYYY-MM-DD"})"},
        {{{"unread", nullptr}},
         R"("invalid args `query` for command `search_query`: invalid type: null, expected a boolean")"},
    };
    for (const auto& c : cases) EXPECT_EQ(m.call("search_query", {{"query", c.query}}).text(), c.answer) << c.query.dump();
    // search checks its text in the first folder, after taking a session for it
    EXPECT_EQ(m.call("search", {{"query", long_text}, {"folder", "INBOX"}}).code(), "network");
    // Two things are wrong in this call, the account and the overlong text. The answer names the
    // account, so it is looked up before the query is checked.
    EXPECT_EQ(m.call("search_query", {{"query", {{"text", long_text}}}, {"accountId", "nope"}}).text(),
              R"({"code":"notFound","message":"Unknown account"})");
}

// The login answer already carries the capabilities, so the scripts need no answer for a separate
// CAPABILITY command. It is returned by value, and each test adds its own steps to its own copy.
hv::FakeScript fake_login() {
    hv::FakeScript s;
    s.greet("IMAP4rev1").answer("^\\S+ LOGIN ", "$tag OK [CAPABILITY IMAP4rev1 LITERAL+] in\r\n");
    return s;
}

// The first search is refused with BADCHARSET, and the same criteria must then come again without
// the CHARSET part. IMAP's OR takes exactly two keys, so subject, sender and text need two of
// them, written in front. The patterns are anchored at both ends, so they also prove that " x "
// was trimmed to "x".
TEST(Search, CharsetRefusedIsAskedAgainWithout) {
    hv::FakeScript s = fake_login();
    s.answer("^\\S+ SELECT \"INBOX\"$", "$tag OK [READ-WRITE] in\r\n")
        .answer(R"(^\S+ UID SEARCH CHARSET UTF-8 UNDELETED OR OR SUBJECT "x" FROM "x" TEXT "x"$)",
                "$tag NO [BADCHARSET (US-ASCII)] no\r\n")
        .answer(R"(^\S+ UID SEARCH UNDELETED OR OR SUBJECT "x" FROM "x" TEXT "x"$)", "* SEARCH\r\n$tag OK done\r\n")
        .answer("^\\S+ LOGOUT", "* BYE\r\n$tag OK bye\r\n");
    hv::FakeImapServer f{s};
    MailFixture m(f.host(), f.port(), "u@example.org", "pw");
    auto r = m.call("search", {{"query", " x "}, {"folder", "INBOX"}});
    EXPECT_EQ(r.text(), "[]");
    // An empty list alone would not prove the second request; a command that strayed from the
    // script is reported here.
    for (const auto& e : f.failures()) ADD_FAILURE() << e;
}

TEST(Search, TwoDropsInOneFolderAreANetworkError) {
    hv::FakeScript s = fake_login();
    // The connection is closed as soon as the search arrives, on the first connection and again on
    // the one opened for the retry.
    s.answer("^\\S+ SELECT \"INBOX\"$", "$tag OK [READ-WRITE] in\r\n").expect("^\\S+ UID SEARCH ").close();
    hv::FakeImapServer f{s};
    MailFixture m(f.host(), f.port(), "u@example.org", "pw");
    auto r = m.call("search", {{"query", "x"}, {"folder", "INBOX"}});
    EXPECT_EQ(r.code(), "network") << r.text();
    // Exactly two: the first attempt and one retry on a new connection, with no third try.
    EXPECT_EQ(f.connections(), 2u);
}

// The angle brackets belong to the header form. The replies carry ids without them, which is why
// the expected values below are formatted separately.
std::string id_of(int i) { return fmt::format("<thread-{}@example.org>", i); }

TEST(Conversation, SixtyRelatedMessagesAcrossInboxAndSent) {
    auto& server = hv::Dovecot::shared();
    auto user = server.create_user("thread");
    const std::string root = id_of(0);
    server.append(user, "INBOX", message("Plan", "Lina <lina@example.org>", "Mon, 01 Jan 2024 08:00:00 +0000",
                                         "Message-ID: " + root + "\r\n"));
    // Each message answers the one before it and refers to the root as well: thread-5 has thread-4
    // in In-Reply-To, and the root and thread-4 in References. Odd numbers go to Sent and even
    // ones to INBOX, so the chain changes folder at every step. The minute equals i, which makes
    // date order the same as number order.
    for (int i = 1; i < 60; ++i) {
        const std::string headers = fmt::format("Message-ID: {}\r\nIn-Reply-To: {}\r\nReferences: {}\r\n", id_of(i),
                                                id_of(i - 1), root + (i > 1 ? " " + id_of(i - 1) : ""));
        server.append(user, i % 2 ? "Sent" : "INBOX",
                      message("Re: Plan", i % 2 ? "Me <me@example.org>" : "Lina <lina@example.org>",
                              fmt::format("Mon, 01 Jan 2024 {:02}:{:02}:00 +0000", 9 + i / 60, i % 60), headers));
    }
    // a copy of a Sent message in INBOX counts once; an unrelated message not at all
    server.append(user, "INBOX", message("Re: Plan", "Me <me@example.org>", "Mon, 01 Jan 2024 09:01:00 +0000",
                                         "Message-ID: " + id_of(1) + "\r\nIn-Reply-To: " + root + "\r\n"));
    server.append(user, "INBOX", message("Other", "Omar <omar@example.org>", "Mon, 01 Jan 2024 12:00:00 +0000",
                                         "Message-ID: <other@example.org>\r\n"));
    MailFixture m(server, user);
    auto r = m.call("conversation", {{"folder", "INBOX"}, {"uid", 1}});
    ASSERT_TRUE(r.ok) << r.text();
    // The thread has 60 distinct messages, but the answer stops at 50: the opened one plus the 49
    // newest, thread-11 to thread-59. Thread-1 to thread-10 drop out.
    ASSERT_EQ(r.value.size(), 50u);
    EXPECT_EQ(r.value[0]["messageId"], "thread-0@example.org");  // the opened message, oldest, kept
    std::vector<std::string> ids;
    for (std::size_t k = 1; k < 50; ++k) ids.push_back(r.value[k]["messageId"]);
    std::vector<std::string> newest;
    for (int i = 11; i < 60; ++i) newest.push_back(fmt::format("thread-{}@example.org", i));
    EXPECT_EQ(ids, newest);
    for (const auto& msg : r.value) EXPECT_EQ(msg["folder"], std::stoi(msg["messageId"].get<std::string>().substr(7)) % 2 ? "Sent" : "INBOX");

    // opened from the middle: both directions, the INBOX copy of thread-1 wins over Sent's
    auto mid = m.call("conversation", {{"folder", "INBOX"}, {"uid", 31}});  // the INBOX copy of thread-1
    ASSERT_TRUE(mid.ok) << mid.text();
    // Without this flag the loop would pass unnoticed if thread-1 were missing from the answer.
    bool seen_copy = false;
    for (const auto& msg : mid.value)
        if (msg["messageId"] == "thread-1@example.org") {
            EXPECT_EQ(msg["folder"], "INBOX");
            seen_copy = true;
        }
    EXPECT_TRUE(seen_copy);

    auto gone = m.call("conversation", {{"folder", "INBOX"}, {"uid", 500}});
    EXPECT_EQ(gone.text(), R"({"code":"notFound","message":"message 500 not found in \"INBOX\""})");
}

TEST(Conversation, IdsOfFiveHundredBytesAreSearchedAndLongerOnesNot) {
    auto& server = hv::Dovecot::shared();
    auto user = server.create_user("longid");
    // "@example.org" is 12 bytes long, so the padding makes the ids exactly 500 and 501 bytes,
    // counted without the angle brackets.
    const std::string id500 = std::string(500 - 12, 'a') + "@example.org";
    const std::string id501 = std::string(501 - 12, 'b') + "@example.org";
    server.append(user, "INBOX", message("A", "Lina <lina@example.org>", "Mon, 01 Jan 2024 08:00:00 +0000",
                                         "Message-ID: <" + id500 + ">\r\n"));
    server.append(user, "Sent", message("Re: A", "Me <me@example.org>", "Mon, 01 Jan 2024 09:00:00 +0000",
                                        "Message-ID: <reply-a@example.org>\r\nIn-Reply-To: <" + id500 + ">\r\n"));
    server.append(user, "INBOX", message("B", "Lina <lina@example.org>", "Mon, 01 Jan 2024 10:00:00 +0000",
                                         "Message-ID: <" + id501 + ">\r\n"));
    server.append(user, "Sent", message("Re: B", "Me <me@example.org>", "Mon, 01 Jan 2024 11:00:00 +0000",
                                        "Message-ID: <reply-b@example.org>\r\nIn-Reply-To: <" + id501 + ">\r\n"));
    MailFixture m(server, user);
    auto a = m.call("conversation", {{"folder", "INBOX"}, {"uid", 1}});
    ASSERT_TRUE(a.ok) << a.text();
    EXPECT_EQ(folders_of(a), (std::vector<std::string>{"INBOX", "Sent"}));
    // UIDs count per folder, so B is 2 in INBOX although it was appended third. Its reply in Sent
    // is linked only through the 501-byte id, so the conversation shrinks to the opened message
    // instead of failing.
    auto b = m.call("conversation", {{"folder", "INBOX"}, {"uid", 2}});
    ASSERT_TRUE(b.ok) << b.text();
    EXPECT_EQ(b.value.size(), 1u);
    EXPECT_EQ(b.value[0]["subject"], "B");
}

}  // namespace
}  // namespace mail_test
