// Mailbox operations against the real server, in its default, reduced-capability and "INBOX."
// namespace configurations.
#include <cstdlib>
#include <map>
#include <set>

#include "base/time.hpp"
#include "decode/detail.hpp"
#include "decode/parts.hpp"
#include "imap_ops_fixture.hpp"
#include "keywords.hpp"

namespace imap_ops_test {
namespace {

// Compares the full path exactly, prefix included. The pointer goes into `fs` and is valid only as
// long as that vector is alive and unchanged; nullptr means that the folder is not listed.
const im::Folder* find(const std::vector<im::Folder>& fs, const std::string& path) {
    for (const auto& f : fs)
        if (f.path == path) return &f;
    return nullptr;
}

// Keeps an absent folder ("missing") apart from a listed one without a role ("-"), so a failed
// comparison shows which of the two it was.
std::string role(const std::vector<im::Folder>& fs, const std::string& path) {
    const im::Folder* f = find(fs, path);
    if (!f) return "missing";
    return f->role ? std::string(im::folder_role_name(*f->role)) : "-";
}

// Folders are created by their bare names and looked up as top(name), so the same expectations
// hold with and without the "INBOX." prefix.
TEST_P(DovecotOps, FolderListRolesNamesAndCounts) {
    hv::Dovecot& d = server();
    const hv::MailUser u = user();
    im::ImapSession s = open(d, u);
    const std::string arabic = "مشاريع", german = "Größe Übersicht";
    // The German parent stands before its child "Ärger", so it exists by the time the child is
    // created. The other names try non-ASCII text, surrounding spaces and roles taken from names.
    for (const std::string& name : {arabic, german, german + sep() + "Ärger", std::string("  Spaced  "),
                                   std::string("Snoozed"), std::string("Spam")}) {
        auto st = run(im::create_folder_subscribe(s, name));
        ASSERT_TRUE(st.ok()) << name << ": " << st.error().display();
    }
    // Creating it again is the server's refusal, with the resolved path in the text.
    auto again = run(im::create_folder_subscribe(s, arabic));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().kind, kc::ErrorKind::Protocol);
    // Only the start of the text is checked, since the rest is in the server's own words.
    EXPECT_NE(again.error().text.find("cannot create \"" + top(arabic) + "\""), std::string::npos) << again.error().text;

    append_many(s, top(arabic), {tiny_message(1), tiny_message(2)});
    append_many(s, "INBOX", {tiny_message(3)});
    // The flag is set between the two appends: two messages are read and the third arrives unread.
    // That gives the total of 3 and the unread count of 1 expected below.
    ASSERT_TRUE(run(im::store_flags(s, top(arabic), all_uids(s, top(arabic)), {im::MessageFlag::Seen}, {})).ok());
    append_many(s, top(arabic), {tiny_message(4)});

    auto listed = run(im::list_folders_status(s, true));
    ASSERT_TRUE(listed.ok()) << listed.error().display();
    const auto& fs = *listed;
    EXPECT_EQ(role(fs, "INBOX"), "inbox");
    for (const char* r : {"Sent", "Drafts", "Trash", "Junk", "Archive"}) {
        std::string lower = r;
        // Role names are in lower case, so "Sent" has to report "sent".
        lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
        EXPECT_EQ(role(fs, top(r)), lower) << r;
        EXPECT_EQ(find(fs, top(r))->name, r);
        // The namespace prefix does not count as a parent: "INBOX.Sent" is a top folder like
        // "Sent".
        EXPECT_FALSE(find(fs, top(r))->parent);
    }
    // Roles by name: no special-use attribute names these.
    EXPECT_EQ(role(fs, top("Snoozed")), "snoozed");
    EXPECT_EQ(role(fs, top("Spam")), "-");  // junk is taken by the \Junk folder
    ASSERT_NE(find(fs, top(arabic)), nullptr);
    EXPECT_EQ(find(fs, top(arabic))->name, arabic);
    EXPECT_EQ(find(fs, top(arabic))->total, 3u);
    EXPECT_EQ(find(fs, top(arabic))->unread, 1u);
    EXPECT_EQ(find(fs, "INBOX")->total, 1u);
    ASSERT_NE(find(fs, top(german) + sep() + "Ärger"), nullptr);
    // For a real child the parent is given as its full path, not as its display name.
    EXPECT_EQ(find(fs, top(german) + sep() + "Ärger")->parent, top(german));
    EXPECT_NE(find(fs, top("Spaced")), nullptr);  // trimmed before creation
    for (const auto& f : fs) EXPECT_TRUE(f.keywords) << f.path;
    // Display order: INBOX first, then the role folders by rank.
    ASSERT_GE(fs.size(), 6u);
    EXPECT_EQ(fs[0].path, "INBOX");
    EXPECT_EQ(fs[1].path, top("Junk"));
    EXPECT_EQ(fs[2].path, top("Drafts"));
    EXPECT_EQ(fs[3].path, top("Sent"));

