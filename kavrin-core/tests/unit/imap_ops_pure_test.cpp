// The pure parts of the mailbox operations: UID sets, search answers, FETCH rows, LIST lines,
// folder roles and order, keywords, snooze keywords, part ids, previews, the conversation's
// Message-ID searches and conversations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/client/conversation.hpp"
#include "imap/client/fetch_rows.hpp"
#include "imap/client/flags.hpp"
#include "imap/client/messages.hpp"
#include "imap/client/uids.hpp"
#include "imap/conn/reader.hpp"
#include "imap/folders/list.hpp"
#include "imap/idle/idle.hpp"
#include "imap/search/message_ids.hpp"
#include "imap/search/search.hpp"
#include "keywords.hpp"
#include "utf7.hpp"

namespace kavrin_core::imap {
namespace {

using U = std::vector<std::uint32_t>;

// Each line gives exactly one response. Lines that do not parse get a fallback, so they reach the
// code under test too.
std::vector<ImapResponse> parse_all(const std::vector<std::string>& lines) {
    std::vector<ImapResponse> out;
    for (const auto& l : lines) out.push_back(parse_or_fallback(l, "test"));
    return out;
}

// Shows a literal as its content in braces, not as the {n} form really sent, so a test can tell
// quoted and literal arguments apart.
std::string wire(const ImapCommand& c) {
    std::string s;
    for (const auto& p : c.parts) s += p.kind == CommandPart::Kind::Text ? p.bytes : "{" + p.bytes + "}";
    return s;
}

// UIDs are sorted, zeros and repeats dropped, and neighbours joined: 5, 3, 4, 0, 9, 9, 10 gives
// 3:5,9:10. With nothing left there is no set at all, rather than an empty one.
TEST(UidChunks, RunsAndSets) {
    struct Case {
        U in;
        std::vector<std::string> out;
    } cases[] = {
        {{5, 3, 4, 0, 9, 9, 10}, {"3:5,9:10"}},
        {{7}, {"7"}},
        {{7, 8}, {"7:8"}},
        {{}, {}},
        {{0}, {}},
        {{4294967295u, 1}, {"1,4294967295"}},
    };
    for (const auto& c : cases) EXPECT_EQ(uid_chunks(c.in), c.out);
}

TEST(UidChunks, ScatteredUidsStayUnder900AndCoverEveryUid) {
    U in;
    // Steps of 3 keep the UIDs from forming ranges, so each is a run of its own.
    for (std::uint32_t i = 0; i < 2000; ++i) in.push_back(1000000 + i * 3);
    const auto sets = uid_chunks(in);
    ASSERT_GT(sets.size(), 1u);
    std::size_t count = 0;
    for (const auto& s : sets) {
        EXPECT_LE(s.size(), kMaxUidSetLen);
        // A set with n commas has n + 1 runs; without ranges, the runs must add up to the 2000
        // UIDs.
        count += static_cast<std::size_t>(std::count(s.begin(), s.end(), ',')) + 1;
    }
    EXPECT_EQ(count, 2000u);
    EXPECT_EQ(sets.front().size(), 895u);  // 112 runs of 7 digits; a 113th would make 903
}

TEST(UidChunks, ASetMayReachExactly900) {
    // 224 three-digit runs with their commas make 895 characters.
    U base;
    for (std::uint32_t i = 0; i < 224; ++i) base.push_back(100 + i * 2);
    U four = base, five = base;
    four.push_back(5000);   // 895 + ",5000" = 900: still one set
    five.push_back(50000);  // would be 901: a second set
    ASSERT_EQ(uid_chunks(four).size(), 1u);
    EXPECT_EQ(uid_chunks(four).front().size(), 900u);
    // The run that does not fit moves whole to the next set, and the first set stays as it was.
    EXPECT_EQ(uid_chunks(five), (std::vector<std::string>{uid_chunks(base).front(), "50000"}));
}

// Plain SEARCH keeps the server's order, and a MODSEQ tail is ignored. From ESEARCH only ALL
// counts, and 5:3 is read as 3:5. A range that is too wide or open, such as 1:20000000 or 4:*, is
// dropped whole, but the 7 beside it stays. Several answers are added up.
TEST(SearchAnswers, SearchAndEsearchForms) {
    struct Case {
        std::vector<std::string> lines;
        U out;
    } cases[] = {
        {{"* SEARCH\r\n"}, {}},
        {{"* SEARCH 7 2\r\n"}, {7, 2}},
        {{"* SEARCH 2 5 (MODSEQ 917162500)\r\n"}, {2, 5}},
        {{"* ESEARCH (TAG \"J3\") UID ALL 3:5,9\r\n"}, {3, 4, 5, 9}},
        {{"* ESEARCH (TAG \"J3\") UID ALL 5:3\r\n"}, {3, 4, 5}},
        {{"* ESEARCH UID ALL 3:5,9\r\n"}, {3, 4, 5, 9}},
        {{"* ESEARCH (TAG \"J3\") UID MIN 2 MAX 9 COUNT 4\r\n"}, {}},
        {{"* ESEARCH (TAG \"J3\") UID ALL 1:20000000,7\r\n"}, {7}},
        {{"* ESEARCH (TAG \"J3\") UID ALL 4:*,7\r\n"}, {7}},
        {{"* ESEARCH (TAG \"J3\" UID ALL 3\r\n"}, {}},
        {{"* SEARCH 1\r\n", "* SEARCH 3\r\n"}, {1, 3}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_search_uids(parse_all(c.lines)), c.out) << c.lines.front();
}

TEST(SearchAnswers, TotalExpansionIsCappedPerAnswer) {
    const auto r = parse_all({"* ESEARCH (TAG \"J3\") UID ALL 1:600,1001:1600,5000\r\n"});
    // A cap of 1000: the first range fits, the second would pass it and is dropped, the single UID still fits.
    const auto uids = parse_search_uids(r, 1000);
    // 600 from the first range and the single 5000. Cutting the second range to fit would have
    // given 1000 and left no room for 5000.
    EXPECT_EQ(uids.size(), 601u);
    EXPECT_EQ(uids.back(), 5000u);
}

TEST(SearchAnswers, NewestWithoutExpandingWideRanges) {
    const std::vector<UidRange> ranges{{1, 9'000'000}, {9'000'005, 9'000'006}, {3, 4}};
    // Counting down from the highest range end, the limit of 4 is reached after two UIDs of the
    // wide range, whatever order the ranges come in.
    EXPECT_EQ(newest_uids_in(ranges, 4), (U{9'000'006, 9'000'005, 9'000'000, 8'999'999}));
    // The UID above "below" that a server may answer to "UID 1:n" is dropped.
    EXPECT_EQ(newest_uids_in({{1, 2}, {50, 50}}, 5, 3), (U{2, 1}));
    EXPECT_EQ(newest_uids_in({{1, 2}}, 0), U{});
}

TEST(SearchAnswers, SortNewest) {
    EXPECT_EQ(sort_uids_newest({3, 9, 3, 5}, 2), (U{9, 5}));
    // Repeats count once, so a limit of 10 still gives three UIDs.
    EXPECT_EQ(sort_uids_newest({3, 9, 3, 5}, 10), (U{9, 5, 3}));
    EXPECT_EQ(sort_uids_newest({3, 9}, 0), U{});
}

TEST(FetchRows, MergeByUidAndSectionNames) {
    Completion c;
    // Two responses for UID 7 make one row, in which the later flags replace the earlier ones and
    // the sections add up. The response without a UID is dropped, which leaves rows 7, 9 and 10.
    c.untagged = parse_all({
        "* 1 FETCH (UID 7 FLAGS (\\Seen) BODY[HEADER] {3}\r\nA: )\r\n",
        "* 1 FETCH (UID 7 FLAGS (\\Seen \\Flagged) BODY[1] {2}\r\nxy)\r\n",
        "* 2 FETCH (FLAGS (\\Seen))\r\n",
        "* 3 FETCH (UID 9 BODY[1.2]<0> {4}\r\nabcd BODY[TEXT] NIL RFC822.TEXT NIL BODY[1.2.MIME] {1}\r\nm)\r\n",
        "* 4 FETCH (UID 10 BODY[] {1}\r\nb RFC822 {1}\r\nc)\r\n",
    });
    FetchRows rows;
    collect_fetch_rows(std::move(c), rows);
    ASSERT_EQ(rows.size(), 3u);
    const FetchRow& r7 = rows.at(7);
    EXPECT_EQ(*r7.flags, (std::vector<std::string>{"\\Seen", "\\Flagged"}));
    ASSERT_EQ(r7.sections.size(), 2u);
    EXPECT_EQ(r7.sections[0].name, "HEADER");
    EXPECT_EQ(r7.sections[1].name, "1");
    const FetchRow& r9 = rows.at(9);
    // The partial offset <0> is not part of the name, and NIL data becomes an empty string.
    // BODY[TEXT] and RFC822.TEXT together give a single TEXT section, hence three and not four.
    ASSERT_EQ(r9.sections.size(), 3u);
    EXPECT_EQ(r9.sections[0].name, "1.2");
    EXPECT_EQ(r9.sections[0].data, "abcd");
    EXPECT_EQ(r9.sections[1].name, "TEXT");
    EXPECT_EQ(r9.sections[1].data, "");
    EXPECT_EQ(r9.sections[2].name, "1.2.MIME");
    EXPECT_EQ(rows.at(10).sections.size(), 2u);
}

TEST(ListLines, ParsedAndRawForms) {
    // Covers LIST and XLIST, quoted and literal names, an escaped quote, a missing delimiter and
    // modified UTF-7. In the last line, &Jjo opens an encoded run that no "-" closes.
    const auto entries = parse_list_line(parse_all({
        "* LIST (\\HasNoChildren \\Sent) \"/\" \"Sent\"\r\n",
        "* LIST () NIL {5}\r\nab cd\r\n",
        "* XLIST (\\Inbox) \"/\" INBOX\r\n",
        "* LIST (\\Noselect \"/\" broken\r\n",
        "* LSUB () \"/\" Other\r\n",
        "* LIST () \"/\" \"a\\\"b\"\r\n",
        "* LIST () \"/\" \"" + utf7_encode_folder_name("Чаей") + "\"\r\n",
        "* LIST () \"/\" \"&Jjo\"\r\n",
    }));
    std::vector<std::string> paths;
    for (const auto& e : entries) paths.push_back(e.path);
    ASSERT_GE(entries.size(), 6u);
    EXPECT_EQ(entries[0].path, "Sent");
    EXPECT_EQ(entries[0].attributes.back(), "\\Sent");
    EXPECT_EQ(entries[1].path, "ab cd");
    EXPECT_FALSE(entries[1].delimiter);
    EXPECT_EQ(entries[2].path, "INBOX");
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "a\"b"), 1);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "Чаей"), 1);
    // A malformed name keeps its bytes for the wire; a well-formed one needs none.
    const auto bad = std::find_if(entries.begin(), entries.end(), [](const FolderEntry& e) { return e.wire_name; });
    ASSERT_NE(bad, entries.end());
    EXPECT_EQ(*bad->wire_name, "&Jjo");
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const FolderEntry& e) { return e.wire_name.has_value(); }), 1);
}

