// Snoozing against the scripted fake server, for what the real server will not do: a keyword that
// is accepted but not kept, a STATUS answer without UIDNEXT, a search that finds no moved copy.
#include "base/log.hpp"
#include "imap_ops_fixture.hpp"
#include "snooze/snooze.hpp"

namespace imap_ops_test {
namespace {

namespace sz = kavrin_core::snooze;

// Each script here answers by exact command tag: up_to_fetch covers J1 to J6 and every test
// carries on at J7. A command that is added, dropped or reordered in the snooze path shifts the
// tags, so these scripts have to change with it.
struct FakeSnooze : OpsTest {
    hv::MailUser fake_user{"u", "pw"};

    // Login, the source's SELECT, the folder listing (roles only) and the flags of UIDs 5 and 6.
    static hv::FakeScript up_to_fetch(const std::string& caps) {
        hv::FakeScript s;
        // The capabilities decide which commands follow. With plain IMAP4rev1 the messages are
        // copied, flagged deleted and expunged; with MOVE and UIDPLUS one UID MOVE does it.
        s.greet(caps)
            .answer("^J1 LOGIN ", "$tag OK [CAPABILITY " + caps + "] in\r\n")
            .answer(R"(^J2 SELECT "INBOX"$)", "$tag OK [READ-WRITE] in\r\n")
            .answer(R"(^J3 LIST "" ""$)", "* LIST (\\Noselect) \"/\" \"\"\r\n$tag OK\r\n")
            .answer(R"(^J4 LIST "" "\*"$)", "* LIST () \"/\" INBOX\r\n* LIST () \"/\" Snoozed\r\n$tag OK\r\n")
            .answer(R"(^J5 NOOP$)", "$tag OK\r\n")
            .answer(R"(^J6 UID FETCH 5:6 \(UID FLAGS\)$)",
                    "* 1 FETCH (UID 5 FLAGS ())\r\n* 2 FETCH (UID 6 FLAGS (\\Seen $snz_15))\r\n$tag OK\r\n");
        return s;
    }
    kc::Status snooze(hv::FakeImapServer& f, sz::SnoozeProgress* progress = nullptr) {
        im::ImapSession session = open_at(f.host(), f.port(), fake_user);
        // The UIDs go in as 6, 5 on purpose: the scripts expect the sorted range 5:6. Minute 30
        // becomes the keyword $snz_30.
        return run(sz::snooze_uids(session, "INBOX", {6, 5}, 30, progress));
    }
    static void no_failures(hv::FakeImapServer& f) {
        for (const auto& e : f.failures()) ADD_FAILURE() << e;
    }
};

// The UIDNEXT of the target has to be known before anything moves, since it is the fallback for
// finding the copies. A STATUS that succeeds without it must end the command while the inbox is
// still untouched.
TEST_F(FakeSnooze, StatusWithoutUidnextMovesNothing) {
    hv::FakeScript s = up_to_fetch("IMAP4rev1");
    s.answer(R"(^J7 STATUS "Snoozed" \(UIDNEXT\)$)", "* STATUS Snoozed (MESSAGES 0)\r\n$tag OK\r\n");
    hv::FakeImapServer f{s};
    sz::SnoozeProgress progress;
    auto r = snooze(f, &progress);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, kc::ErrorKind::Protocol);
    EXPECT_EQ(r.error().text, "STATUS reply without UIDNEXT");
    EXPECT_FALSE(progress.moving);  // so the command may try again
    EXPECT_TRUE(f.silent_after("J7 STATUS \"Snoozed\" (UIDNEXT)\r\n"));
    no_failures(f);
}

// The COPY is answered without COPYUID, so the copies must be looked for from UID 20 upwards. The
// search returns 19, which lies below that bound and must be dropped rather than given the snooze
// keyword.
TEST_F(FakeSnooze, NoMovedCopyAtOrAboveUidnextIsAnError) {
    hv::FakeScript s = up_to_fetch("IMAP4rev1");
    s.answer(R"(^J7 STATUS "Snoozed" \(UIDNEXT\)$)", "* STATUS Snoozed (UIDNEXT 20)\r\n$tag OK\r\n")
        .answer(R"(^J8 UID SEARCH UID 5:6 UNDELETED$)", "* SEARCH 5 6\r\n$tag OK\r\n")
        .answer(R"(^J9 UID COPY 5:6 "Snoozed"$)", "$tag OK copied\r\n")
        .answer(R"(^J10 UID STORE 5:6 \+FLAGS\.SILENT \(\\Deleted\)$)", "$tag OK\r\n")
        .answer(R"(^J11 EXPUNGE$)", "* 1 EXPUNGE\r\n* 1 EXPUNGE\r\n$tag OK\r\n")
        .answer(R"(^J12 SELECT "Snoozed"$)", "* 2 EXISTS\r\n$tag OK [READ-WRITE] in\r\n")
        // n:* names the highest UID when none reaches n: 19 is not a moved copy.
        .answer(R"(^J13 UID SEARCH UID 20:\*$)", "* SEARCH 19\r\n$tag OK\r\n");
    hv::FakeImapServer f{s};
    sz::SnoozeProgress progress;
    auto r = snooze(f, &progress);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, kc::ErrorKind::Protocol);
    EXPECT_EQ(r.error().text, "the snoozed messages could not be found in \"Snoozed\"");
    // The originals are already expunged here, so unlike the missing UIDNEXT this error must not
    // look like one that left the inbox as it was.
    EXPECT_TRUE(progress.moving);
    EXPECT_TRUE(f.silent_after("J13 UID SEARCH UID 20:*\r\n"));
    no_failures(f);
}

