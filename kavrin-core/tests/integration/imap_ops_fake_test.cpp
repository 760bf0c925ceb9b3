// Mailbox operations against the scripted fake server, for what the real server will not do:
// limited PERMANENTFLAGS, MOVE without COPYUID, a refused SEARCH CHARSET, FETCH data out of UID order,
// a folder name that needs a synchronizing literal, a malformed modified UTF-7 name, refusals of
// folder changes and their subscriptions, a flood of untagged responses and a folder name holding NUL.
#include "imap/client/drafts.hpp"
#include "imap_ops_fixture.hpp"

namespace imap_ops_test {
namespace {

// Logging in uses tag J1 in every test, so each script picks up at J2. The patterns pin the tag,
// the command text and its order, which makes an extra, missing or reordered command show up as a
// script failure.
struct FakeOps : OpsTest {
    hv::MailUser fake_user{"u", "pw"};

    // The capabilities are announced in the greeting and repeated in the tagged LOGIN reply, so
    // the client sees the same list whichever one it reads. The pattern stops after LOGIN and
    // leaves the credentials unchecked.
    static hv::FakeScript logged_in(const std::string& caps) {
        hv::FakeScript s;
        s.greet(caps).answer("^J1 LOGIN ", "$tag OK [CAPABILITY " + caps + "] in\r\n");
        return s;
    }
    // The server must already be constructed, because the host and port to connect to come from
    // it.
    im::ImapSession open_fake(hv::FakeImapServer& f) { return open_at(f.host(), f.port(), fake_user); }
    // Script mismatches are collected by the server rather than thrown, so a test must call this
    // at its end to turn them into failures. ADD_FAILURE does not stop the loop, so each one is
    // printed.
    static void no_failures(hv::FakeImapServer& f) {
        for (const auto& e : f.failures()) ADD_FAILURE() << e;
    }
};

TEST_F(FakeOps, FolderWithoutStarInPermanentFlagsRefusesKeywords) {
    hv::FakeScript s = logged_in("IMAP4rev1");
    // The flag list has no \*, which means the folder accepts no new keywords. UIDs 6 and 5 must
    // go out as the sorted range 5:6, and each STORE may name only the system flag: MdnSent and
    // Forwarded are keywords and are dropped from the command.
    s.answer(R"(^J2 SELECT "Work"$)", "* OK [PERMANENTFLAGS (\\Seen \\Deleted)] limited\r\n$tag OK [READ-WRITE] in\r\n")
        .answer(R"(^J3 UID STORE 5:6 \+FLAGS\.SILENT \(\\Seen\)$)", "$tag OK\r\n")
        .answer(R"(^J4 UID STORE 5:6 -FLAGS\.SILENT \(\\Flagged\)$)", "$tag OK\r\n");
    hv::FakeImapServer f{s};
    im::ImapSession session = open_fake(f);
    auto left = run(im::store_flags(session, "Work", {6, 5}, {im::MessageFlag::Seen, im::MessageFlag::MdnSent},
                                    {im::MessageFlag::Flagged, im::MessageFlag::Forwarded}));
    ASSERT_TRUE(left.ok()) << left.error().display();
    // Only a flag that was to be added and could not be is handed back. Forwarded was to be
    // removed, so leaving it out of the STORE is not reported.
    EXPECT_EQ(*left, std::vector<im::MessageFlag>{im::MessageFlag::MdnSent});
    EXPECT_FALSE(session.folder_keywords.at("Work"));
    // The two spellings differ only in case and count as one keyword, reported in the spelling
    // given first. The removal of $snz_15 is neither sent nor reported.
    auto refused = run(im::store_keywords(session, "Work", {5, 6}, {"$Pinned", "$pinned"}, {"$snz_15"}));
    ASSERT_TRUE(refused.ok()) << refused.error().display();
    EXPECT_EQ(*refused, std::vector<std::string>{"$Pinned"});
    // J4 is still the last command, so store_keywords answered from what the earlier SELECT had
    // said, without selecting the folder again.
    EXPECT_TRUE(f.silent_after("J4 UID STORE 5:6 -FLAGS.SILENT (\\Flagged)\r\n"));
    EXPECT_EQ(f.received().find("$Pinned"), std::string::npos);
    no_failures(f);
}

TEST_F(FakeOps, MoveWithAndWithoutCopyuid) {
    hv::FakeScript s = logged_in("IMAP4rev1 MOVE UIDPLUS");
    // J3 succeeds without COPYUID. J4 splits its mapping between an untagged OK and the tagged
    // one, so both places have to be read to cover all four messages.
    s.answer(R"(^J2 SELECT "INBOX"$)", "$tag OK [READ-WRITE] in\r\n")
        .answer(R"(^J3 UID MOVE 3:5,9 "Archive"$)", "$tag OK moved\r\n")
        .answer(R"(^J4 UID MOVE 3:5,9 "Archive"$)",
                "* OK [COPYUID 7 3:4 10:11] part\r\n$tag OK [COPYUID 7 5,9 12:13] done\r\n")
        .answer(R"(^J5 UID MOVE 3 "Gone"$)", "$tag NO [TRYCREATE] no such folder\r\n");
    hv::FakeImapServer f{s};
    im::ImapSession session = open_fake(f);
    // UIDs given as 9, 3, 4, 5 must still be sent as 3:5,9. The move itself succeeded, so a
    // missing COPYUID yields an empty list and not an error.
    auto none = run(im::move_messages_uids(session, "INBOX", {9, 3, 4, 5}, "Archive"));
    ASSERT_TRUE(none.ok()) << none.error().display();
    EXPECT_TRUE(none->empty());
    auto pairs = run(im::move_messages_uids(session, "INBOX", {3, 4, 5, 9}, "Archive"));
    ASSERT_TRUE(pairs.ok());
    // Pairs from the tagged reply come first, then those from the untagged one: 5,9 with 12:13
    // gives 5 to 12 and 9 to 13, then 3:4 with 10:11 gives 3 to 10 and 4 to 11.
    EXPECT_EQ(*pairs, (std::vector<im::UidPair>{{5, 12}, {9, 13}, {3, 10}, {4, 11}}));
    auto gone = run(im::move_uids_to(session, "INBOX", {3}, "Gone"));
    ASSERT_FALSE(gone.ok());
    // The TRYCREATE code on the NO is what makes this NotFound, and the message names the
    // destination, not the selected source folder.
    EXPECT_EQ(gone.error().kind, kc::ErrorKind::NotFound);
    EXPECT_EQ(gone.error().text, "folder \"Gone\" not found");
    no_failures(f);
}

// A single text/plain part of 5 bytes and 1 line, which agrees with the five-byte bodies "nine!"
// and "three" served in the search test.
const std::string kTextStructure = "BODYSTRUCTURE (\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 5 1)";
// The six NILs after the sender's address fill sender, reply-to, to, cc, bcc and in-reply-to,
// which puts the Message-ID last as ENVELOPE requires. For uid 9 it is <m9@x>. The subject goes
// into a quoted string unescaped, so it must hold no quote or backslash.
std::string fetch_row(int seq, int uid, const std::string& subject) {
    return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) +
           " FLAGS (\\Seen) RFC822.SIZE 100 ENVELOPE (\"Mon, 1 Jan 2024 10:00:00 +0200\" \"" + subject +
           "\" ((\"Bob\" NIL \"bob\" \"example.org\")) NIL NIL NIL NIL NIL NIL \"<m" + std::to_string(uid) +
           "@x>\") " + kTextStructure + ")\r\n";
}

TEST_F(FakeOps, DraftsAreRemovedOnlyWhereTheServerHoldsOneAndFoundByTheirExactMessageId) {
    hv::FakeScript s = logged_in("IMAP4rev1 UIDPLUS");
    // UID 7 gets an empty SEARCH, so no STORE may follow it. UID 8 is confirmed as a draft, then
    // flagged and expunged by UID: a plain EXPUNGE would also remove other messages already marked
    // \Deleted. With the folder already selected, later operations begin with NOOP in place of
    // SELECT.
    s.answer(R"(^J2 SELECT "Drafts"$)", "$tag OK [READ-WRITE] in\r\n")
        .answer(R"(^J3 UID SEARCH UID 7 DRAFT$)", "* SEARCH\r\n$tag OK\r\n")
        .answer(R"(^J4 NOOP$)", "$tag OK\r\n")
        .answer(R"(^J5 UID SEARCH UID 8 DRAFT$)", "* SEARCH 8\r\n$tag OK\r\n")
        .answer(R"(^J6 UID STORE 8 \+FLAGS\.SILENT \(\\Deleted\)$)", "$tag OK\r\n")
        .answer(R"(^J7 UID EXPUNGE 8$)", "$tag OK\r\n")
        .answer(R"(^J8 NOOP$)", "$tag OK\r\n")
        // HEADER matches loosely: only the candidate whose Message-ID is the id itself counts
        .answer(R"(^J9 UID SEARCH UNDELETED HEADER MESSAGE-ID "<m9@x>"$)", "* SEARCH 3 9 19\r\n$tag OK\r\n")
        .answer(R"(^J10 UID FETCH 3,9,19 \(UID FLAGS INTERNALDATE)",
                fetch_row(3, 19, "nineteen") + fetch_row(2, 9, "nine") + fetch_row(1, 3, "three") + "$tag OK\r\n")
        .answer(R"(^J11 UID FETCH 3,9,19 \(UID BODY\.PEEK\[TEXT\]<0\.2048>\)$)", "$tag OK\r\n");
    hv::FakeImapServer f{s};
    im::ImapSession session = open_fake(f);
    auto kept = run(im::remove_draft(session, "Drafts", 7, std::nullopt));
    ASSERT_TRUE(kept.ok()) << kept.error().display();
    EXPECT_FALSE(*kept);
    auto removed = run(im::remove_draft(session, "Drafts", 8, std::nullopt));
    ASSERT_TRUE(removed.ok()) << removed.error().display();
    EXPECT_TRUE(*removed);
    // The id is passed without angle brackets and the search adds them. Rows arrive as 19, 9, 3,
    // so taking the first row or the first search hit would give the wrong message.
    auto uid = run(im::find_message_id(session, "Drafts", "m9@x"));
    ASSERT_TRUE(uid.ok()) << uid.error().display();
    EXPECT_EQ(*uid, std::optional<std::uint32_t>(9));
    // The preview fetch in J11 returns no rows, and the lookup must succeed without them.
    EXPECT_TRUE(f.silent_after("J11 UID FETCH 3,9,19 (UID BODY.PEEK[TEXT]<0.2048>)\r\n"));
    EXPECT_EQ(f.received().find("STORE 7"), std::string::npos);
    no_failures(f);
}

TEST_F(FakeOps, SearchCharsetRefusedThenRowsOutOfOrder) {
    hv::FakeScript s = logged_in("IMAP4rev1");
    // The first search recovers from BADCHARSET by repeating the query without CHARSET. Its FETCH
    // reply lists UID 9 before 3 and slips in a row for UID 50, which nobody asked for and which
    // must not become a result.
    s.answer(R"(^J2 SELECT "INBOX"$)", "$tag OK [READ-WRITE] in\r\n")
        .answer(R"(^J3 UID SEARCH CHARSET UTF-8 UNDELETED FROM "bob"$)", "$tag NO [BADCHARSET (US-ASCII)] not that\r\n")
        .answer(R"(^J4 UID SEARCH UNDELETED FROM "bob"$)", "* SEARCH 3 9\r\n$tag OK\r\n")
        .answer(R"(^J5 UID FETCH 3,9 \(UID FLAGS INTERNALDATE RFC822\.SIZE ENVELOPE BODYSTRUCTURE BODY\.PEEK\[HEADER\.FIELDS)",
                fetch_row(2, 9, "nine") + "* 7 FETCH (UID 50 FLAGS (\\Seen))\r\n" + fetch_row(1, 3, "three") + "$tag OK\r\n")
        .answer(R"(^J6 UID FETCH 3,9 \(UID BODY\.PEEK\[TEXT\]<0\.2048>\)$)",
                "* 2 FETCH (UID 9 BODY[TEXT]<0> {5}\r\nnine!)\r\n* 1 FETCH (UID 3 BODY[TEXT]<0> {5}\r\nthree)\r\n$tag OK\r\n")
        .answer(R"(^J7 NOOP$)", "$tag OK\r\n")
        .answer(R"(^J8 UID SEARCH CHARSET UTF-8 UNDELETED FROM "bob"$)", "$tag BAD what\r\n")
        .answer(R"(^J9 UID SEARCH UNDELETED FROM "bob"$)", "$tag BAD still not\r\n");
    hv::FakeImapServer f{s};
    im::ImapSession session = open_fake(f);
    im::SearchQuery q;
    // The surrounding spaces must be trimmed, since the script expects FROM "bob".
    q.from = " bob ";
    auto found = run(im::search_folder(session, "INBOX", q, 10));
    ASSERT_TRUE(found.ok()) << found.error().display();
    ASSERT_EQ(found->size(), 2u);
    // Previews arrive in a separate FETCH and have to be joined to their rows by UID, not by
    // position in the request 3,9.
    EXPECT_EQ((*found)[0].uid, 9u);
    EXPECT_EQ((*found)[0].subject, "nine");
    EXPECT_EQ((*found)[0].preview, "nine!");
    // The rows carry no INTERNALDATE, so the date comes from the ENVELOPE: 10:00 at +0200 becomes
    // 08:00 UTC.
    EXPECT_EQ((*found)[0].date, "2024-01-01T08:00:00Z");
    EXPECT_EQ((*found)[1].uid, 3u);
    EXPECT_EQ((*found)[1].preview, "three");
    EXPECT_EQ((*found)[1].from->email, "bob@example.org");
    // The same query starts with CHARSET again, so the earlier refusal is not remembered. A plain
    // BAD also leads to the retry, and when that fails too, the error carries the text of the
    // second reply.
    auto refused = run(im::search_folder(session, "INBOX", q, 10));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, kc::ErrorKind::Protocol);
    EXPECT_EQ(refused.error().text, "SEARCH failed: still not");
    no_failures(f);
}