// On success pos ends just past the string: {3} with its line break is 5 characters and 3 bytes
// follow, so 8; the + of {3+} adds one. An unclosed quote, a literal longer than the rest and a
// bare atom all fail.
TEST(ListLines, StringReaders) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
        std::size_t end;
    } cases[] = {
        {"\"a\\\\b\" x", "a\\b", 6}, {"{3}\r\nabcd", "abc", 8}, {"{3+}\r\nabc", "abc", 9},
        {"\"open", std::nullopt, 0}, {"{9}\r\nab", std::nullopt, 0}, {"atom", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        std::size_t pos = 0;
        EXPECT_EQ(read_list_string(c.in, pos), c.out) << c.in;
        if (c.out) {
            EXPECT_EQ(pos, c.end) << c.in;
        }
    }
    std::size_t pos = 0;
    // The outer optional says whether something was read; the inner one is empty for NIL, here
    // accepted in lower case.
    auto nil = read_nil_or_string("nil rest", pos);
    ASSERT_TRUE(nil);
    EXPECT_FALSE(*nil);
    EXPECT_EQ(pos, 3u);
}

std::vector<FolderEntry> entries_of(std::vector<std::pair<std::string, std::vector<std::string>>> in,
                                    std::optional<std::string> delim = "/") {
    std::vector<FolderEntry> out;
    for (auto& [p, a] : in) out.push_back({p, a, delim, std::nullopt});
    return out;
}

