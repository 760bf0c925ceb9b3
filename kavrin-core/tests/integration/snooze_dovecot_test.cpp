// Snoozing against the real server in its three configurations: with MOVE and COPYUID (default),
// with COPY and the UIDNEXT search (reduced capabilities), and under an "INBOX." namespace.
#include <set>

#include "imap_ops_fixture.hpp"
#include "keywords.hpp"
#include "snooze/snooze.hpp"

namespace imap_ops_test {
namespace {

namespace sz = kavrin_core::snooze;

struct DovecotSnooze : DovecotOps {
    std::vector<sz::FlagRow> rows(im::ImapSession& s, const std::string& folder) {
        auto r = run(sz::fetch_flag_rows(s, folder, all_uids(s, folder)));
        if (!r.ok()) throw std::runtime_error(r.error().display());
        return *r;
    }
    std::vector<std::pair<std::uint32_t, kc::mail::Flags>> flags(im::ImapSession& s, const std::string& folder) {
        auto r = run(im::fetch_flags(s, folder, all_uids(s, folder)));
        if (!r.ok()) throw std::runtime_error(r.error().display());
        return *r;
    }
};

TEST_P(DovecotSnooze, SnoozeResnoozeAndWake) {
    hv::Dovecot& d = server();
    const hv::MailUser u = user();
    im::ImapSession s = open(d, u);
    append_many(s, "INBOX", {tiny_message(1), tiny_message(2), tiny_message(3)});
    const U inbox = all_uids(s, "INBOX");
    ASSERT_EQ(inbox.size(), 3u);
    // One read message, one that was snoozed before to minute 30.
    ASSERT_TRUE(run(im::store_flags(s, "INBOX", {inbox[0]}, {im::MessageFlag::Seen}, {})).ok());
    ASSERT_TRUE(run(im::store_keywords(s, "INBOX", {inbox[1]}, {"$snz_30", "$Pinned"}, {})).ok());

    auto none = run(sz::ensure_snoozed_folder(s, false));
    ASSERT_TRUE(none.ok()) << none.error().display();
    EXPECT_FALSE(*none);  // looking creates nothing

    sz::SnoozeProgress progress;
    auto snoozed = run(sz::snooze_uids(s, "INBOX", {inbox[0], inbox[1], inbox[2], 9999}, 44, &progress));
    ASSERT_TRUE(snoozed.ok()) << snoozed.error().display();
    EXPECT_TRUE(progress.moving);
    auto folder = run(sz::ensure_snoozed_folder(s, false));
    ASSERT_TRUE(folder.ok() && *folder);
    EXPECT_EQ(**folder, top("Snoozed"));
    const std::string z = **folder;
    EXPECT_TRUE(all_uids(s, "INBOX").empty());
    auto moved = rows(s, z);
    ASSERT_EQ(moved.size(), 3u);
    for (const auto& r : moved) EXPECT_EQ(kc::snooze_keywords(r.keywords), std::vector<std::string>{"$snz_45"}) << r.uid;

    // Snoozed again where they are: only the new time stays; no second folder appears.
    U in_z;
    for (const auto& r : moved) in_z.push_back(r.uid);
    ASSERT_TRUE(run(sz::snooze_uids(s, z, in_z, 60)).ok());
    for (const auto& r : rows(s, z)) {
        EXPECT_EQ(kc::snooze_keywords(r.keywords), std::vector<std::string>{"$snz_60"}) << r.uid;
        EXPECT_EQ(r.uid == in_z[1], sz::has_keyword(r.keywords, "$Pinned"));  // other keywords kept
    }
    auto listed = run(im::list_folders_status(s, false));
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(std::count_if(listed->begin(), listed->end(),
                            [](const im::Folder& f) { return f.role == im::FolderRole::Snoozed; }),
              1);

    // Woken: back in the inbox, unread, without any snooze time.
    std::vector<sz::WakeItem> items;
    for (const auto& r : rows(s, z)) items.push_back({r.uid, kc::snooze_keywords(r.keywords)});
    ASSERT_TRUE(run(sz::wake_snoozed(s, z, "INBOX", items)).ok());
    EXPECT_TRUE(all_uids(s, z).empty());
    const auto back = flags(s, "INBOX");
    ASSERT_EQ(back.size(), 3u);
    for (const auto& [uid, f] : back) {
        EXPECT_FALSE(f.seen) << uid;
        EXPECT_FALSE(kc::snooze_time_of(f.keywords)) << uid;
    }
}

TEST_P(DovecotSnooze, NothingLeftToSnoozeMovesNothing) {
    hv::Dovecot& d = server();
    const hv::MailUser u = user();
    im::ImapSession s = open(d, u);
    ASSERT_TRUE(run(sz::snooze_uids(s, "INBOX", {}, 15)).ok());
    EXPECT_FALSE(*run(sz::ensure_snoozed_folder(s, false)));  // an empty list touches nothing
    ASSERT_TRUE(run(sz::snooze_uids(s, "INBOX", {41, 42}, 15)).ok());
    EXPECT_EQ(*run(sz::ensure_snoozed_folder(s, false)), top("Snoozed"));  // made, and left empty
    EXPECT_TRUE(all_uids(s, top("Snoozed")).empty());
}

// A server that reports no COPYUID: the moved copies are found above the UIDNEXT read before the move.
TEST_P(DovecotSnooze, WithoutCopyuidTheCopiesAreFoundAboveUidnext) {
    if (GetParam() != Config::Default) GTEST_SKIP() << "the proxy hides COPYUID; one configuration is enough";
    hv::Dovecot& d = server();
    const hv::MailUser u = user();
    hv::SplitProxy p{hv::ProxyOptions{.target_port = d.imap_port(), .chunk = 1 << 16, .delay = 0ms,
                                      .rewrite = {{"[COPYUID ", "[XOPYUID "}}}};
    im::ImapSession s = open_at(p.host(), p.port(), u);
    append_many(s, "INBOX", {tiny_message(1), tiny_message(2)});
    ASSERT_TRUE(run(sz::snooze_uids(s, "INBOX", all_uids(s, "INBOX"), 15)).ok());
    EXPECT_NE(p.to_server(0).find(" UID SEARCH RETURN (ALL) UID 1:*\r\n"), std::string::npos) << p.to_server(0);
    EXPECT_TRUE(all_uids(s, "INBOX").empty());
    const auto moved = rows(s, "Snoozed");
    ASSERT_EQ(moved.size(), 2u);
    for (const auto& r : moved) EXPECT_EQ(kc::snooze_keywords(r.keywords), std::vector<std::string>{"$snz_15"});
}

INSTANTIATE_TEST_SUITE_P(Dovecot, DovecotSnooze, ::testing::Values(Config::Default, Config::Reduced, Config::InboxDot),
                         param_name);

}  // namespace
}  // namespace imap_ops_test
