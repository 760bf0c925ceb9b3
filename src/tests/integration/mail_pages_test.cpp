// Folder lists, message pages, opened messages and saved .eml files through the dispatcher,
// against Dovecot.

#include <csignal>
#include <sys/resource.h>

#include "mail_fixture.hpp"

namespace mail_test {
namespace {

// Keeps the order of the answer, so comparing the result with a vector checks the order of the
// messages as well as which ones came.
std::vector<std::uint32_t> uids_of(const Reply& r) {
    std::vector<std::uint32_t> out;
    for (const auto& m : r.value) out.push_back(m["uid"].get<std::uint32_t>());
    return out;
}

// Both ends are included: (250, 201) gives 50 uids, and from below to gives none. The test u > 0
// matters when to is 0, since an unsigned u would otherwise wrap round and the loop would not end.
std::vector<std::uint32_t> descending(std::uint32_t from, std::uint32_t to) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t u = from; u >= to && u > 0; --u) out.push_back(u);
    return out;
}

// 250 messages from one sender, filled once for the whole suite.
class Pages : public ::testing::Test {
protected:
    // gtest runs this once, before the first test of the suite. The tests share this mailbox and
    // expect exact uids and 250 unread messages, so none of them may add, remove or mark mail.
    static void SetUpTestSuite() {
        user() = server().create_user("pages");
        server().fill_maildir(user(), "INBOX", 250, [](std::size_t i) {
            // The index is spread over minutes and seconds to give each message its own time: i =
            // 125 becomes 10:02:05.
            return message(fmt::format("Page message {}", i), "Page Sender <pages@example.org>",
                           fmt::format("Tue, 02 Jan 2024 10:{:02}:{:02} +0000", i / 60, i % 60));
        });
    }
    static hv::Dovecot& server() { return hv::Dovecot::shared(); }
    // Static storage, because the static SetUpTestSuite assigns through this reference and every
    // test's own Pages object must then find the same user.
    static hv::MailUser& user() {
        static hv::MailUser u;
        return u;
    }
    // Built anew for each test, as gtest makes a new Pages object every time. The exact contact
    // counts below rely on no other test's listings being counted.
    MailFixture m{server(), user()};
};