    // Without counts: nothing is selected or counted.
    auto bare = run(im::list_folders_status(s, false));
    ASSERT_TRUE(bare.ok());
    // Both counts are unsigned, so one check of the sum covers the two.
    for (const auto& f : *bare) EXPECT_EQ(f.total + f.unread, 0u);
    // The namespace is asked once per session.
    const auto tags = s.connection.tag_counter;
    auto ns = run(im::discover_namespace(s));
    ASSERT_TRUE(ns.ok());
    // The tag counter goes up with each command sent. An unchanged value therefore proves that the
    // answer came from what the session already knew. Several tests below count commands in this
    // way.
    EXPECT_EQ(s.connection.tag_counter, tags);
    EXPECT_EQ(ns->prefix, GetParam() == Config::InboxDot ? "INBOX." : "");
    EXPECT_EQ(ns->delimiter, sep());
}

// Checks that a very long folder list is read completely and still sorted with INBOX first.
TEST_P(DovecotOps, ThousandFolders) {
    if (GetParam() == Config::Reduced) GTEST_SKIP() << "one configuration is enough for the size";
    hv::Dovecot& d = server();
    const hv::MailUser u = user();
    im::ImapSession s = open(d, u);
    // The lambda captures by reference and the coroutine uses those captures after each
    // suspension. That holds because co.run returns only when the coroutine is finished, while the
    // lambda is still alive.
    co.run([&]() -> asio::awaitable<void> {
        std::vector<std::string> tags;
        // All 1000 CREATE commands go out before the first completion is awaited, which saves a
        // round trip per folder. The tags are kept so that each reply can be matched later.
        for (int i = 0; i < 1000; ++i) {
            im::ImapCommand cmd = im::command_from_str("CREATE ");
            im::push_mailbox(cmd, top("F" + std::to_string(i)));
            tags.push_back(*co_await im::run_pipelined(s.connection, std::move(cmd)));
        }
        // Each completion must be collected, or commands would stay in flight and the listing
        // could not be sent. The outcomes are ignored here because a refused CREATE shows in the
        // count below.
        for (auto& t : tags) (void)co_await im::await_completion(s.connection, t, {});
    }(), 120s);
    auto listed = run(im::list_folders_status(s, true), 120s);
    ASSERT_TRUE(listed.ok()) << listed.error().display();
    // The 1000 new folders, INBOX and the five role folders Sent, Drafts, Trash, Junk and Archive.
    EXPECT_GE(listed->size(), 1006u);
    EXPECT_EQ(listed->front().path, "INBOX");
}

TEST_P(DovecotOps, MessagePagesNewestFirst) {
    hv::Dovecot& d = server();
    const hv::MailUser u = user();
    im::ImapSession s = open(d, u);
    std::vector<std::string> msgs;
    for (int i = 0; i < 125; ++i) msgs.push_back(tiny_message(i));
    append_many(s, "INBOX", msgs);
    // UIDs grow in the order of appending, so uids[i] belongs to tiny_message(i) throughout this
    // test.
    const U uids = all_uids(s, "INBOX");
    ASSERT_EQ(uids.size(), 125u);
    // Two marked \Deleted drop out of the pages.
    ASSERT_TRUE(run(im::store_flags(s, "INBOX", {uids[124], uids[10]}, {im::MessageFlag::Deleted}, {})).ok());

    std::vector<std::uint32_t> seen;
    std::optional<std::uint32_t> before;
    // 123 messages remain, which makes pages of 50, 50 and 23. The fourth round meets the empty
    // page that ends the paging.
    for (int page = 0; page < 4; ++page) {
        auto r = run(im::list_message_page(s, "INBOX", before, 50));
        ASSERT_TRUE(r.ok()) << r.error().display();
        for (const auto& m : *r) seen.push_back(m.uid);
        if (r->empty()) break;
        EXPECT_TRUE(std::is_sorted(r->begin(), r->end(), [](auto& a, auto& b) { return a.uid > b.uid; }));
        // The last UID of a page is the bound for the next, and the bound itself is excluded. If
        // it were included, the message at each page border would appear twice and the total would
        // not be 123.
        before = r->back().uid;
    }
    ASSERT_EQ(seen.size(), 123u);
    // uids[124] is marked deleted, so the newest message shown is uids[123].
    EXPECT_EQ(seen.front(), uids[123]);
    EXPECT_EQ(std::set<std::uint32_t>(seen.begin(), seen.end()).count(uids[10]), 0u);
    EXPECT_EQ(seen.back(), uids[0]);
    auto first = run(im::list_message_page(s, "INBOX", std::nullopt, 50));
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->size(), 50u);
    EXPECT_EQ(first->front().subject, "message 123");
    // beforeUid 1 and a limit of 0 give empty pages; beforeUid 2 gives the first message only.
    EXPECT_TRUE(run(im::list_message_page(s, "INBOX", 1u, 50))->empty());
    EXPECT_TRUE(run(im::list_message_page(s, "INBOX", std::nullopt, 0))->empty());
    // The bound is uids[1] itself, so only uids[0] lies below it.
    auto second = run(im::list_message_page(s, "INBOX", uids[1], 50));
    ASSERT_EQ(second->size(), 1u);
    EXPECT_EQ(second->front().uid, uids[0]);
    // "UID n:*" above the highest UID still answers the highest one; callers filter it.
    ASSERT_TRUE(run(im::select_folder(s, "INBOX", true)).ok());
    // In an IMAP range the order of the ends does not matter, and "*" stands for the highest UID.
    // A start 100 above it therefore still covers that last message.
    auto tail = run(im::uid_search(s, "UID " + std::to_string(uids.back() + 100) + ":*"));
    ASSERT_TRUE(tail.ok());
    EXPECT_EQ(*tail, U{uids.back()});
    // The filter for that case: the only UID in the range is also the exclusive bound, so nothing
    // is left.
    EXPECT_TRUE(im::newest_uids_in({{uids.back(), uids.back()}}, 10, uids.back()).empty());
}