// "-" is a folder without a role and "missing" a path not in the list, so a lost folder cannot
// pass as one without a role.
std::string role_of(const std::vector<Folder>& fs, const std::string& path) {
    for (const auto& f : fs)
        if (f.path == path) return f.role ? std::string(folder_role_name(*f.role)) : "-";
    return "missing";
}

// Attributes hand out roles first and names fill what is left; a role goes to one folder only, so
// Bin gets none after Trash. Old cannot be selected, so its \Drafts does not count and Drafts wins
// by name.
TEST(FolderRoles, AttributesThenNames) {
    const auto fs = list_folders_with_roles(
        entries_of({{"INBOX", {}},
                    {"Sent", {"\\Sent"}},
                    {"Sent Items", {}},
                    {"Trash", {"\\Trash"}},
                    {"Bin", {"\\Trash"}},
                    {"Old", {"\\Noselect", "\\Drafts"}},
                    {"Drafts", {}},
                    {"  Junk E-Mail ", {}},
                    {"Bulk", {}},
                    {"INBOX/Archive", {}},
                    {"Work/Sent", {}},
                    {"INBOX/Archive/Old", {}},
                    {"Snoozed", {}}}),
        {"", "/"});
    EXPECT_EQ(role_of(fs, "INBOX"), "inbox");
    EXPECT_EQ(role_of(fs, "Sent"), "sent");
    EXPECT_EQ(role_of(fs, "Sent Items"), "-");
    EXPECT_EQ(role_of(fs, "Trash"), "trash");
    EXPECT_EQ(role_of(fs, "Bin"), "-");
    EXPECT_EQ(role_of(fs, "Old"), "-");
    EXPECT_EQ(role_of(fs, "Drafts"), "drafts");
    EXPECT_EQ(role_of(fs, "  Junk E-Mail "), "junk");
    EXPECT_EQ(role_of(fs, "Bulk"), "-");
    // A direct child of INBOX can get a role by its name, even with an empty namespace prefix.
    EXPECT_EQ(role_of(fs, "INBOX/Archive"), "archive");
    EXPECT_EQ(role_of(fs, "Work/Sent"), "-");
    EXPECT_EQ(role_of(fs, "INBOX/Archive/Old"), "-");
    EXPECT_EQ(role_of(fs, "Snoozed"), "snoozed");
    EXPECT_EQ(role_of(fs, "Work"), "-");  // added parent
}