TEST_F(Pages, PagingWithBeforeUidAndLimits) {
    auto first = m.call("list_messages", {{"folder", "INBOX"}});
    ASSERT_TRUE(first.ok) << first.text();
    EXPECT_EQ(uids_of(first), descending(250, 201));
    // beforeUid is exclusive: 201 gives 200 down to 151, so the last uid of one page is the cursor
    // for the next.
    auto next = m.call("list_messages", {{"folder", "INBOX"}, {"beforeUid", 201}, {"limit", 50}});
    EXPECT_EQ(uids_of(next), descending(200, 151));

    // Null counts as not given, so the limit is 50. A limit of 0 is raised to 1 and 1000 is cut to
    // 200, which gives 250 to 51. A cursor above the newest uid starts at the newest, and cursors
    // 1 and 0 leave nothing below them. With 30 only 29 messages remain, fewer than the limit.
    const struct {
        json before, limit;
        std::vector<std::uint32_t> uids;
    } cases[] = {
        {nullptr, 0, {250}},
        {nullptr, 1000, descending(250, 51)},
        {nullptr, nullptr, descending(250, 201)},
        {100000, 3, {250, 249, 248}},
        {2, 50, {1}},
        {1, 50, {}},
        {0, nullptr, {}},
        {30, 200, descending(29, 1)},
    };
    for (const auto& c : cases) {
        auto r = m.call("list_messages", {{"folder", "INBOX"}, {"beforeUid", c.before}, {"limit", c.limit}});
        ASSERT_TRUE(r.ok) << r.text();
        EXPECT_EQ(uids_of(r), c.uids) << "beforeUid " << c.before << " limit " << c.limit;
    }
    // the folder is still selected first: an unknown one fails even with an empty page
    auto missing = m.call("list_messages", {{"folder", "Nope"}, {"beforeUid", 0}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.code(), "notFound");
    // rfind from position 0 can match only at the start, so this tests a prefix and leaves the
    // rest of the text open.
    EXPECT_EQ(missing.message().rfind("folder \"Nope\" cannot be opened: ", 0), 0u) << missing.message();

    // \Seen is never set by a listing
    Observer o(server(), user());
    EXPECT_EQ(o.search("INBOX", "SEEN").size(), 0u);
}

TEST_F(Pages, SendersAreCountedPerListing) {
    ASSERT_TRUE(m.call("list_messages", {{"folder", "INBOX"}}).ok);
    auto contacts = json::parse(pelora_test::read_file(m.contacts_path()));
    ASSERT_TRUE(contacts.contains("pages@example.org")) << contacts.dump();
    EXPECT_EQ(contacts["pages@example.org"]["count"], 50);
    EXPECT_EQ(contacts["pages@example.org"]["name"], "Page Sender");
    // These ten messages were already in the first listing, yet the count goes from 50 to 60: it
    // adds up per listing and does not look for messages seen before.
    ASSERT_TRUE(m.call("list_messages", {{"folder", "INBOX"}, {"limit", 10}}).ok);
    contacts = json::parse(pelora_test::read_file(m.contacts_path()));
    EXPECT_EQ(contacts["pages@example.org"]["count"], 60);
    EXPECT_EQ(contacts.size(), 1u);  // recipients are not recorded from a listing
}

TEST_F(Pages, FolderListWithRolesAndCounts) {
    auto r = m.call("list_folders");
    ASSERT_TRUE(r.ok) << r.text();
    std::vector<std::string> paths;
    for (const auto& f : r.value) paths.push_back(f["path"]);
    EXPECT_EQ(paths, (std::vector<std::string>{"INBOX", "Junk", "Drafts", "Sent", "Trash", "Archive"}));
    // Comparing the dumped text pins the order of the members and the null parent along with the
    // values. The unread count of 250 also depends on the other tests leaving the mail unread.
    EXPECT_EQ(r.value[0].dump(),
              R"({"path":"INBOX","name":"INBOX","delimiter":"/","parent":null,"role":"inbox","selectable":true,)"
              R"("total":250,"unread":250,"keywords":true})");
    // The command also leaves its list in the state's folder cache, under the account's id.
    auto cached = pelora_lib::cached_folders(*m.state, m.account.id);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->size(), 6u);
}

TEST(Accounts, AnUnknownAccountContactsNoServer) {
    // the account points at a closed port: any attempt to connect would answer "network"
    MailFixture m("127.0.0.1", 9, "nobody@example.org", "pw");
    for (std::string cmd : {"list_folders", "list_messages", "get_message", "conversation", "set_flags", "move_messages",
                            "delete_messages", "search", "search_query", "save_message_eml", "create_folder",
                            "rename_folder", "delete_folder"}) {
        // One set of arguments serves every command. Only "query" differs in type: an object for
        // search_query, a string for the rest.
        json args = {{"accountId", "other"}, {"folder", "INBOX"}, {"uid", 1}, {"uids", {1}}, {"dest", "X"},
                     {"change", json::object()}, {"path", "X"}, {"from", "X"}, {"to", "Y"},
                     {"query", cmd == "search_query" ? json::object() : json("x")}};
        auto r = m.call(cmd, args);
        EXPECT_FALSE(r.ok) << cmd;
        EXPECT_EQ(r.text(), R"({"code":"notFound","message":"Unknown account"})") << cmd;
    }
    // The counterpart to the loop: with its own account the same fixture does try to connect and
    // answers "network", so the notFound answers above came before any connection.
    auto r = m.call("list_folders");
    EXPECT_EQ(r.code(), "network");
}

