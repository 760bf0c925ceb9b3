// The sync events as the page receives them: every object's members in ascending key order, the
// summaries of newMail with the same values as a command's answer.

#include <gtest/gtest.h>

#include "answers/answer_json.hpp"
#include "events/mail_event.hpp"
#include "support/recording_shell.hpp"
#include "sync/sync_events.hpp"

namespace {

using namespace pelora_lib;
namespace km = kavrin_core;

// Has quotes in the subject, a sender with a name and a recipient without one, so both forms of an
// address and the escaping are covered. Members that are not set here keep their defaults.
km::MessageSummary full_summary() {
    km::MessageSummary s;
    s.folder = "INBOX";
    s.uid = 101;
    s.message_id = "m1@x";
    s.subject = "Hi \"there\"";
    s.from = km::Address{"Ana", "ana@x.test"};
    s.to = {km::Address{std::nullopt, "me@x.test"}};
    s.date = "2026-12-16T08:00:00Z";
    s.preview = "hello";
    s.flags.seen = true;
    s.flags.keywords = {"$label1"};
    s.size = 1234;
    s.references = {"a@x", "b@x"};
    return s;
}

// The keys of every object, at every depth, come in ascending byte order.
void expect_sorted_everywhere(const nlohmann::ordered_json& j) {
    // This needs ordered_json: a plain json object sorts its keys while parsing, and the check
    // would then pass for any text.
    if (j.is_object()) {
        std::string prev;
        bool first = true;
        for (auto it = j.begin(); it != j.end(); ++it) {
            // The first key has no neighbour to compare with; the flag says so without giving an
            // empty key a special meaning.
            if (!first) {
                EXPECT_LT(prev, it.key()) << j.dump();
            }
            prev = it.key();
            first = false;
            expect_sorted_everywhere(it.value());
        }
    } else if (j.is_array()) {
        for (const auto& e : j) expect_sorted_everywhere(e);
    }
}

TEST(SyncEvents, NewMailCarriesTheCommandsSummariesWithSortedMembers) {
    pelora_test::RecordingShell shell;
    emit_new_mail(shell, "a1", {full_summary(), full_summary()});
    const auto got = shell.emitted();
    // Two summaries go out as one event with two messages, not as two events.
    ASSERT_EQ(got.size(), 1u);
    // ordered_json keeps the order of the text: what the page sees.
    const auto page = nlohmann::ordered_json::parse(got[0].payload);
    std::vector<std::string> top;
    for (auto it = page.begin(); it != page.end(); ++it) top.push_back(it.key());
    EXPECT_EQ(top, (std::vector<std::string>{"accountId", "folder", "messages", "type"}));
    EXPECT_EQ(page["type"], "newMail");
    EXPECT_EQ(page["folder"], "INBOX");
    expect_sorted_everywhere(page);

    // Same members and values as list_messages answers them.
    const auto answer = nlohmann::json::parse(summaries_to_json({full_summary()}));
    // Turning the ordered value into a plain json drops the order of its members, so this compares
    // names and values only. The order has been checked above.
    EXPECT_EQ(nlohmann::json(page["messages"][0]), answer[0]);
    EXPECT_EQ(page["messages"].size(), 2u);
}

// The summaries written as a command answers them, read back and written sorted: how newMail was
// made before it was written straight to its text.
std::string parsed_and_sorted(std::string_view account_id, const std::vector<km::MessageSummary>& summaries) {
    // Parsing into a plain json sorts the members. The parser throws on ill-formed UTF-8, so
    // summaries_to_json must already have replaced bad bytes for this to get through.
    auto messages = nlohmann::json::parse(summaries_to_json(summaries));
    // -1 writes the text without line breaks or indentation, and false leaves non-ASCII characters
    // unescaped. The account id has not been through the parser, so its bad bytes are met only
    // here; the replace handler puts U+FFFD in their place where the default would throw.
    return new_mail_event(account_id, watched_folder, std::move(messages))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(SyncEvents, NewMailTextIsTheParsedAndSortedTextByteForByte) {
    km::MessageSummary bare;  // every optional empty, every list empty
    km::MessageSummary arabic = full_summary();
    arabic.subject = "مرحبا بك في البريد 📬";
    arabic.from = km::Address{"ليلى", "layla@x.test"};
    arabic.preview = "ﷺ \u202Ertl\u202C e\u0301 — “quotes”";
    km::MessageSummary escapes = full_summary();
    escapes.subject = "a\"b\\c/d\b\f\n\r\t";
    const char controls[] = "nul\0 \x01 \x1f \x7f" " end";
    // The explicit length keeps the nul byte inside the text; built from the pointer alone, the
    // string would end after "nul". The 1 taken off is the literal's own terminator.
    escapes.preview = std::string(controls, sizeof controls - 1);
    escapes.cc = {km::Address{"Tab\tName", "c@x"}, km::Address{std::nullopt, "d@x"}};
    escapes.flags = {};
    escapes.flags.flagged = escapes.flags.answered = escapes.flags.draft = true;
    escapes.flags.forwarded = escapes.flags.mdn_sent = true;
    escapes.flags.keywords = {"$Forwarded", "Ünïcode", ""};
    escapes.importance = km::Importance::High;
    escapes.smime = km::SmimeState::OpaqueSigned;
    escapes.send_at = "2027-01-01T09:00:00Z";
    escapes.in_reply_to = "<p@x>";
    escapes.has_attachments = escapes.is_bulk = true;
    // The largest 32-bit value has to come out as a positive number, here and for the size.
    escapes.uid = 4294967295u;
    escapes.size = 4294967295u;
    km::MessageSummary broken = full_summary();
    // Each piece is ill-formed in another way: a byte that UTF-8 never uses, a sequence cut short
    // by a comma, an encoded surrogate, a slash in two bytes instead of one, and a sequence cut
    // off by the end of the text.
    broken.subject = "lone \xFF, cut \xE2\x82, surrogate \xED\xA0\x80, overlong \xC0\xAF, end \xF0\x9F";
    broken.from = km::Address{"\xC3", "\x80@x"};
    // The first reference would decode to U+110000, one past the last code point. The valid one
    // behind it shows that the text after a replacement is still right.
    broken.references = {"\xF4\x90\x80\x80", "ok"};

    const struct {
        const char* name;
        std::string account_id;
        std::vector<km::MessageSummary> summaries;
    } cases[] = {
        {"none", "a1", {}},
        {"bare", "a1", {bare}},
        {"full, twice", "acct-ä", {full_summary(), full_summary()}},
        {"non-ASCII", "a1", {arabic}},
        {"escapes and limits", "a\"1\n", {escapes}},
        {"ill-formed UTF-8", "id \xFE\xE2\x82", {broken}},
        {"mixed", "a1", {bare, arabic, escapes, broken}},
    };
    for (const auto& c : cases) {
        // The texts are compared as bytes and not as parsed values, so differences in escaping,
        // spacing, member order or the number of replacement characters all show up.
        const std::string got = new_mail_payload(c.account_id, watched_folder, c.summaries).text;
        EXPECT_EQ(got, parsed_and_sorted(c.account_id, c.summaries)) << c.name;
    }
}

TEST(SyncEvents, NewMailGoesOutAsItsText) {
    pelora_test::RecordingShell shell;
    emit_new_mail(shell, "a1", {full_summary()});
    ASSERT_EQ(shell.emitted().size(), 1u);
    // The test above calls new_mail_payload directly; this one shows that the shell is handed the
    // same text unchanged.
    EXPECT_EQ(shell.emitted()[0].payload, parsed_and_sorted("a1", {full_summary()}));
}

TEST(SyncEvents, SyncStateAndFolderChangedTexts) {
    pelora_test::RecordingShell shell;
    emit_sync_state(shell, "a1", sync_state::idle, std::nullopt);
    emit_sync_state(shell, "a1", sync_state::offline, "network error: gone");
    emit_folder_changed(shell, "a1", "INBOX");
    const auto got = shell.emitted();
    ASSERT_EQ(got.size(), 3u);
    // A missing error is written as null and not left out, so the page finds the member in every
    // syncState event.
    EXPECT_EQ(got[0].payload, R"({"accountId":"a1","error":null,"state":"idle","type":"syncState"})");
    EXPECT_EQ(got[1].payload, R"({"accountId":"a1","error":"network error: gone","state":"offline","type":"syncState"})");
    EXPECT_EQ(got[2].payload, R"({"accountId":"a1","folder":"INBOX","type":"folderChanged"})");
}

}  // namespace
