// Flags, moves, deletions and folder management through the dispatcher, against Dovecot in its
// default form, without MOVE and UIDPLUS, and with an "INBOX." namespace; the fake server only
// for a folder that refuses keywords.

#include <set>

#include "mail_fixture.hpp"

namespace mail_test {
namespace {

// Sends the commands that change flags, messages and folders through the mail fixture, then checks
// the result on the server itself, through a separate Observer session or doveadm, instead of
// relying on the reply. Servers are shared between tests, so each test creates a user of its own.
// Two suites run twice on a bool parameter: Moves with and without MOVE and UIDPLUS, Folders with
// the default and the "INBOX." namespace. Refusals are compared as JSON text, so a changed code or
// wording fails here.
hv::Dovecot& plain_server() {
    static hv::DovecotOptions o = [] {
        hv::DovecotOptions x;
        // MOVE and UIDPLUS are left out of the list, so a move has to be done as a copy, a
        // deletion mark and an expunge.
        x.extra_config = hv::dovecot_config::capabilities("IMAP4rev1 LITERAL+ SASL-IR IDLE NAMESPACE ESEARCH SPECIAL-USE");
        return x;
    }();
    return hv::Dovecot::shared(o);
}

hv::Dovecot& dot_server() {
    static hv::DovecotOptions o = [] {
        hv::DovecotOptions x;
        // Folders sit below "INBOX." here: "Projects" is "INBOX.Projects" on the server.
        x.extra_config = hv::dovecot_config::inbox_dot_namespace();
        return x;
    }();
    return hv::Dovecot::shared(o);
}

json uid_list(const std::vector<std::uint32_t>& v) { return json(v); }

TEST(SetFlags, ThreeThousandMessagesInManyUidSets) {
    auto& server = hv::Dovecot::shared();
    auto user = server.create_user("flags");
    server.fill_maildir(user, "INBOX", 3000, [](std::size_t i) { return message(fmt::format("m{}", i)); });
    MailFixture m(server, user);
    // 1, 3, 5 up to 2999: 1500 UIDs, of which no two are neighbours, so they cannot be shortened
    // to ranges.
    std::vector<std::uint32_t> odd;
    for (std::uint32_t u = 1; u <= 3000; u += 2) odd.push_back(u);  // no runs: many sets of 900 characters
    // "$Pinned" and "$PINNED" are one keyword to IMAP, which ignores case in flag names, so only
    // one of them may be sent.
    auto r = m.call("set_flags", {{"folder", "INBOX"},
                                  {"uids", uid_list(odd)},
                                  {"change", {{"seen", true}, {"flagged", true}, {"addKeywords", {"$Pinned", "$PINNED", "Work"}}}}});
    ASSERT_TRUE(r.ok) << r.text();
    EXPECT_EQ(r.value, nullptr);
    Observer o(server, user);
    // The search asks for the four flags together, and the list must match exactly: no UID is left
    // out and no even one is touched.
    EXPECT_EQ(o.search("INBOX", "SEEN FLAGGED KEYWORD $Pinned KEYWORD Work"), odd);
    EXPECT_EQ(o.search("INBOX", "SEEN").size(), 1500u);
    // Works on the folder that the searches before it selected.
    auto flags = o.command("UID FETCH 1 FLAGS");
    EXPECT_NE(flags.find("$Pinned"), std::string::npos) << flags;
    EXPECT_EQ(flags.find("$PINNED"), std::string::npos) << flags;  // the first spelling only

    // clearing, and a keyword removed
    r = m.call("set_flags", {{"folder", "INBOX"},
                             {"uids", uid_list(odd)},
                             {"change", {{"seen", false}, {"removeKeywords", {"work"}}}}});
    ASSERT_TRUE(r.ok) << r.text();
    EXPECT_EQ(o.search("INBOX", "SEEN").size(), 0u);
    // The second change did not mention "flagged", and a field that is absent leaves its flag
    // alone.
    EXPECT_EQ(o.search("INBOX", "FLAGGED").size(), 1500u);

    // a bad keyword reaches no server, the flags phase included
    r = m.call("set_flags", {{"folder", "INBOX"}, {"uids", {1}}, {"change", {{"seen", true}, {"addKeywords", {"ok", ""}}}}});
    EXPECT_EQ(r.text(), R"({"code":"parse","message":"invalid keyword \"\": it is empty"})");
    r = m.call("set_flags", {{"folder", "INBOX"}, {"uids", {1}}, {"change", {{"removeKeywords", {"a b"}}}}});
    EXPECT_EQ(r.text(),
              R"({"code":"parse","message":"invalid keyword \"a b\": it must be printable ASCII without spaces"})");
    // The first refused call also asked for UID 1 to be seen. The count is still 0, so the
    // keywords are checked before the first STORE goes out.
    EXPECT_EQ(o.search("INBOX", "SEEN").size(), 0u);
    // an argument of the wrong shape is the shell's refusal
    r = m.call("set_flags", {{"folder", "INBOX"}, {"uids", {1}}, {"change", {{"addKeywords", nullptr}}}});
    // This refusal is a plain string, not an object with code and message.
    EXPECT_EQ(r.value, "invalid args `change` for command `set_flags`: invalid type: null, expected a sequence");
}