class Opening : public hv::DovecotTest {
protected:
    MailFixture m{server, user};
    // Lina is in both From and Cc, in different case, so one opening counts her twice under the
    // lowercase address.
    std::string raw = message("Opened", "Lina <lina@example.org>", "Wed, 03 Jan 2024 08:00:00 +0000",
                              "Cc: Omar <omar@example.org>, Lina <LINA@example.org>\r\nMessage-ID: <open-1@example.org>\r\n");
};

TEST_F(Opening, LeavesTheMessageUnreadAndCountsCorrespondents) {
    server.append(user, "INBOX", raw);
    auto r = m.call("get_message", {{"folder", "INBOX"}, {"uid", 1}});
    ASSERT_TRUE(r.ok) << r.text();
    EXPECT_EQ(r.value["messageId"], "open-1@example.org");
    EXPECT_EQ(r.value["flags"]["seen"], false);
    EXPECT_EQ(r.value["text"], "Hello there.\r\n");
    EXPECT_EQ(r.value["attachments"], json::array());
    EXPECT_EQ(r.value["replyTo"], json::array());
    EXPECT_EQ(r.value["readReceiptTo"], nullptr);
    // the answer's members come in the record's order
    std::vector<std::string> keys;
    for (auto it = r.value.begin(); it != r.value.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"folder", "uid", "messageId", "subject", "from", "to", "cc", "date",
                                              "preview", "flags", "hasAttachments", "size", "isBulk", "sendAt",
                                              "importance", "inReplyTo", "references", "smime", "replyTo", "bcc",
                                              "html", "text", "attachments", "listUnsubscribe", "readReceiptTo",
                                              "readReceiptMatchesSender"}));

    Observer o(server, user);
    EXPECT_TRUE(o.search("INBOX", "SEEN").empty());
    // Finding the message as UNSEEN shows that the empty SEEN result does not come from an empty
    // mailbox.
    EXPECT_EQ(o.search("INBOX", "UNSEEN"), (std::vector<std::uint32_t>{1}));

    ASSERT_TRUE(m.call("get_message", {{"folder", "INBOX"}, {"uid", 1}}).ok);
    auto contacts = json::parse(pelora_test::read_file(m.contacts_path()));
    EXPECT_EQ(contacts["lina@example.org"]["count"], 4);  // From and Cc, twice
    // Cc recipients are counted when a message is opened, unlike in a listing: once for each of
    // the two openings.
    EXPECT_EQ(contacts["omar@example.org"]["count"], 2);
    EXPECT_EQ(contacts["me@example.org"]["count"], 2);

    auto missing = m.call("get_message", {{"folder", "INBOX"}, {"uid", 999}});
    EXPECT_EQ(missing.text(), R"({"code":"notFound","message":"message 999 not found in \"INBOX\""})");
}

// Adds whole lines of 69 bytes until the size is reached, so the body can be up to 68 bytes longer
// than asked: 50000 gives 725 lines, 50025 bytes.
std::string large_message(std::size_t bytes) {
    std::string body;
    while (body.size() < bytes) body += "0123456789abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ .,;\r\n";
    return message("Big", "Lina <lina@example.org>", "Wed, 03 Jan 2024 08:00:00 +0000", "", body);
}

class SaveEml : public hv::DovecotTest {
protected:
    MailFixture m{server, user};
};