struct Golden {
    const char* file;
    const char* subject;  // nullptr: from the decode corpus's expected record
    bool bulk;
    const char* preview_part;  // a piece the preview holds
};

// Summaries are put together from FETCH items without the whole message, while the decoder works
// on the full bytes. The test holds the two against each other, then against golden records, and
// then checks the fetches of whole messages and parts.
TEST_P(DovecotOps, SummariesPreviewsPartsAndRawOfTheCorpus) {
    if (GetParam() == Config::InboxDot) GTEST_SKIP() << "the namespace changes nothing here";
    hv::Dovecot& d = server();
    const hv::MailUser u = user();
    im::ImapSession s = open(d, u);
    const std::vector<std::string> files = {"mime/alternative.eml", "mime/mixed.eml",        "mime/nested_rfc822.eml",
                                            "mime/text_in_html.eml", "mime/arabic_1256.eml", "mime/smime_signed.eml",
                                            "imap_ops/cp1250_list.eml", "imap_ops/send_at_html.eml"};
    std::vector<std::string> raws;
    // Mail is stored with CRLF line ends. The converted copies are kept because the raw fetch is
    // later compared with them byte for byte.
    for (const auto& f : files) raws.push_back(crlf(read_bytes(fixtures_dir() / f)));
    append_many(s, "INBOX", raws);
    const U uids = all_uids(s, "INBOX");
    ASSERT_EQ(uids.size(), files.size());
    ASSERT_TRUE(run(im::select_folder(s, "INBOX", true)).ok());
    auto sums = run(im::fetch_summaries(s, "INBOX", uids));
    ASSERT_TRUE(sums.ok()) << sums.error().display();
    ASSERT_EQ(sums->size(), files.size());
    // Keyed by UID, so the comparison does not depend on the order in which the server sent the
    // summaries.
    std::map<std::uint32_t, kc::MessageSummary> by_uid;
    for (auto& m : *sums) by_uid[m.uid] = m;

    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const kc::MessageSummary& got = by_uid.at(uids[i]);
        // The summary from FETCH items agrees with the detail the MIME parser makes of the whole message.
        auto detail = kc::decode::build_message_detail("INBOX", uids[i], raws[i], {}, std::nullopt, got.size);
        ASSERT_TRUE(detail.ok());
        const kc::MessageSummary& want = *detail;
        EXPECT_EQ(got.message_id, want.message_id);
        EXPECT_EQ(got.subject, want.subject);
        EXPECT_EQ(got.from, want.from);
        EXPECT_EQ(got.to, want.to);
        EXPECT_EQ(got.cc, want.cc);
        if (files[i] == "mime/text_in_html.eml") {
            // its Date is unusable, so both sides fall back to the clock and may straddle a second
            auto g = kc::parse_rfc3339(got.date), w = kc::parse_rfc3339(want.date);
            ASSERT_TRUE(g && w);
            EXPECT_LE(std::llabs(g->unix_seconds - w->unix_seconds), 5);
        } else {
            EXPECT_EQ(got.date, want.date);
        }
        EXPECT_EQ(got.is_bulk, want.is_bulk);
        EXPECT_EQ(got.send_at, want.send_at);
        EXPECT_EQ(got.importance, want.importance);
        EXPECT_EQ(got.in_reply_to, want.in_reply_to);
        EXPECT_EQ(got.references, want.references);
        EXPECT_EQ(got.smime, want.smime);
        EXPECT_EQ(got.has_attachments, want.has_attachments);
        EXPECT_EQ(got.preview, want.preview);
        EXPECT_FALSE(got.flags.seen);
        // The corpus's golden records, where the decode developer wrote them.
        const fs::path golden = fixtures_dir() / (files[i].substr(0, files[i].size() - 4) + ".expected.json");
        if (fs::exists(golden)) {
            const auto j = nlohmann::json::parse(read_bytes(golden));
            EXPECT_EQ(got.subject, j["subject"].get<std::string>());
            // The corpus writes the clock it was made with for a message without a usable date.
            if (j["date"] != "2023-11-14T22:13:20Z") {
                EXPECT_EQ(got.date, j["date"].get<std::string>());
            }
            EXPECT_EQ(got.preview, j["preview"].get<std::string>());
            EXPECT_EQ(got.is_bulk, j["isBulk"].get<bool>());
            EXPECT_EQ(got.has_attachments, j["hasAttachments"].get<bool>());
        }
    }
    // Index 6 is cp1250_list.eml in the list above, and index 7 below is send_at_html.eml. A
    // change to the order of `files` has to be followed here.
    const kc::MessageSummary& cz = by_uid.at(uids[6]);
    EXPECT_EQ(cz.subject, "Příliš žluťoučký kůň");
    EXPECT_TRUE(cz.is_bulk);
    EXPECT_EQ(cz.preview, "Dobrý den, žluťoučký kůň.");
    const kc::MessageSummary& later = by_uid.at(uids[7]);
    EXPECT_EQ(later.send_at, "2024-05-01T07:30:00Z");
    EXPECT_EQ(later.preview, "Hello World Bye");
    // Message ids are held without their angle brackets.
    EXPECT_EQ(later.in_reply_to, "parent@example.org");
    EXPECT_EQ(later.references, (std::vector<std::string>{"root@example.org", "parent@example.org"}));

    // Raw and part fetches give the stored bytes and the parser's parts.
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        auto raw = run(im::fetch_raw_message(s, "INBOX", uids[i]));
        ASSERT_TRUE(raw.ok()) << raw.error().display();
        // Exact equality, so the fetch may not touch line ends, charset or transfer encoding.
        EXPECT_EQ(*raw, raws[i]);
        auto detail = run(im::fetch_message_detail(s, "INBOX", uids[i]));
        ASSERT_TRUE(detail.ok()) << detail.error().display();
        // The ids come from the parsed detail and are then asked of the server as section numbers,
        // so both sides have to number the parts alike.
        for (const kc::Attachment& a : detail->attachments) {
            auto part = run(im::fetch_message_part(s, "INBOX", uids[i], a.id));
            ASSERT_TRUE(part.ok()) << a.id << ": " << part.error().display();
            // Both ways give the bytes as sent: only the transfer encoding undone, text in its charset.
            auto want = kc::decode::extract_message_part_bytes(raws[i], a.id);
            ASSERT_TRUE(want.ok());
            EXPECT_EQ(part->bytes, want->bytes) << a.id;
            EXPECT_EQ(part->attachment.mime_type, want->attachment.mime_type) << a.id;
        }
    }
    // A part id that is no section number is refused before anything is sent.
    const auto tags = s.connection.tag_counter;
    // A part id becomes part of the FETCH command. The first one would close the section bracket
    // and add a second item. The others break the form of a section number: parts count from 1
    // without leading zeros, and neither a word such as MIME nor an empty id is allowed.
    for (const char* bad : {"1]<0.1> BODY.PEEK[", "0", "01", "1.MIME", ""}) {
        auto r = run(im::fetch_message_part(s, "INBOX", uids[1], bad));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, kc::ErrorKind::NotFound);
        EXPECT_EQ(r.error().text, std::string("invalid part id \"") + bad + "\"");
    }
    EXPECT_EQ(s.connection.tag_counter, tags);
    // A part the structure lacks falls back to the whole message and ends as not found.
    auto missing = run(im::fetch_message_part(s, "INBOX", uids[0], "9"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, kc::ErrorKind::NotFound);
    // 50 above the highest UID, so no such message exists. The reply then holds no message, and
    // that has to become an error and not an empty result.
    auto gone = run(im::fetch_raw_message(s, "INBOX", uids.back() + 50));
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().text, "message " + std::to_string(uids.back() + 50) + " not found in \"INBOX\"");

    // Nothing of this set \Seen: checked from a second connection.
    im::ImapSession other = open(d, u);
    // Opening a folder for reading or fetching a body the wrong way would set \Seen on the server.
    // A session of its own cannot answer from anything the first one remembers.
    auto flags = run(im::fetch_flags(other, "INBOX", uids));
    ASSERT_TRUE(flags.ok());
    ASSERT_EQ(flags->size(), uids.size());
    for (const auto& [uid, f] : *flags) EXPECT_FALSE(f.seen) << uid;
}