TEST(SetFlags, AFolderWithoutCustomKeywordsGetsFlagsFirstAndOnlyWhatItKeeps) {
    // Dovecot always keeps keywords: a fake server stands for one that does not
    hv::FakeImapServer f{hv::FakeScript()
                             .greet("IMAP4rev1 LITERAL+")
                             .answer("^\\S+ LOGIN ", "$tag OK [CAPABILITY IMAP4rev1 LITERAL+] in\r\n")
                             .answer("^\\S+ SELECT \"?INBOX", "* 3 EXISTS\r\n* OK [PERMANENTFLAGS (\\Seen \\Flagged \\Deleted $Pinned)] ok\r\n$tag OK [READ-WRITE] done\r\n")
                             .answer("^\\S+ UID STORE 1:3 \\+FLAGS\\.SILENT \\(\\\\Seen\\)$", "$tag OK done\r\n")
                             .answer("^\\S+ UID STORE 1:3 \\+FLAGS\\.SILENT \\(\\$Pinned\\)$", "$tag OK done\r\n")
                             .answer("^\\S+ LOGOUT", "* BYE\r\n$tag OK done\r\n")};
    MailFixture m(f.host(), f.port(), "u@example.org", "pw");
    // The script expects "1:3", so the UIDs 3, 1, 2 must be sorted and joined into a range.
    // PERMANENTFLAGS names $Pinned but has no \*, which means that the folder accepts no new
    // keywords.
    auto r = m.call("set_flags", {{"folder", "INBOX"},
                                  {"uids", {3, 1, 2}},
                                  {"change", {{"seen", true}, {"forwarded", true}, {"addKeywords", {"$Pinned", "Work"}},
                                              {"removeKeywords", {"Old"}}}}});
    // Keywords the folder cannot keep are dropped without an error, and the call still succeeds.
    EXPECT_TRUE(r.ok) << r.text();
    EXPECT_TRUE(f.wait_received("+FLAGS.SILENT ($Pinned)"));
    EXPECT_TRUE(f.failures().empty()) << f.failures().front();
    const auto sent = f.received();
    // "forwarded" is stored as the keyword $Forwarded, so it is dropped like the others while
    // \Seen goes through.
    EXPECT_EQ(sent.find("$Forwarded"), std::string::npos);
    EXPECT_EQ(sent.find("Work"), std::string::npos);
    EXPECT_EQ(sent.find("Old"), std::string::npos);
}

// Three messages in INBOX and one in Trash for each test.
class Moves : public ::testing::TestWithParam<bool> {
protected:
    // Members are initialised in the order they are declared: the user needs the server, and the
    // mailbox is filled before the fixture gets it. True stands for the server with MOVE and
    // UIDPLUS.
    hv::Dovecot& server = GetParam() ? hv::Dovecot::shared() : plain_server();
    hv::MailUser user = [this] {
        auto u = server.create_user("moves");
        for (int i = 0; i < 3; ++i) server.append(u, "INBOX", message(fmt::format("in {}", i)));
        // Gets UID 1 in Trash, which the last deletion of the first test relies on.
        server.append(u, "Trash", message("old trash"));
        return u;
    }();
    MailFixture m{server, user};
};