TEST_F(SaveEml, TheFileIsTheRawMessage) {
    const std::string raw = message("Report: Q1/Q2?", "Lina <lina@example.org>", "Wed, 03 Jan 2024 08:00:00 +0000", "",
                                    std::string("caf\xc3\xa9\r\n\x01\r\nbare\nLF\r\n"));
    server.append(user, "INBOX", raw);
    const auto target = m.dir.path() / "saved.eml";
    // The answer has to be queued before the call, since the save dialog takes its path from this
    // script.
    m.shell.save_answers.push_back(target.string());
    auto r = m.call("save_message_eml", {{"folder", "INBOX"}, {"uid", 1}});
    ASSERT_TRUE(r.ok) << r.text();
    EXPECT_EQ(r.value, nullptr);
    auto saved = pelora_test::read_file(target);
    // Covers a two-byte UTF-8 letter and a control character, which decoding and encoding the text
    // again could change.
    EXPECT_NE(saved.find("caf\xc3\xa9\r\n\x01\r\n"), std::string::npos);
    ASSERT_EQ(m.shell.save_requests().size(), 1u);
    // The colon, slash and question mark each become an underscore, while the spaces stay.
    EXPECT_EQ(m.shell.save_requests()[0].default_name, "Report_ Q1_Q2_.eml");
    EXPECT_TRUE(m.shell.save_requests()[0].filters.empty());
}

TEST_F(SaveEml, ByteIdenticalToTheServersBody) {
    server.append(user, "INBOX", large_message(300000));
    const auto target = m.dir.path() / "big.eml";
    m.shell.save_answers.push_back(target.string());
    ASSERT_TRUE(m.call("save_message_eml", {{"folder", "INBOX"}, {"uid", 1}}).ok);
    // the server's own body section, fetched separately
    hv::RawClient c(server.host(), server.imap_port());
    // The server speaks first, so its greeting is read before the first command; otherwise it
    // would be taken as part of an answer.
    c.read_until("\r\n");
    c.command("a", fmt::format("LOGIN \"{}\" \"{}\"", user.name, user.password));
    c.command("b", "SELECT INBOX");
    auto answer = c.command("c", "UID FETCH 1 BODY.PEEK[]", 20s);
    // The body comes as an IMAP literal: a byte count in braces, CRLF, then exactly that many
    // bytes. The count is read from between the braces, close + 3 skips "}\r\n", and n keeps the
    // closing parenthesis and the tagged line out of the comparison.
    auto open = answer.find("{");
    auto close = answer.find("}\r\n", open);
    const std::size_t n = std::stoul(answer.substr(open + 1, close - open - 1));
    EXPECT_EQ(pelora_test::read_file(target), answer.substr(close + 3, n));
}

TEST_F(SaveEml, CancelWritesNothingAndAFailedWriteKeepsTheOldFile) {
    server.append(user, "INBOX", large_message(50000));
    auto r = m.call("save_message_eml", {{"folder", "INBOX"}, {"uid", 1}});  // the script is empty: cancelled
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, nullptr);

    const auto target = m.dir.path() / "keep.eml";
    pelora_test::write_file(target, "old content");
    m.shell.save_answers.push_back(target.string());
    // The file size limit makes the write fail partway: the message has over 50000 bytes and the
    // limit is 4096. Going over it raises SIGXFSZ, which ends the process by default, so the
    // signal is ignored before the limit drops and restored only after the limit is back. With it
    // ignored, the write fails with EFBIG, the "File too large" below.
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again without privileges. Both act on the whole process, so no check that could
    // return early stands between here and the restore.
    rlimit small{4096, old.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
    r = m.call("save_message_eml", {{"folder", "INBOX"}, {"uid", 1}});
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(r.text(), R"({"code":"io","message":"File too large"})");
    EXPECT_EQ(pelora_test::read_file(target), "old content");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(m.dir.path())) names.push_back(e.path().filename());
    EXPECT_EQ(std::count(names.begin(), names.end(), "keep.eml"), 1);
    // A failed save must leave no temporary file beside the target either.
    for (const auto& n : names) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;

    // No dialog answer is queued, and a cancelled dialog would give ok with null, so the missing
    // message is what decides the answer here.
    auto missing = m.call("save_message_eml", {{"folder", "INBOX"}, {"uid", 7}});
    EXPECT_EQ(missing.text(), R"({"code":"notFound","message":"message 7 not found in \"INBOX\""})");
}

}  // namespace
}  // namespace mail_test