// The prefix INBOX. is cut from names and is no parent, so INBOX.Sent stands at the top level as
// Sent. INBOX.Work is not in the input; it is added as the parent of INBOX.Work.Old, which makes
// four folders.
TEST(FolderRoles, InboxDotNamespace) {
    const auto fs = list_folders_with_roles(
        entries_of({{"INBOX", {}}, {"INBOX.Sent", {}}, {"INBOX.Work.Old", {}}}, "."), {"INBOX.", "."});
    ASSERT_EQ(fs.size(), 4u);
    EXPECT_EQ(role_of(fs, "INBOX.Sent"), "sent");
    for (const auto& f : fs) {
        if (f.path == "INBOX") {
            EXPECT_FALSE(f.parent);
        }
        if (f.path == "INBOX.Sent") {
            EXPECT_EQ(f.name, "Sent");
            EXPECT_FALSE(f.parent);
        }
        if (f.path == "INBOX.Work") {
            EXPECT_FALSE(f.selectable);
        }
        if (f.path == "INBOX.Work.Old") {
            EXPECT_EQ(f.parent, "INBOX.Work");
        }
    }
}

// INBOX and its children come first, then the folders with roles, then the rest by name without
// regard to case, children after their parent. alpha, given twice, appears once, and A and A/B are
// added: 14 entries less 1 plus 2 make 15.
TEST(FolderRoles, DisplayOrderAndMissingParents) {
    const auto fs = list_folders_with_roles(
        entries_of({{"gamma", {}},
                    {"Beta", {}},
                    {"Papierkorb", {"\\Trash"}},
                    {"alpha", {}},
                    {"INBOX/a", {}},
                    {"INBOX/Sent", {}},
                    {"Snoozed", {}},
                    {"Archive", {}},
                    {"Gesendet", {"\\Sent"}},
                    {"Drafts", {}},
                    {"Junk", {}},
                    {"INBOX", {}},
                    {"A/B/C", {}},
                    {"alpha", {"\\Marked"}}}),
        {"", "/"});
    std::vector<std::string> order;
    for (const auto& f : fs) order.push_back(f.path);
    // INBOX/Sent is no sent folder here (Gesendet holds the role by attribute), so it sorts by name.
    EXPECT_EQ(order, (std::vector<std::string>{"INBOX", "INBOX/a", "INBOX/Sent", "Junk", "Drafts", "Gesendet",
                                               "Papierkorb", "Archive", "Snoozed", "A", "A/B", "A/B/C", "alpha", "Beta",
                                               "gamma"}));
    EXPECT_FALSE(fs[9].selectable);
}

// The name is what follows the last delimiter and the parent is what precedes it, except that the
// namespace prefix is no parent. Without a delimiter the whole path is the name.
TEST(FolderRoles, NameAndParent) {
    struct Case {
        std::string path;
        std::optional<std::string> delim;
        std::string prefix, name;
        std::optional<std::string> parent;
    } cases[] = {
        {"inbox", "/", "", "inbox", std::nullopt},
        {"A/B/C", "/", "", "C", "A/B"},
        {"A/B", std::nullopt, "", "A/B", std::nullopt},
        {"INBOX.Work", ".", "INBOX.", "Work", std::nullopt},
        {"INBOX.Work.Old", ".", "inbox.", "Old", "INBOX.Work"},
        {"INBOX.Work", ".", "", "Work", "INBOX"},
    };
    for (const auto& c : cases) {
        auto np = folder_name_and_parent(c.path, c.delim, c.prefix);
        EXPECT_EQ(np.name, c.name) << c.path;
        EXPECT_EQ(np.parent, c.parent) << c.path;
    }
}

TEST(Keywords, Validation) {
    struct Case {
        std::string keyword;
        std::string error;  // empty: valid
    } cases[] = {
        {"$Pinned", ""},
        {std::string(64, 'x'), ""},
        {"", "invalid keyword \"\": it is empty"},
        {std::string(65, 'x'), "invalid keyword \"" + std::string(65, 'x') + "\": it is longer than 64 characters"},
        {"a b", "invalid keyword \"a b\": it must be printable ASCII without spaces"},
        {"$Snz(1)", "invalid keyword \"$Snz(1)\": it contains a character an IMAP atom cannot have"},
        {"a\tb", "invalid keyword \"a\\tb\": it must be printable ASCII without spaces"},
        {"caf\xC3\xA9", "invalid keyword \"caf\xC3\xA9\": it must be printable ASCII without spaces"},
        {"x]", "invalid keyword \"x]\": it contains a character an IMAP atom cannot have"},
        {"a\x01", "invalid keyword \"a\\u{1}\": it must be printable ASCII without spaces"},
    };
    for (const auto& c : cases) {
        Status st = validate_keyword(c.keyword);
        if (c.error.empty()) {
            EXPECT_TRUE(st.ok()) << c.keyword;
        } else {
            ASSERT_FALSE(st.ok()) << c.keyword;
            EXPECT_EQ(st.error().kind, ErrorKind::Parse);
            EXPECT_EQ(st.error().text, c.error);
        }
    }
}