TEST_P(Moves, MoveAndDeleteThroughTrash) {
    Observer o(server, user);
    auto r = m.call("move_messages", {{"folder", "INBOX"}, {"uids", {1, 2}}, {"dest", "Archive"}});
    ASSERT_TRUE(r.ok) << r.text();
    EXPECT_EQ(o.count("INBOX"), 1u);
    EXPECT_EQ(o.count("Archive"), 2u);
    // the same folder, or nothing to move: nothing happens
    EXPECT_TRUE(m.call("move_messages", {{"folder", "INBOX"}, {"uids", {3}}, {"dest", "INBOX"}}).ok);
    EXPECT_TRUE(m.call("move_messages", {{"folder", "INBOX"}, {"uids", json::array()}, {"dest", "Archive"}}).ok);
    EXPECT_EQ(o.count("INBOX"), 1u);
    // The target is missing, so the call fails with notFound and names the folder.
    r = m.call("move_messages", {{"folder", "INBOX"}, {"uids", {3}}, {"dest", "Nowhere"}});
    EXPECT_EQ(r.text(), R"({"code":"notFound","message":"folder \"Nowhere\" not found"})");

    // The moved messages have new UIDs in Archive, 1 and 2. Deleting outside the trash is a move:
    // Archive goes from 2 to 1 and Trash from 1 to 2.
    r = m.call("delete_messages", {{"folder", "Archive"}, {"uids", {1}}});
    ASSERT_TRUE(r.ok) << r.text();
    EXPECT_EQ(o.count("Archive"), 1u);
    EXPECT_EQ(o.count("Trash"), 2u);

    // in the trash itself the message goes for good
    r = m.call("delete_messages", {{"folder", "Trash"}, {"uids", {1}}});
    ASSERT_TRUE(r.ok) << r.text();
    // UID 1 was the message the fixture put there; the one deleted from Archive remains.
    EXPECT_EQ(o.count("Trash"), 1u);
}

TEST_P(Moves, ExpungeWithoutUidplusTakesEveryDeletedMessage) {
    Observer o(server, user);
    o.command("SELECT INBOX");
    // UID 3 plays a message that another client has marked as deleted but not yet expunged.
    o.command("UID STORE 3 +FLAGS.SILENT (\\Deleted)");
    // UNSELECT leaves the folder without expunging; CLOSE would already remove UID 3 here.
    o.command("UNSELECT");
    // no trash in the cache: deleted for good
    pelora_lib::cache_folder_list(*m.state, m.account.id, {});
    auto r = m.call("delete_messages", {{"folder", "INBOX"}, {"uids", {1}}});
    ASSERT_TRUE(r.ok) << r.text();
    // with UIDPLUS only UID 1 goes; a plain EXPUNGE takes UID 3 as well
    const std::vector<std::uint32_t> left = GetParam() ? std::vector<std::uint32_t>{2, 3} : std::vector<std::uint32_t>{2};
    EXPECT_EQ(o.search("INBOX", "ALL"), left);
}

// The function turns the bool into a readable suffix for the test name.
INSTANTIATE_TEST_SUITE_P(Capabilities, Moves, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "MoveUidplus" : "CopyExpunge"; });


// A trash that the server does not create again by itself once it is gone.
hv::Dovecot& manual_trash_server() {
    static hv::DovecotOptions o = [] {
        hv::DovecotOptions x;
        x.extra_config = "namespace inbox {\n  mailbox Trash {\n    auto = no\n  }\n}\n";
        return x;
    }();
    return hv::Dovecot::shared(o);
}

TEST(DeleteMessages, AStaleTrashPathIsNotFound) {
    auto& server = manual_trash_server();
    auto user = server.create_user("stale");
    // Made by hand, as this server does not create it.
    server.create_mailbox(user, "Trash");
    server.append(user, "INBOX", message("keep me"));
    MailFixture m(server, user);
    ASSERT_TRUE(m.call("list_folders").ok);  // the cache now names Trash
    // The cached folder list keeps the old trash path after the rename, which makes the next
    // deletion aim at a folder that is gone.
    ASSERT_TRUE(m.call("rename_folder", {{"from", "Trash"}, {"to", "Bin"}}).ok);
    auto r = m.call("delete_messages", {{"folder", "INBOX"}, {"uids", {1}}});
    EXPECT_EQ(r.text(), R"({"code":"notFound","message":"folder \"Trash\" not found"})");
    Observer o(server, user);
    // The failed deletion must leave the message where it was.
    EXPECT_EQ(o.count("INBOX"), 1u);
    // the next listing names the renamed folder
    ASSERT_TRUE(m.call("list_folders").ok);
    EXPECT_TRUE(m.call("delete_messages", {{"folder", "INBOX"}, {"uids", {1}}}).ok);
    EXPECT_EQ(o.count("INBOX"), 0u);
}