// Works on a UID set too long for one command, so the operations have to split it, reach each
// chosen message and leave its neighbours alone.
TEST_P(DovecotOps, FlagsAndSnoozeKeywordsOnScatteredUids) {
    hv::Dovecot& d = dovecot_for(GetParam(), true);
    const hv::MailUser u = imap_conn_test::fresh_user(d, "flags");
    im::ImapSession s = open(d, u);
    std::vector<std::string> msgs;
    for (int i = 0; i < 4000; ++i) msgs.push_back(tiny_message(i));
    append_many(s, "INBOX", msgs);
    const U all = all_uids(s, "INBOX");
    ASSERT_EQ(all.size(), 4000u);
    U picked;
    // Every second UID, so no two are neighbours and the set cannot be shortened to ranges. 2000
    // separate numbers make the text long enough to need more than one set.
    for (std::size_t i = 0; i < all.size(); i += 2) picked.push_back(all[i]);
    ASSERT_EQ(picked.size(), 2000u);
    const std::string snooze = *kc::snooze_keyword(28'500'001);
    const auto sets = im::uid_chunks(picked);
    ASSERT_GE(sets.size(), 2u);
    // The limit applies to the text of a set, not to the number of UIDs in it.
    for (const auto& set : sets) EXPECT_LE(set.size(), im::kMaxUidSetLen);

    const auto before = s.connection.tag_counter;
    // Adds two flags and removes a third, which takes two STORE commands per set: one with +FLAGS
    // for both additions and one with -FLAGS.
    auto left = run(im::store_flags(s, "INBOX", picked, {im::MessageFlag::Seen, im::MessageFlag::MdnSent},
                                    {im::MessageFlag::Flagged}));
    ASSERT_TRUE(left.ok()) << left.error().display();
    EXPECT_TRUE(left->empty());
    // "$Pinned" and "$pinned" are the same keyword to IMAP, which ignores case in them. Naming
    // both must not lead to a refusal or to an extra command.
    auto refused = run(im::store_keywords(s, "INBOX", picked, {snooze, "$Pinned", "$pinned"}, {}));
    ASSERT_TRUE(refused.ok()) << refused.error().display();
    EXPECT_TRUE(refused->empty());

    // All 4000 are fetched, not just the chosen ones, so a flag that landed on a neighbour would
    // be found.
    auto flags = run(im::fetch_flags(s, "INBOX", all));
    ASSERT_TRUE(flags.ok());
    ASSERT_EQ(flags->size(), all.size());
    const std::set<std::uint32_t> chosen(picked.begin(), picked.end());
    for (const auto& [uid, f] : *flags) {
        const bool in = chosen.count(uid) > 0;
        ASSERT_EQ(f.seen, in) << uid;
        ASSERT_EQ(f.mdn_sent, in) << uid;
        // The time comes back rounded up to a multiple of 15: 28,500,001 lies just past 28,500,000
        // = 15 * 1,900,000, so the next step is 28,500,015.
        ASSERT_EQ(kc::snooze_time_of(f.keywords), in ? std::optional<std::int64_t>(28'500'015) : std::nullopt) << uid;
    }
    // One command per set and direction (+FLAGS, -FLAGS, keywords), then the refreshing NOOP and one
    // FETCH per set of all 4,000.
    EXPECT_EQ(s.connection.tag_counter - before, 3 * sets.size() + 1 + im::uid_chunks(all).size());

    // Removing the keyword again.
    ASSERT_TRUE(run(im::store_keywords(s, "INBOX", picked, {}, {snooze})).ok());
    auto after = run(im::fetch_flags(s, "INBOX", picked));
    // The keyword has to be gone from each chosen message, so the removal is split into sets like
    // the addition.
    for (const auto& [uid, f] : *after) ASSERT_FALSE(kc::snooze_time_of(f.keywords)) << uid;
}