TEST(Keywords, SnoozeKeywords) {
    // The number is rounded up to a multiple of 15: 1 and 15 give 15, 16 gives 30. Zero and
    // negative numbers are refused.
    EXPECT_EQ(*snooze_keyword(1), "$snz_15");
    EXPECT_EQ(*snooze_keyword(15), "$snz_15");
    EXPECT_EQ(*snooze_keyword(16), "$snz_30");
    EXPECT_FALSE(snooze_keyword(0).ok());
    EXPECT_FALSE(snooze_keyword(-5).ok());
    // The largest 64-bit value is no multiple of 15, so plain rounding up would overflow; the call
    // must still succeed.
    EXPECT_TRUE(snooze_keyword(std::numeric_limits<std::int64_t>::max()).ok());
    // The prefix is matched in either case, and keywords without a number after it are skipped.
    EXPECT_EQ(snooze_time_of({"$SNZ_100", "$snz_20", "$snz_abc", "$snz_"}), 100);
    EXPECT_EQ(snooze_time_of({"$snz_1234567890123"}), std::nullopt);
    EXPECT_EQ(snooze_keywords({"\\Seen", "$snz_100", "$Pinned", "$snz_20"}), (std::vector<std::string>{"$snz_100", "$snz_20"}));
    std::vector<std::string> t{"b", "A", "a", "B"};
    sort_texts_ci(t);
    // Texts that differ only in case stay in input order: A before a, but b before B.
    EXPECT_EQ(t, (std::vector<std::string>{"A", "a", "b", "B"}));
}

// An empty list sets no limit, and \* lets new keywords be made. Failing both, the keyword itself
// must be listed, in either case.
TEST(Keywords, PermanentFlagRule) {
    EXPECT_TRUE(keywords_allowed({}, "$Pinned"));
    EXPECT_TRUE(keywords_allowed({"\\Seen", "\\*"}, "$Pinned"));
    EXPECT_TRUE(keywords_allowed({"\\Seen", "$mdnsent"}, "$MDNSent"));
    EXPECT_FALSE(keywords_allowed({"\\Seen"}, "$Pinned"));
}

// Numbers from 1 up, without leading zeros and joined by single dots, pass. Set into a BODY[...]
// item, "1]<0.9> BODY[" would close it and open a second one.
TEST(PartIds, OnlySectionNumbersPass) {
    for (const char* ok : {"1", "2.10", "1.2.3"}) EXPECT_TRUE(valid_part_id(ok)) << ok;
    for (const char* bad : {"", "0", "01", "1.", ".1", "1..2", "1.MIME", "TEXT", "+1", "1]<0.9> BODY[", "1 2", "1.0"})
        EXPECT_FALSE(valid_part_id(bad)) << bad;
}

// Runs bs through the FETCH parser as UID 1. bs must be a valid BODYSTRUCTURE, because the result
// is dereferenced without a check.
mail::BodyTree structure_of(const std::string& bs) {
    Completion c;
    c.untagged = parse_all({"* 1 FETCH (UID 1 BODYSTRUCTURE " + bs + ")\r\n"});
    FetchRows rows;
    collect_fetch_rows(std::move(c), rows);
    return std::move(*rows.at(1).body_structure);
}