TEST_F(FakeOps, LongFolderNameWithoutLiteralPlusAndMalformedWireName) {
    // 500 + 1 + 503 gives the 1004 bytes announced in the literals below.
    const std::string long_name = std::string(500, 'a') + "/" + std::string(503, 'b');
    hv::FakeScript s = logged_in("IMAP4rev1");
    // J4 and J5 are answered only after both have arrived, so the client must send them without
    // waiting in between. For J6 it must stop after {1004} until the "+" line comes, then send the
    // name and the rest of the command.
    s.answer(R"(^J2 LIST "" ""$)", "* LIST (\\Noselect) \"/\" \"\"\r\n$tag OK\r\n")
        .answer(R"(^J3 LIST "" "\*"$)", "* LIST () \"/\" INBOX\r\n* LIST () \"/\" \"&Jjo\"\r\n* LIST () \"/\" {" +
                                            std::to_string(long_name.size()) + "}\r\n" + long_name + "\r\n$tag OK\r\n")
        .expect(R"(^J4 STATUS "INBOX" \(MESSAGES UNSEEN\)$)")
        .expect(R"(^J5 STATUS "&Jjo" \(MESSAGES UNSEEN\)$)")
        .send("* STATUS INBOX (MESSAGES 2 UNSEEN 1)\r\nJ4 OK\r\n* STATUS \"&Jjo\" (MESSAGES 4 UNSEEN 0)\r\nJ5 OK\r\n")
        .expect(R"(^J6 STATUS \{1004\}$)")
        .send("+ go\r\n")
        .read(long_name.size())
        .expect(R"(^ \(MESSAGES UNSEEN\)$)")
        .send("* STATUS {1004}\r\n" + long_name + " (MESSAGES 7 UNSEEN 3)\r\nJ6 OK\r\n")
        .answer(R"(^J7 SELECT "INBOX"$)", "$tag OK [READ-WRITE] in\r\n")
        .answer(R"(^J8 SELECT "&Jjo"$)", "$tag OK [READ-WRITE] in\r\n");
    hv::FakeImapServer f{s};
    im::ImapSession session = open_fake(f);
    // With LITERAL+ the client need not wait for a continuation, and the J6 exchange would not
    // test what it is meant to.
    ASSERT_FALSE(session.connection.literal_plus);
    auto listed = run(im::list_folders_status(session, true));
    ASSERT_TRUE(listed.ok()) << listed.error().display();
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> counts;
    std::string malformed;
    for (const auto& folder : *listed) {
        counts[folder.path] = {folder.total, folder.unread};
        // The malformed name is found by elimination, being neither INBOX nor the 1004-byte one,
        // so the test does not depend on how its path is decoded.
        if (folder.path != "INBOX" && folder.path.size() < 100) {
            malformed = folder.path;
            EXPECT_EQ(folder.wire_name, "&Jjo");  // what a cached list hands to other sessions
        }
    }
    EXPECT_EQ(counts["INBOX"], (std::pair<std::uint32_t, std::uint32_t>{2, 1}));
    EXPECT_EQ(counts[long_name], (std::pair<std::uint32_t, std::uint32_t>{7, 3}));
    ASSERT_FALSE(malformed.empty());
    EXPECT_EQ(counts[malformed], (std::pair<std::uint32_t, std::uint32_t>{4, 0}));
    // The listed name, not an encoding of its decoded form, goes back to the server.
    ASSERT_TRUE(run(im::select_folder(session, malformed, false)).ok());
    no_failures(f);
}