TEST_P(DovecotOps, MoveDeleteAndAppend) {
    hv::Dovecot& d = server();
    const hv::MailUser u = user();
    im::ImapSession s = open(d, u);
    // The reduced server gives no new UIDs for appended and moved messages and has no UID EXPUNGE.
    // The expectations that depend on these are made for the other two configurations only.
    const bool full = GetParam() != Config::Reduced;
    auto appended = run(im::append_to_folder(s, "INBOX", {im::MessageFlag::Seen, im::MessageFlag::Draft}, tiny_message(1)));
    ASSERT_TRUE(appended.ok()) << appended.error().display();
    if (full) {
        EXPECT_TRUE(appended->has_value());
    }
    // 1709647629 is 5 March 2024, 14:07:09 UTC, the internal date expected below. It is given by
    // the caller and has nothing to do with the time of the append.
    auto dated = run(im::append_message(s, "INBOX", {}, 1709647629, tiny_message(2)));
    ASSERT_TRUE(dated.ok()) << dated.error().display();
    append_many(s, "INBOX", {tiny_message(3), tiny_message(4), tiny_message(5)});
    const U uids = all_uids(s, "INBOX");
    ASSERT_EQ(uids.size(), 5u);
    auto first = run(im::fetch_raw_message_full(s, "INBOX", uids[0]));
    ASSERT_TRUE(first.ok());
    // The full fetch lists flags in their IMAP spelling, backslash included.
    EXPECT_NE(std::find(first->flags->begin(), first->flags->end(), "\\Draft"), first->flags->end());
    auto second = run(im::fetch_raw_message_full(s, "INBOX", uids[1]));
    EXPECT_EQ(second->internal_date, "05-Mar-2024 14:07:09 +0000");

    // Another client marks message 5 \Deleted and leaves it.
    hv::RawClient other(d.host(), d.imap_port());
    // The raw client has to take the greeting off the stream first, or it would be read as part of
    // the reply to its first command.
    other.read_until("\r\n");
    other.command("a1", "LOGIN " + u.name + " " + u.password);
    other.command("a2", "SELECT INBOX");
    // The mark is made but not expunged, which leaves a message that a careless EXPUNGE by this
    // session would remove.
    other.command("a3", "UID STORE " + std::to_string(uids[4]) + " +FLAGS.SILENT (\\Deleted)");

    // Moves the first two messages. Which of the other three survive in INBOX depends on how the
    // moved ones are expunged.
    auto pairs = run(im::move_messages_uids(s, "INBOX", {uids[0], uids[1]}, top("Archive")));
    ASSERT_TRUE(pairs.ok()) << pairs.error().display();
    if (full) {
        EXPECT_EQ(pairs->size(), 2u);
    }
    U left = all_uids(s, "INBOX");
    // With UID EXPUNGE the other client's mark stays; a plain EXPUNGE takes that message too.
    EXPECT_EQ(left, full ? (U{uids[2], uids[3], uids[4]}) : (U{uids[2], uids[3]}));
    EXPECT_EQ(all_uids(s, top("Archive")).size(), 2u);

    // Into Trash, then for good from Trash itself.
    ASSERT_TRUE(run(im::delete_messages_uids(s, "INBOX", {uids[2]}, top("Trash"))).ok());
    EXPECT_EQ(all_uids(s, top("Trash")).size(), 1u);
    // Source and trash are the same folder here, so the message is removed for good instead of
    // being moved onto itself.
    ASSERT_TRUE(run(im::delete_messages_uids(s, top("Trash"), all_uids(s, top("Trash")), top("Trash"))).ok());
    EXPECT_TRUE(all_uids(s, top("Trash")).empty());
    // Without a trash folder the delete is final as well.
    ASSERT_TRUE(run(im::delete_messages_uids(s, "INBOX", {uids[3]}, std::nullopt)).ok());
    // What remains is the message the other client marked. On the reduced server the plain EXPUNGE
    // has already taken it.
    EXPECT_EQ(all_uids(s, "INBOX").size(), full ? 1u : 0u);

    // A destination that does not exist.
    auto nowhere = run(im::move_uids_to(s, top("Archive"), all_uids(s, top("Archive")), top("Nowhere")));
    ASSERT_FALSE(nowhere.ok());
    EXPECT_EQ(nowhere.error().kind, kc::ErrorKind::NotFound);
    EXPECT_EQ(nowhere.error().text, "folder \"" + top("Nowhere") + "\" not found");
    auto append_nowhere = run(im::append_to_folder(s, top("Nowhere"), {}, tiny_message(9)));
    ASSERT_FALSE(append_nowhere.ok());
    EXPECT_EQ(append_nowhere.error().kind, kc::ErrorKind::NotFound);
    // Same folder, or no UIDs: nothing is sent.
    const auto tags = s.connection.tag_counter;
    // A move within one folder would end in deleting messages from where they should stay, so it
    // has to stop before any command.
    EXPECT_TRUE(run(im::move_messages_uids(s, "INBOX", {1, 2}, "INBOX"))->empty());
    EXPECT_TRUE(run(im::move_messages_uids(s, "INBOX", {}, top("Archive")))->empty());
    EXPECT_EQ(s.connection.tag_counter, tags);
}