TEST(PartIds, FindBodyPartThroughEnclosedMessages) {
    const mail::BodyTree tree = structure_of(
        "((\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 3 1)"
        "(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 100 (NIL \"s\" NIL NIL NIL NIL NIL NIL NIL NIL) "
        "((\"text\" \"plain\" NIL NIL NIL \"7bit\" 2 1)(\"image\" \"jpeg\" NIL \"<logo>\" NIL \"base64\" 4) \"mixed\") 5) "
        "\"mixed\")");
    // s refers into tree, which must stay alive as long as its parts are used.
    const mail::BodyStructure& s = tree.root();
    // Numbers below 2 go into the enclosed message, whose multipart body has parts 2.1 and 2.2.
    // Below a single text part, .1 is that part itself, so 1.1 is found and 1.2 is not.
    struct Case {
        const char* id;
        const char* mime;  // nullptr: not located
    } cases[] = {{"1", "text/plain"}, {"2", "message/rfc822"}, {"2.1", "text/plain"}, {"2.2", "image/jpeg"},
                 {"3", nullptr},      {"2.3", nullptr},          {"1.1", "text/plain"}, {"1.2", nullptr}};
    for (const auto& c : cases) {
        const mail::BodyStructure* p = find_body_part(s, c.id);
        if (!c.mime) {
            EXPECT_EQ(p, nullptr) << c.id;
        } else {
            ASSERT_NE(p, nullptr) << c.id;
            EXPECT_EQ(decode::body_part_mime_type(*p), c.mime) << c.id;
        }
    }
    const mail::BodyStructure* img = find_body_part(s, "2.2");
    // aGk= is base64 for hi. With no file name given, one is made from the image type; the angle
    // brackets of <logo> are removed, and this image with a content id and no disposition counts
    // as inline.
    const PartContent pc = part_content_from(*img, "2.2", "aGk=");
    EXPECT_EQ(pc.bytes, "hi");
    EXPECT_EQ(pc.attachment.filename, "attachment.jpg");
    EXPECT_EQ(pc.attachment.content_id, "logo");
    EXPECT_TRUE(pc.attachment.is_inline);
}

// UIDs that need the same section and size share one command. Plain text asks for 2048 bytes and
// HTML for 8192. An alternative is read through its plain part, and a message that is no multipart
// through TEXT. In UID 10 the plain part is an attachment, so HTML part 2 is taken. PEEK keeps the
// fetch from setting \Seen.
TEST(Previews, PlanGroupsBySectionAndSize) {
    FetchRows rows;
    auto add = [&](std::uint32_t uid, const std::string& bs) { rows.emplace(uid, FetchRow{}).first->second.body_structure = structure_of(bs); };
    const std::string alt = "((\"text\" \"plain\" NIL NIL NIL \"7bit\" 3 1)(\"text\" \"html\" NIL NIL NIL \"7bit\" 3 1) \"alternative\")";
    add(5, alt);
    add(9, alt);
    add(6, "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 3 1)");
    add(7, "(\"text\" \"html\" NIL NIL NIL \"7bit\" 3 1)");
    add(8, "((\"application\" \"pdf\" NIL NIL NIL \"base64\" 4)(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 10 "
           "(NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL) (\"text\" \"plain\" NIL NIL NIL \"7bit\" 2 1) 1) \"mixed\")");
    add(10, "((\"text\" \"plain\" NIL NIL NIL \"7bit\" 3 1 NIL (\"attachment\" NIL))(\"text\" \"html\" NIL NIL NIL \"7bit\" 3 1) \"mixed\")");
    const PreviewPlan plan = plan_previews(rows);
    EXPECT_EQ(plan.commands, (std::vector<std::string>{"UID FETCH 5,9 (UID BODY.PEEK[1]<0.2048>)",
                                                       "UID FETCH 10 (UID BODY.PEEK[2]<0.8192>)",
                                                       "UID FETCH 6 (UID BODY.PEEK[TEXT]<0.2048>)",
                                                       "UID FETCH 7 (UID BODY.PEEK[TEXT]<0.8192>)"}));
    // UID 8 holds a PDF and an enclosed message; the text inside that message is not used.
    EXPECT_FALSE(plan.parts.count(8));
}

// IMAP's BEFORE leaves out its own date, so the before date moves on by one day: 2023-12-31 goes
// out as 1-Jan-2024, and 2024-02-28 as 29-Feb-2024 in a leap year. Where both the date and the
// text are bad, the date is reported.
TEST(Search, ValidationAndDates) {
    struct Case {
        std::optional<std::string> since, before;
        std::string text;
        std::string error;  // empty: valid
        std::string since_out, before_out;
    } cases[] = {
        {" 2024-03-05 ", std::nullopt, "", "", "5-Mar-2024", ""},
        {std::nullopt, "2024-02-28", "", "", "", "29-Feb-2024"},
        {std::nullopt, "2023-02-28", "", "", "", "1-Mar-2023"},
        {std::nullopt, "2023-12-31", "", "", "", "1-Jan-2024"},
        {"1900-01-01", "9998-12-31", "", "", "1-Jan-1900", "1-Jan-9999"},
        {"2024-3-5", std::nullopt, "", "search since: expected a date as YYYY-MM-DD", "", ""},
        {"2023-02-29", std::nullopt, "", "search since: expected a date as YYYY-MM-DD", "", ""},
        {"1899-12-31", std::nullopt, "", "search since: expected a date as YYYY-MM-DD", "", ""},
        {std::nullopt, "9999-01-01", "", "search before: expected a date as YYYY-MM-DD", "", ""},
        {"x", std::nullopt, std::string(300, 'a'), "search since: expected a date as YYYY-MM-DD", "", ""},
        {std::nullopt, std::nullopt, std::string(257, 'a'), "search text: at most 256 characters", "", ""},
    };
    for (const auto& c : cases) {
        SearchQuery q;
        q.since = c.since;
        q.before = c.before;
        q.text = c.text;
        auto r = validate_search_query(q);
        if (!c.error.empty()) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().text, c.error);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error().text;
        ASSERT_TRUE(r->has_value());
        EXPECT_EQ((*r)->since.value_or(""), c.since_out);
        EXPECT_EQ((*r)->before.value_or(""), c.before_out);
    }
    SearchQuery wide;
    // The text limit counts characters, so these 512 bytes still fit.
    for (int i = 0; i < 256; ++i) wide.text += "\xD8\xB3";  // 256 two-byte letters
    EXPECT_TRUE(validate_search_query(wide).ok());
    SearchQuery blank;
    blank.text = "   ";
    blank.from = "\t";
    // Fields with only white space are no search terms; the result is a success without a value,
    // not an error.
    auto none = validate_search_query(blank);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
}