TEST_F(FakeOps, FolderChangesLeaveTheFolderAndKeepSubscriptionsInStep) {
    hv::FakeScript s = logged_in("IMAP4rev1 UNSELECT");
    // The delimiter from J3 shows that Work/Old lies below Work. UNSELECT leaves a folder without
    // expunging, which CLOSE would do. The NO to UNSUBSCRIBE must not fail a rename that has
    // already happened.
    s.answer(R"(^J2 SELECT "Work/Old"$)", "$tag OK [READ-WRITE] in\r\n")
        // a folder below the renamed one is selected: left before RENAME
        .answer(R"(^J3 LIST "" ""$)", "* LIST (\\Noselect) \"/\" \"\"\r\n$tag OK\r\n")
        .answer(R"(^J4 UNSELECT$)", "$tag OK\r\n")
        .answer(R"(^J5 RENAME "Work" "Jobs"$)", "$tag OK\r\n")
        .answer(R"(^J6 UNSUBSCRIBE "Work"$)", "$tag NO not subscribed\r\n")
        .answer(R"(^J7 SUBSCRIBE "Jobs"$)", "$tag OK\r\n")
        // only a folder below the deleted one is selected: it stays selected
        .answer(R"(^J8 SELECT "Jobs/Old"$)", "$tag OK [READ-WRITE] in\r\n")
        .answer(R"(^J9 DELETE "Jobs"$)", "$tag NO [NONEXISTENT] no such folder\r\n")
        .answer(R"(^J10 UNSELECT$)", "$tag OK\r\n")
        .answer(R"(^J11 DELETE "Jobs/Old"$)", "$tag OK\r\n")
        .answer(R"(^J12 UNSUBSCRIBE "Jobs/Old"$)", "$tag OK\r\n")
        .answer(R"(^J13 RENAME "Busy" "Calm"$)", "$tag NO [CANNOT] in use\r\n");
    hv::FakeImapServer f{s};
    im::ImapSession session = open_fake(f);
    ASSERT_TRUE(run(im::select_folder(session, "Work/Old", false)).ok());
    auto renamed = run(im::rename_folder(session, "Work", "Jobs"));
    ASSERT_TRUE(renamed.ok()) << renamed.error().display();
    // RENAME also moves the folders below Work, so a selection still naming Work/Old would point
    // at a name that is gone.
    EXPECT_FALSE(session.selected);

    ASSERT_TRUE(run(im::select_folder(session, "Jobs/Old", false)).ok());
    auto gone = run(im::delete_folder(session, "Jobs"));
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().kind, kc::ErrorKind::NotFound);
    EXPECT_EQ(gone.error().text, "folder \"Jobs\" not found");
    // The refused DELETE of the parent must not have cost the session its selected child.
    ASSERT_TRUE(session.selected);
    ASSERT_TRUE(run(im::delete_folder(session, "Jobs/Old")).ok());
    EXPECT_FALSE(session.selected);

    // Nothing is selected by now, so RENAME goes out with no UNSELECT before it. The error shows
    // the server's words without the bracketed code.
    auto busy = run(im::rename_folder(session, "Busy", "Calm"));
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error().kind, kc::ErrorKind::Protocol);
    EXPECT_EQ(busy.error().text, "cannot rename \"Busy\": in use");
    EXPECT_TRUE(f.silent_after("J13 RENAME \"Busy\" \"Calm\"\r\n"));  // no subscription change follows
    no_failures(f);
}