// The session remembers which folder is selected and saves commands by it. The tag counter shows
// when a command really goes out.
TEST_P(DovecotOps, SelectLeaveAndKeywordSupport) {
    hv::Dovecot& d = server();
    const hv::MailUser u = user();
    im::ImapSession s = open(d, u);
    ASSERT_TRUE(run(im::select_folder(s, top("Archive"), false)).ok());
    const auto t = s.connection.tag_counter;
    // Already selected and no refresh asked for, so nothing is sent.
    ASSERT_TRUE(run(im::select_folder(s, top("Archive"), false)).ok());
    EXPECT_EQ(s.connection.tag_counter, t);
    ASSERT_TRUE(run(im::select_folder(s, top("Archive"), true)).ok());  // NOOP
    EXPECT_EQ(s.connection.tag_counter, t + 1);
    EXPECT_TRUE(s.folder_keywords.at(top("Archive")));
    auto missing = run(im::select_folder(s, top("Nope"), false));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, kc::ErrorKind::NotFound);
    // A failed SELECT leaves the connection with no folder selected. If the session still believed
    // in Archive, the next operation would skip its SELECT and run without a folder.
    EXPECT_FALSE(s.selected);
    // INBOX is the one folder name that ignores case, so "inbox" has to find it. Its keyword
    // support is kept in a field of its own.
    ASSERT_TRUE(run(im::select_folder(s, "inbox", false)).ok());
    EXPECT_EQ(s.inbox_keywords, im::KeywordSupport::Yes);
    ASSERT_TRUE(run(im::leave_folder(s)).ok());
    EXPECT_FALSE(s.selected);
    const auto t2 = s.connection.tag_counter;
    // With no folder selected there is nothing to leave, so no command is sent.
    ASSERT_TRUE(run(im::leave_folder(s)).ok());
    EXPECT_EQ(s.connection.tag_counter, t2);
    ASSERT_TRUE(run(im::select_folder(s, "INBOX", false)).ok());
    // Leaving has cleared the selection, so this SELECT goes out again and costs one command.
    EXPECT_EQ(s.connection.tag_counter, t2 + 1);
}

