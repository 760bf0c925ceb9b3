// The sync events as the page receives them: every object's members in ascending key order, the
// summaries of newMail with the same values as a command's answer.

#include <gtest/gtest.h>

#include "answers/answer_json.hpp"
#include "support/recording_shell.hpp"
#include "sync/sync_events.hpp"

namespace {

using namespace pelora_lib;
namespace km = kavrin_core;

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
    if (j.is_object()) {
        std::string prev;
        bool first = true;
        for (auto it = j.begin(); it != j.end(); ++it) {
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
    EXPECT_EQ(nlohmann::json(page["messages"][0]), answer[0]);
    EXPECT_EQ(page["messages"].size(), 2u);
}

TEST(SyncEvents, SyncStateAndFolderChangedTexts) {
    pelora_test::RecordingShell shell;
    emit_sync_state(shell, "a1", sync_state::idle, std::nullopt);
    emit_sync_state(shell, "a1", sync_state::offline, "network error: gone");
    emit_folder_changed(shell, "a1", "INBOX");
    const auto got = shell.emitted();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].payload, R"({"accountId":"a1","error":null,"state":"idle","type":"syncState"})");
    EXPECT_EQ(got[1].payload, R"({"accountId":"a1","error":"network error: gone","state":"offline","type":"syncState"})");
    EXPECT_EQ(got[2].payload, R"({"accountId":"a1","folder":"INBOX","type":"folderChanged"})");
}

}  // namespace