TEST_F(FakeOps, AFloodOfUntaggedResponsesKeepsOnlyWhatTheCommandReads) {
    constexpr int kFlood = 50000;
    // The first flag list lacks \* and the one at the end has it, so the result tells which of the
    // two was kept.
    std::string flood = "* OK [PERMANENTFLAGS (\\Seen)] first\r\n";
    // The longest EXISTS line, "* 50000 EXISTS" with its line ending, takes 16 bytes.
    flood.reserve(kFlood * 16);
    for (int i = 1; i <= kFlood; ++i) {
        flood += "* " + std::to_string(i) + " EXISTS\r\n";
        if (i % 1000 == 0) flood += "* " + std::to_string(i) + " FETCH (FLAGS ())\r\n* OK noise\r\n";
    }
    flood += "* OK [PERMANENTFLAGS (\\Seen \\*)] last\r\n* 1 RECENT\r\n";
    hv::FakeScript s = logged_in("IMAP4rev1");
    s.answer(R"(^J2 SELECT "INBOX"$)", flood + "$tag OK [READ-WRITE] in\r\n")
        .answer(R"(^J3 SELECT "Work"$)", flood + "$tag OK [READ-WRITE] in\r\n")
        .answer(R"(^J4 UID SEARCH ALL$)", flood + "* SEARCH 4 9\r\n$tag OK\r\n");
    hv::FakeImapServer f{s};
    im::ImapSession session = open_fake(f);

    // What SELECT keeps of 50,000 EXISTS and the rest: the latest count and the latest flags.
    auto sel = run(im::run_command(session.connection, im::push_mailbox(im::command_from_str("SELECT "), "INBOX"),
                                   im::keep_select));
    ASSERT_TRUE(sel.ok()) << sel.error().display();
    ASSERT_EQ(sel->untagged.size(), 2u);
    EXPECT_EQ(im::permanent_flags_of(sel->untagged), (std::vector<std::string>{"\\Seen", "\\*"}));
    // The flags hold the first place and the count the second, even though the flag list that won
    // arrived after the last EXISTS.
    const auto& exists = std::get<im::MailboxData>(sel->untagged[1]);
    EXPECT_EQ(std::get<im::MailboxExists>(exists.datum).count, static_cast<std::uint32_t>(kFlood));

    // select_folder reads its answer from the same rule.
    ASSERT_TRUE(run(im::select_folder(session, "Work", false)).ok());
    EXPECT_EQ(session.selected->permanent_flags, (std::vector<std::string>{"\\Seen", "\\*"}));
    // \* in the latest list is what allows keywords here, the opposite of the limited folder in
    // the first test.
    EXPECT_TRUE(session.folder_keywords.at("Work"));
    auto uids = run(im::uid_search(session, "ALL"));
    ASSERT_TRUE(uids.ok()) << uids.error().display();
    EXPECT_EQ(*uids, (U{4, 9}));
    no_failures(f);
}