TEST(Search, CommandPieces) {
    SearchTerms t;
    t.text = "hi";
    // OR takes exactly two keys, so three of them need two ORs in front.
    EXPECT_EQ(wire(build_uid_search_command(t, true, true)),
              "UID SEARCH RETURN (ALL) CHARSET UTF-8 UNDELETED OR OR SUBJECT \"hi\" FROM \"hi\" TEXT \"hi\"");
    SearchTerms s;
    s.unread = s.flagged = true;
    // This address is looked for in TO and CC and, being non-ASCII, goes as a literal.
    s.to = "\xD8\xB3";
    s.since = "5-Mar-2024";
    EXPECT_EQ(wire(build_uid_search_command(s, false, false)),
              "UID SEARCH UNDELETED OR TO {\xD8\xB3} CC {\xD8\xB3} SINCE 5-Mar-2024 UNSEEN FLAGGED");
}

// A group holds at most 5 ids. By size, 1000 + 200 bytes still fit together, while the one-byte z
// then starts a new group.
TEST(MessageIdSearch, GroupsByCountAndBytes) {
    auto sizes = [](const std::vector<std::string>& ids) {
        std::vector<std::size_t> out;
        for (const auto& g : message_id_groups(ids)) out.push_back(g.size());
        return out;
    };
    EXPECT_EQ(sizes({}), std::vector<std::size_t>{});
    EXPECT_EQ(sizes({"a", "b", "c", "d", "e", "f"}), (std::vector<std::size_t>{5, 1}));
    const std::string big(500, 'x');
    EXPECT_EQ(sizes({big, big, big}), (std::vector<std::size_t>{2, 1}));
    EXPECT_EQ(sizes({std::string(1000, 'x'), std::string(200, 'y'), "z"}), (std::vector<std::size_t>{2, 1}));
}

// Each id gives three header keys, with one OR before each key but the last, so two ids make six
// keys and five ORs. Ids come without angle brackets, which are added here, and a quote inside is
// escaped.
TEST(MessageIdSearch, TermsOredToTheRight) {
    EXPECT_EQ(wire(message_id_search_command({"A@x"}, false)),
              R"(UID SEARCH UNDELETED OR HEADER MESSAGE-ID "<A@x>" OR HEADER REFERENCES "<A@x>" HEADER IN-REPLY-TO "<A@x>")");
    EXPECT_EQ(wire(message_id_search_command({"A", "B\"q"}, true)),
              R"(UID SEARCH RETURN (ALL) UNDELETED OR HEADER MESSAGE-ID "<A>" OR HEADER REFERENCES "<A>" )"
              R"(OR HEADER IN-REPLY-TO "<A>" OR HEADER MESSAGE-ID "<B\"q>" OR HEADER REFERENCES "<B\"q>" )"
              R"(HEADER IN-REPLY-TO "<B\"q>")");
}

TEST(Conversation, RelatedIdsCleanedAndOrdered) {
    MessageSummary m;
    m.message_id = "A";
    m.in_reply_to = "B";
    m.references = {"R1", "R2", "B"};
    // The message's own id comes first, then the replied-to one, the first reference, and all
    // references from the last to the first. Repeats remain here; dedupe_message_ids keeps the
    // first of each.
    EXPECT_EQ(related_message_ids(m), (std::vector<std::string>{"A", "B", "R1", "B", "R2", "R1"}));
    EXPECT_EQ(dedupe_message_ids(related_message_ids(m)), (std::vector<std::string>{"A", "B", "R1", "R2"}));
    // Outer brackets and spaces are stripped. Ids that are then empty, or have inner spaces,
    // non-ASCII or control bytes, are dropped, as is the one of 501 bytes.
    EXPECT_EQ(dedupe_message_ids({"<<x@y>>", " <z@y> ", "<a> <b>", "<>", "  ", std::string(501, 'a'), "\xC3\xA9", "a\x01"}),
              (std::vector<std::string>{"x@y", "z@y"}));
    std::vector<std::string> many;
    for (int i = 0; i < 25; ++i) many.push_back("id" + std::to_string(i));
    // The bad id at the front must not use up one of the 20 places, so id0 to id19 are kept.
    many.insert(many.begin(), "bad id");
    EXPECT_EQ(dedupe_message_ids(many).size(), 20u);
    EXPECT_EQ(dedupe_message_ids(many).back(), "id19");

    std::vector<MessageSummary> conv(3);
    conv[0].date = conv[1].date = conv[2].date = "2024-01-01T00:00:00Z";
    conv[0].folder = "INBOX", conv[0].uid = 2;
    conv[1].folder = "Archive", conv[1].uid = 9;
    conv[2].folder = "INBOX", conv[2].uid = 1;
    // With equal dates the folder decides, then the UID: Archive 9, INBOX 1, INBOX 2.
    order_conversation(conv);
    EXPECT_EQ(conv[0].folder, "Archive");
    EXPECT_EQ(conv[1].uid, 1u);
}