// COPYUID maps 5:6 to 20:21, and the STORE of $snz_30 is answered with OK. Only the second FETCH
// shows that UID 21 lacks it. One message without the keyword is enough to send both back to the
// inbox. UID 21 still has $snz_15 at that point, because the old time is not removed before the
// new one is confirmed.
TEST_F(FakeSnooze, KeywordAcceptedButNotKeptIsRolledBack) {
    hv::FakeScript s = up_to_fetch("IMAP4rev1 MOVE UIDPLUS");
    s.answer(R"(^J7 STATUS "Snoozed" \(UIDNEXT\)$)", "* STATUS Snoozed (UIDNEXT 20)\r\n$tag OK\r\n")
        .answer(R"(^J8 UID MOVE 5:6 "Snoozed"$)", "* OK [COPYUID 7 5:6 20:21] moved\r\n* 1 EXPUNGE\r\n* 1 EXPUNGE\r\n$tag OK\r\n")
        .answer(R"(^J9 SELECT "Snoozed"$)", "* OK [PERMANENTFLAGS (\\Seen \\*)] ok\r\n$tag OK [READ-WRITE] in\r\n")
        .answer(R"(^J10 UID STORE 20:21 \+FLAGS\.SILENT \(\$snz_30\)$)", "$tag OK\r\n")
        .answer(R"(^J11 NOOP$)", "$tag OK\r\n")
        .answer(R"(^J12 UID FETCH 20:21 \(UID FLAGS\)$)",
                "* 1 FETCH (UID 20 FLAGS ($snz_30))\r\n* 2 FETCH (UID 21 FLAGS (\\Seen $snz_15))\r\n$tag OK\r\n")
        .answer(R"(^J13 UID STORE 20:21 -FLAGS\.SILENT \(\$snz_30\)$)", "$tag OK\r\n")
        .answer(R"(^J14 UID MOVE 20:21 "INBOX"$)", "$tag OK\r\n");
    hv::FakeImapServer f{s};
    // Capturing starts before the command runs, so that lines logged during the rollback are seen
    // too.
    kc::log::Capture log;
    auto r = snooze(f);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, kc::ErrorKind::KeywordsFull);
    EXPECT_EQ(r.error().text, "folder \"Snoozed\" did not keep the snooze time (its keyword table may be full)");
    EXPECT_TRUE(f.silent_after("J14 UID MOVE 20:21 \"INBOX\"\r\n"));
    // Both rollback commands, J13 and J14, are answered with OK, so no line may report that a step
    // could not be done.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("could not"), std::string::npos) << line;
    no_failures(f);
}

}  // namespace
}  // namespace imap_ops_test