TEST_F(FakeOps, AFolderNameWithNulListsButNoCommandCarriesIt) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded NULs; a plain C string would end after "nu". The length is
    // 7, matching the {7} in the LIST reply.
    const std::string nul_name = "nu\0l\0ab"s;
    hv::FakeScript s = logged_in("IMAP4rev1 LITERAL+");
    // STATUS is expected for INBOX alone and J5 follows at once, so the listing must skip the
    // other folder's counts rather than fail. LITERAL+ is offered to show that the name is not
    // sent as a literal either.
    s.answer(R"(^J2 LIST "" ""$)", "* LIST (\\Noselect) \"/\" \"\"\r\n$tag OK\r\n")
        .answer(R"(^J3 LIST "" "\*"$)",
                "* LIST () \"/\" INBOX\r\n* LIST () \"/\" {7}\r\n" + nul_name + "\r\n$tag OK\r\n")
        .expect(R"(^J4 STATUS "INBOX" \(MESSAGES UNSEEN\)$)")
        .send("* STATUS INBOX (MESSAGES 2 UNSEEN 1)\r\nJ4 OK\r\n")
        .answer(R"(^J5 SELECT "INBOX"$)", "$tag OK [READ-WRITE] in\r\n");
    hv::FakeImapServer f{s};
    im::ImapSession session = open_fake(f);
    auto listed = run(im::list_folders_status(session, true));
    ASSERT_TRUE(listed.ok()) << listed.error().display();
    const auto it = std::find_if(listed->begin(), listed->end(), [&](const im::Folder& x) { return x.path == nul_name; });
    ASSERT_NE(it, listed->end());
    // No STATUS was asked for this folder, so its count stays at zero.
    EXPECT_EQ(it->total, 0u);
    EXPECT_EQ(listed->front().path, "INBOX");
    EXPECT_EQ(listed->front().total, 2u);
    ASSERT_TRUE(f.silent_after("J5 SELECT \"INBOX\"\r\n"));

    // Each NUL is shown as a space in the message, turning the name into "nu l ab".
    const std::string refusal = "folder \"nu l ab\" has a NUL character in its name, which IMAP cannot send";
    auto sel = run(im::select_folder(session, nul_name, false));
    ASSERT_FALSE(sel.ok());
    EXPECT_EQ(sel.error(), kc::CoreError::protocol(refusal));
    auto appended = run(im::append_to_folder(session, nul_name, {}, tiny_message(1)));
    ASSERT_FALSE(appended.ok());
    EXPECT_EQ(appended.error(), kc::CoreError::protocol(refusal));
    // A name never listed goes through the encoder and is refused all the same.
    auto created = run(im::create_folder_subscribe(session, "new\0"s));
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().kind, kc::ErrorKind::Protocol);
    // Nothing was written for any of them, and the connection is still usable.
    EXPECT_TRUE(f.silent_after("J5 SELECT \"INBOX\"\r\n"));
    // Five tags cover login, two LISTs, STATUS and SELECT, so the refused calls did not even use
    // up a tag.
    EXPECT_EQ(session.connection.tag_counter, 5u);
    EXPECT_FALSE(session.connection.broken);
    no_failures(f);
}

}  // namespace
}  // namespace imap_ops_test
