// "mail-event" through the recording shell: sorted members, nulls kept, main window only.

#include <gtest/gtest.h>

#include "events/mail_event.hpp"
#include "support/recording_shell.hpp"

namespace {

using namespace pelora_lib;
using nlohmann::ordered_json;

// Builds events with their helper functions, sends them through emit_mail_event and compares the
// JSON text the shell recorded. Emitting picks the window main, and without that window the event
// is lost, not kept for later. Members are sorted at each level of the payload and absent values
// stay as null, so equal events give equal text. Neither a throwing shell nor broken UTF-8 may
// disturb the code that emits.
TEST(MailEvents, PayloadsGoToMainWithMembersSorted) {
    pelora_test::RecordingShell shell({"main", "compose-1"});
    emit_mail_event(shell, folder_changed_event("a1", "INBOX"));

    // A summary built in its field order, as a command answers it.
    ordered_json summary = ordered_json::object();
    summary["folder"] = "INBOX";
    summary["uid"] = 7;
    summary["messageId"] = nullptr;
    summary["from"] = ordered_json{{"name", nullptr}, {"email", "x@y"}};
    // Converting to nlohmann::json moves the members into a map ordered by key, nested ones too:
    // from is built as name, email and arrives as email, name.
    emit_mail_event(shell, new_mail_event("a1", "INBOX", nlohmann::json::array({nlohmann::json(summary)})));
    emit_mail_event(shell, sync_state_event("a1", "offline", std::nullopt));
    emit_mail_event(shell, scheduled_failed_event("a1", "Hi", "smtp", "550 rejected"));
    emit_mail_event(shell, account_removed_event("a1", "blocked"));

    const auto got = shell.emitted();
    ASSERT_EQ(got.size(), 5u);
    for (const auto& e : got) {
        EXPECT_EQ(e.label, "main");
        EXPECT_EQ(e.event, "mail-event");
    }
    EXPECT_EQ(got[0].payload, R"({"accountId":"a1","folder":"INBOX","type":"folderChanged"})");
    EXPECT_EQ(got[1].payload,
              R"({"accountId":"a1","folder":"INBOX","messages":[{"folder":"INBOX","from":{"email":"x@y","name":null},"messageId":null,"uid":7}],"type":"newMail"})");
    EXPECT_EQ(got[2].payload, R"({"accountId":"a1","error":null,"state":"offline","type":"syncState"})");
    EXPECT_EQ(got[3].payload, R"({"accountId":"a1","error":"smtp","message":"550 rejected","subject":"Hi","type":"scheduledFailed"})");
    EXPECT_EQ(got[4].payload, R"({"accountId":"a1","reason":"blocked","type":"accountRemoved"})");
}

TEST(MailEvents, WithoutAMainWindowTheEventIsDropped) {
    pelora_test::RecordingShell shell({"compose-1"});
    emit_mail_event(shell, scheduled_sent_event("a1", "Hi"));
    EXPECT_TRUE(shell.emitted().empty());
    shell.open("main");  // nothing was queued for later
    EXPECT_TRUE(shell.emitted().empty());
}

// Overrides the call that delivers an event, so the exception arises inside emit_mail_event.
struct ThrowingShell : pelora_test::RecordingShell {
    bool emit_text(std::string_view, std::string_view, pelora_lib::shell::JsonText) override {
        throw std::runtime_error("gone");
    }
};

TEST(MailEvents, AShellFailureNeverReachesTheCaller) {
    ThrowingShell shell;
    EXPECT_NO_THROW(emit_mail_event(shell, folder_changed_event("a", "b")));
    // Text that is not UTF-8 is written with replacement characters rather than failing.
    pelora_test::RecordingShell rec;
    emit_mail_event(rec, folder_changed_event("a", "bad \xFF"));
    // The single byte FF becomes U+FFFD, the three bytes EF BF BD. By default nlohmann's dump()
    // throws on such text, so the replacement has to be asked for.
    EXPECT_EQ(rec.emitted().at(0).payload, "{\"accountId\":\"a\",\"folder\":\"bad \xEF\xBF\xBD\",\"type\":\"folderChanged\"}");
}

}  // namespace