// Splits on newlines, skips empty lines and accepts a last line without one: "INBOX\n\nTrash"
// gives INBOX and Trash. A set, because the order of the listing does not matter.
std::set<std::string> listed(const std::string& out) {
    std::set<std::string> names;
    std::size_t pos = 0;
    while (pos < out.size()) {
        auto end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        if (end > pos) names.insert(out.substr(pos, end - pos));
        pos = end + 1;
    }
    return names;
}

class Folders : public ::testing::TestWithParam<bool> {
protected:
    hv::Dovecot& server = GetParam() ? dot_server() : hv::Dovecot::shared();
    hv::MailUser user = server.create_user("folders");
    MailFixture m{server, user};
    // What the server's own names begin with. New names are given to the commands without it,
    // existing folders with it.
    std::string prefix = GetParam() ? "INBOX." : "";

    // Asks doveadm, so the answer does not depend on the program's own listing or cache. "-s"
    // limits it to subscribed folders.
    std::set<std::string> mailboxes(bool subscribed) {
        std::vector<std::string> args{"mailbox", "list", "-u", user.name};
        if (subscribed) args.push_back("-s");
        return listed(server.doveadm(args).out);
    }
};

TEST_P(Folders, CreateRenameDelete) {
    // A name outside ASCII, given as UTF-8 bytes, which has to come back unchanged from both
    // doveadm and list_folders.
    const std::string arabic = "\xd9\x85\xd8\xb4\xd8\xb1\xd9\x88\xd8\xb9";
    // The spaces around the name are trimmed and the namespace prefix is added. The new folder is
    // subscribed as well.
    ASSERT_TRUE(m.call("create_folder", {{"path", "  Projects  "}}).ok);
    EXPECT_TRUE(mailboxes(false).count(prefix + "Projects"));
    EXPECT_TRUE(mailboxes(true).count(prefix + "Projects"));

    auto r = m.call("create_folder", {{"path", "Projects"}});
    EXPECT_EQ(r.code(), "protocol");
    // Only the start is compared, since the rest is the server's own wording; rfind with position
    // 0 is a test for a prefix.
    EXPECT_EQ(r.message().rfind("cannot create \"" + prefix + "Projects\": ", 0), 0u) << r.message();

    // the folder is selected when it is renamed
    ASSERT_TRUE(m.call("list_messages", {{"folder", prefix + "Projects"}}).ok);
    // "from" is the full path as listed, while "to" is a bare name that gets the prefix.
    r = m.call("rename_folder", {{"from", prefix + "Projects"}, {"to", arabic}});
    ASSERT_TRUE(r.ok) << r.text();
    EXPECT_FALSE(mailboxes(false).count(prefix + "Projects"));
    EXPECT_TRUE(mailboxes(false).count(prefix + arabic));
    EXPECT_TRUE(mailboxes(true).count(prefix + arabic));
    // IMAP keeps subscriptions apart from the folders, so a rename has to subscribe the new name
    // and drop the old one.
    EXPECT_FALSE(mailboxes(true).count(prefix + "Projects"));
    auto folders = m.call("list_folders");
    bool found = false;
    // The listing must give the full path, prefix included, with the name decoded.
    for (const auto& f : folders.value) found = found || f["path"] == prefix + arabic;
    EXPECT_TRUE(found) << folders.text();

    r = m.call("rename_folder", {{"from", prefix + "Nope"}, {"to", "Other"}});
    EXPECT_EQ(r.text(), "{\"code\":\"notFound\",\"message\":\"folder \\\"" + prefix + "Nope\\\" not found\"}");
    r = m.call("delete_folder", {{"path", prefix + "Nope"}});
    EXPECT_EQ(r.text(), "{\"code\":\"notFound\",\"message\":\"folder \\\"" + prefix + "Nope\\\" not found\"}");

    // Selects the folder first, so that the deletion hits the one the session is in.
    ASSERT_TRUE(m.call("list_messages", {{"folder", prefix + arabic}}).ok);
    ASSERT_TRUE(m.call("delete_folder", {{"path", prefix + arabic}}).ok);
    EXPECT_FALSE(mailboxes(false).count(prefix + arabic));
    // A deletion has to end the subscription too, or the name would stay in the subscribed list.
    EXPECT_FALSE(mailboxes(true).count(prefix + arabic));
    // the session left the deleted folder and goes on working
    EXPECT_TRUE(m.call("list_messages", {{"folder", "INBOX"}}).ok);
}

// Runs the suite once for each namespace, with the name of the layout as suffix.
INSTANTIATE_TEST_SUITE_P(Namespaces, Folders, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "InboxDot" : "Default"; });

}  // namespace
}  // namespace mail_test