// EXISTS is a change only if it differs from the known count or none was known. EXPUNGE, FETCH and
// VANISHED are changes in themselves, so 3 EXPUNGE and then 10 EXISTS counts although 10 was known
// before. changed_in stays true once set, and a count of 0 does not wrap on EXPUNGE.
TEST(Idle, ChangeRule) {
    struct Case {
        std::vector<std::string> lines;
        std::optional<std::uint32_t> exists_before;
        bool changed_in, changed_out;
        std::optional<std::uint32_t> exists_after;
    } cases[] = {
        {{"* 3 EXPUNGE\r\n", "* 10 EXISTS\r\n"}, 10, false, true, 10},
        {{"* 10 EXISTS\r\n"}, 10, false, false, 10},
        {{"* 10 EXISTS\r\n"}, 10, true, true, 10},
        {{"* 10 EXISTS\r\n"}, std::nullopt, false, true, 10},
        {{"* 2 RECENT\r\n", "* OK still here\r\n"}, 4, false, false, 4},
        {{"* 1 FETCH (FLAGS (\\Seen))\r\n"}, 4, false, true, 4},
        {{"* 1 EXPUNGE\r\n"}, 0, false, true, 0},
        {{"* 4 EXISTS\r\n"}, 3, false, true, 4},
        {{"* 2 EXPUNGE\r\n", "* 2 EXPUNGE\r\n", "* 5 EXISTS\r\n"}, 5, false, true, 5},
        {{"* VANISHED (EARLIER) 1:3\r\n"}, 7, false, true, 7},
        {{"* VANISHED 9\r\n"}, std::nullopt, false, true, std::nullopt},
        // Never a change, whatever they say.
        {{"* BYE going\r\n", "* NO warn\r\n", "* BAD odd\r\n", "* PREAUTH hi\r\n"}, 4, false, false, 4},
        {{"* CAPABILITY IMAP4rev1 IDLE\r\n", "* FLAGS (\\Seen \\Deleted)\r\n"}, 4, false, false, 4},
        {{"* LIST () \"/\" INBOX\r\n", "* LSUB () \"/\" INBOX\r\n", "* STATUS INBOX (MESSAGES 9)\r\n"},
         4, false, false, 4},
        {{"* SEARCH 1 2\r\n", "+ idling\r\n", "J9 OK done\r\n", "* 3 RECENT\r\n", "* 5 XYZZY (junk\r\n"},
         4, false, false, 4},
    };
    for (const auto& c : cases) {
        auto exists = c.exists_before;
        EXPECT_EQ(idle_responses_changed(parse_all(c.lines), exists, c.changed_in), c.changed_out) << c.lines.front();
        EXPECT_EQ(exists, c.exists_after) << c.lines.front();
    }
}

// Unlike in search dates, the day has two digits, and the time is given in UTC.
TEST(Append, DateText) {
    EXPECT_EQ(append_date_text(1709647629), "05-Mar-2024 14:07:09 +0000");
    EXPECT_EQ(append_date_text(0), "01-Jan-1970 00:00:00 +0000");
}

TEST(CopyUid, PairsFromReplyAndUntagged) {
    Completion c;
    // After COPYUID come the UIDVALIDITY, here 9, the source UIDs and the new ones, paired in
    // order: 3:4 and 20:21 give 3 to 20 and 4 to 21. Three sources with two targets cannot be
    // paired, so that code adds nothing. The pair from the tagged reply comes first.
    c.untagged = parse_all({"* OK [COPYUID 9 3:4 20:21] moved\r\n", "* OK [COPYUID 9 1:3 7:8] bad\r\n"});
    c.code = parse_response("J1 OK [COPYUID 9 9 30] done\r\n").has_value()
                 ? std::get<Tagged>(*parse_response("J1 OK [COPYUID 9 9 30] done\r\n")).code
                 : std::nullopt;
    EXPECT_EQ(copyuid_pairs(c), (std::vector<UidPair>{{9, 30}, {3, 20}, {4, 21}}));
}

}  // namespace
}  // namespace kavrin_core::imap