TEST_P(DovecotOps, StructuredSearch) {
    hv::Dovecot& d = server();
    const hv::MailUser u = user();
    im::ImapSession s = open(d, u);
    std::vector<std::string> msgs;
    for (int i = 0; i < 30; ++i) msgs.push_back(tiny_message(i));
    msgs.push_back(crlf(read_bytes(fixtures_dir() / "mime/mixed.eml")));
    msgs.push_back(crlf(read_bytes(fixtures_dir() / "mime/arabic_1256.eml")));
    append_many(s, "INBOX", msgs);

    im::SearchQuery q;
    // The subject is matched as a substring, which gives 11 hits. With a limit of 5 the newest
    // ones win: 29 down to 25.
    q.subject = "message 2";  // 2 and 20..29
    auto r = run(im::search_folder(s, "INBOX", q, 5));
    ASSERT_TRUE(r.ok()) << r.error().display();
    ASSERT_EQ(r->size(), 5u);
    EXPECT_EQ(r->front().subject, "message 29");

    im::SearchQuery att;
    att.has_attachments = true;
    auto a = run(im::search_folder(s, "INBOX", att, 5));
    ASSERT_TRUE(a.ok()) << a.error().display();
    for (const auto& m : *a) EXPECT_TRUE(m.has_attachments);
    // Needed beside the loop above, which would pass without checking anything if the result were
    // empty.
    EXPECT_FALSE(a->empty());

    im::SearchQuery none;
    const auto t = s.connection.tag_counter;
    // A query without any criterion finds nothing instead of the whole folder, and the server is
    // not asked.
    EXPECT_TRUE(run(im::search_folder(s, "INBOX", none, 5))->empty());
    EXPECT_EQ(s.connection.tag_counter, t);

    im::SearchQuery bad;
    // 2024 is a leap year, but its February still ends on the 29th. The date has the right form
    // and only fails as a calendar day, which has to be a parse error.
    bad.since = "2024-02-30";
    auto e = run(im::search_folder(s, "INBOX", bad, 5));
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().kind, kc::ErrorKind::Parse);
}

// Runs each test above once per server configuration. A test that gains nothing from one of them
// skips it by itself.
INSTANTIATE_TEST_SUITE_P(Dovecot, DovecotOps, ::testing::Values(Config::Default, Config::Reduced, Config::InboxDot),
                         param_name);

}  // namespace
}  // namespace imap_ops_test
