/*
 * Checks the path of a command from its name to its single answer: the name is looked up in the
 * command table, the handler's states are fetched, its arguments are read and the result goes to
 * the responder. The fixture uses one io_context for both executors, so started tasks wait until
 * drain() runs them on the test's own thread. A test must therefore drain before it looks at an
 * answer, except for cancel_mail_job, which answers during dispatch. The small records near the
 * end go straight to read_args, without an App, to show single refusals.
 */
#include <set>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <velomir_app_config.hpp>

#include "commands/dispatch.hpp"
#include "commands/handlers.hpp"
#include "mail_io/mail_job_control.hpp"
#include "state/app_state.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace pelora_lib {
namespace {

using nlohmann::json;
using pelora_test::RecordingResponder;
using pelora_test::RecordingShell;

// The permission list of the application configuration, in its own order.
const std::vector<std::string> kCommands = {
    "add_account", "announcements", "cancel_mail_job", "compose_close", "compose_focus", "compose_notify",
    "compose_open", "compose_request_close", "compose_set_title", "compose_take", "conversation", "create_folder",
    "delete_folder", "delete_messages", "export_folder", "get_address_book", "get_mail_rules", "get_message",
    "import_mail", "list_accounts", "list_contacts", "list_folders", "list_messages", "move_messages",
    "open_attachment", "pick_attachments", "pick_images", "pick_mail_files", "print_document", "read_image_file",
    "remove_account", "rename_folder", "save_address_book", "save_attachment", "save_draft", "save_mail_rules",
    "save_message_eml", "save_text_file", "search", "search_query", "send_message", "send_read_receipt",
    "set_flags", "smtp_limits", "snooze_messages", "unsnooze_messages", "update_account",
};

class Dispatch : public ::testing::Test {
protected:
    RecordingShell shell;
    asio::io_context io;
    App app{shell, io.get_executor(), io.get_executor(), {}};

    struct Call {
        bool taken;
        std::shared_ptr<RecordingResponder> responder;
    };
    // Returns right after dispatch without running any task, so the caller can look at the
    // responder both before and after drain(). The responder is shared because a started task may
    // still hold it.
    Call call(std::string name, json args = json::object(), std::string label = "main") {
        auto responder = std::make_shared<RecordingResponder>();
        shell::Invocation inv{std::move(name), std::move(args), std::move(label), responder};
        bool taken = commands::dispatch_command(app, inv);
        return {taken, responder};
    }
    // Runs the started tasks to their end.
    void drain() {
        io.run();
        // run() leaves the context stopped once its work is done. Without the restart, the next
        // drain() would return at once and its tasks would never run.
        io.restart();
    }
};

TEST_F(Dispatch, TableHoldsExactlyTheConfiguredCommands) {
    std::set<std::string> names;
    for (const auto& row : commands::command_table()) {
        // The set would swallow a name listed twice, so the result of the insertion is checked for
        // each row.
        EXPECT_TRUE(names.insert(std::string(row.name)).second) << "duplicate " << row.name;
        // 6 is the length of "search" and 21 that of "compose_request_close", the shortest and the
        // longest command. A new command outside this range fails here even if it is added to the
        // list.
        EXPECT_GE(row.name.size(), 6u) << row.name;
        EXPECT_LE(row.name.size(), 21u) << row.name;
    }
    // Both comparisons use sets, so the order of the rows doesn't matter, but a name missing on
    // either side does.
    EXPECT_EQ(names, std::set<std::string>(kCommands.begin(), kCommands.end()));
    // and the permission table of the configuration names the same commands
    EXPECT_EQ(names, std::set<std::string>(app_config::commands.begin(), app_config::commands.end()));
}

TEST_F(Dispatch, EveryCommandIsTakenAndOnlyCancelAnswersBeforeItsTaskRuns) {
    for (const auto& name : kCommands) {
        auto c = call(name);
        EXPECT_TRUE(c.taken) << name;
        // No state is registered in this test, yet each command has to be taken and answered. The
        // count is read before and after drain(), so an answer given too early, twice or not at
        // all is caught.
        EXPECT_EQ(c.responder->calls, name == "cancel_mail_job" ? 1 : 0) << name;
        drain();
        EXPECT_EQ(c.responder->calls, 1) << name;
    }
}

TEST_F(Dispatch, NamesOutsideTheTableAreNotTaken) {
    // Near misses of real names: one letter short of the shortest, one letter longer than the
    // longest, other case, a trailing space and a hyphen. The lookup has to match the whole name
    // exactly.
    for (std::string name : {"", "searc", "compose_request_closes", "List_accounts", "list_accounts ",
                             "list-accounts", "LIST_ACCOUNTS", "e2e_emit_mail_event", "shell:notify"}) {
        auto c = call(name);
        EXPECT_FALSE(c.taken) << '"' << name << '"';
        drain();
        // A name that isn't taken must leave the responder alone, so that whoever called dispatch
        // can still give the one answer.
        EXPECT_EQ(c.responder->calls, 0) << name;
    }
}

TEST_F(Dispatch, ListAccountsAnswersTheStoredViewsInFieldOrder) {
    auto c = call("list_accounts");
    drain();
    EXPECT_FALSE(c.responder->ok);
    // A missing state is reported as plain text that names the state and the command, not as an
    // object with a code.
    EXPECT_EQ(c.responder->value(), "state `state` is not managed for command `list_accounts`");

    pelora_test::TempDir dir;
    auto state = app.states.manage(std::make_shared<AppState>(load_store(dir.path()), "", AppServices{}));
    c = call("list_accounts");
    drain();
    EXPECT_TRUE(c.responder->ok);
    EXPECT_EQ(c.responder->text, "[]");

    AccountRecord r;
    r.id = "0b5e7c1e-0000-4000-8000-000000000001";
    r.email = "a@example.org";
    r.display_name = "A";
    r.provider_name = "Example";
    r.imap = {"imap.example.org", 993, Security::Tls};
    r.smtp = {"smtp.example.org", 465, Security::Tls};
    r.color = "#112233";
    // Added to the live store after the first answer, the account shows up in the next call, so
    // the list is read anew each time.
    state->store().accounts.push_back(r);
    c = call("list_accounts");
    drain();
    // Compares the raw text because a parsed value would hide a change in field order. The IMAP
    // and SMTP servers set above must not appear in it.
    EXPECT_EQ(c.responder->text,
              R"([{"id":"0b5e7c1e-0000-4000-8000-000000000001","email":"a@example.org","displayName":"A",)"
              R"("providerName":"Example","color":"#112233","signature":"","signatures":null,"templates":null,)"
              R"("categories":null}])");
}

TEST_F(Dispatch, ArgumentsAreCheckedWithTheShellTexts) {
    // The account commands look their state up before their arguments.
    pelora_test::TempDir dir;
    // The hand-off store is deliberately left out, as the compose_focus case needs it to be
    // missing.
    app.states.manage(std::make_shared<AppState>(load_store(dir.path()), "", AppServices{}));
    app.states.manage(std::make_shared<MailJobControl>());
    app.states.manage(std::make_shared<PickedMailFiles>());
    struct Case {
        std::string command;
        json args;
        // Ordered JSON, because an answer can be a plain string from the argument reader or an
        // object with code and message from the command itself.
        nlohmann::ordered_json answer;
    };
    // With accountId and folder both missing, the first key in the record's order is named.
    // list_messages lacks its optional keys and still gets as far as the account lookup.
    // compose_focus is given a number as id, yet the missing state is what gets reported.
    const std::vector<Case> cases = {
        {"get_message", {{"accountId", "a"}, {"folder", "INBOX"}}, "command get_message missing required key uid"},
        {"get_message", json::object(), "command get_message missing required key accountId"},
        {"add_account", {{"email", "x@example.org"}}, "command add_account missing required key password"},
        {"rename_folder", {{"accountId", "a"}, {"to", "B"}}, "command rename_folder missing required key from"},
        // optional keys may be left out
        {"list_messages", {{"accountId", "a"}, {"folder", "INBOX"}},
         serialize_command_error(command_error("notFound", "Unknown account"))},
        // a handler with several states reads its record once they are all there
        {"import_mail", {{"accountId", "a"}, {"folder", "F"}}, "command import_mail missing required key paths"},
        // the state is looked up before the arguments are read
        {"compose_focus", {{"id", 5}}, "state `handoffs` is not managed for command `compose_focus`"},
        // a built one reads its values too, before the handler runs
        {"send_read_receipt", {{"accountId", "a"}, {"folder", "F"}, {"uid", "x"}},
         "invalid args `uid` for command `send_read_receipt`: invalid type: string \"x\", expected u32"},
    };
    for (const auto& k : cases) {
        auto c = call(k.command, k.args);
        drain();
        ASSERT_EQ(c.responder->calls, 1) << k.command;
        EXPECT_FALSE(c.responder->ok) << k.command;
        EXPECT_EQ(c.responder->value(), k.answer) << k.command << " " << k.args.dump();
    }
}

TEST_F(Dispatch, CancelMailJobTouchesOnlyARunningJob) {
    auto c = call("cancel_mail_job");
    // Read without drain(), since this command answers within dispatch, even when its state is
    // missing.
    EXPECT_FALSE(c.responder->ok);
    EXPECT_EQ(c.responder->value(), "state `job` is not managed for command `cancel_mail_job`");

    auto job = app.states.manage(std::make_shared<MailJobControl>());
    c = call("cancel_mail_job");
    EXPECT_TRUE(c.responder->ok);
    EXPECT_EQ(c.responder->value(), nullptr);
    // With no job running the command succeeds but sets nothing, so no stale cancel request waits
    // for the next job.
    EXPECT_FALSE(job->running);
    EXPECT_FALSE(job->cancel);

    job->running = true;
    // Asking twice gives the same result; the second request is neither an error nor a toggle.
    for (int i = 0; i < 2; ++i) {
        c = call("cancel_mail_job");
        EXPECT_TRUE(c.responder->ok);
        EXPECT_TRUE(job->cancel);
    }
    EXPECT_TRUE(job->running);  // the job clears its own flags
}

TEST_F(Dispatch, RegistryKeepsTheFirstValueOfAType) {
    auto first = app.states.manage(std::make_shared<MailJobControl>());
    auto second = app.states.manage(std::make_shared<MailJobControl>());
    // The second manage() returns the value already registered and its own argument is not used,
    // so pointers handed out earlier stay the current ones. A type never registered gives null.
    EXPECT_EQ(first, second);
    EXPECT_EQ(app.states.get<MailJobControl>(), first);
    EXPECT_EQ(app.states.get<int>(), nullptr);
}

// One key each, so every refusal of the reader shows on its own.
struct Uid {
    // A record lists its keys in `fields`, each tied to the member that receives the value.
    // read_args takes the expected type from that member.
    std::uint32_t uid = 0;
    static constexpr std::tuple fields{commands::arg("uid", &Uid::uid)};
};
struct OptionalUid {
    // An optional member makes the key optional: missing or null leaves it empty, but a value of
    // the wrong type is still refused.
    std::optional<std::uint32_t> uid;
    static constexpr std::tuple fields{commands::arg("uid", &OptionalUid::uid)};
};
struct Text {
    std::string text;
    static constexpr std::tuple fields{commands::arg("text", &Text::text)};
};
struct OptionalText {
    std::optional<std::string> text;
    static constexpr std::tuple fields{commands::arg("text", &OptionalText::text)};
};
struct Uids {
    std::vector<std::uint32_t> uids;
    static constexpr std::tuple fields{commands::arg("uids", &Uids::uids)};
};
struct Flag {
    bool flag = false;
    static constexpr std::tuple fields{commands::arg("flag", &Flag::flag)};
};

// Gives the text of the refusal, or an empty string when the record was read. The command name is
// fixed because it appears in the message alone.
template <class Rec>
std::string refusal(const json& args) {
    auto r = commands::read_args<Rec>(args, "get_message");
    return r.ok() ? "" : r.error().description;
}

TEST(ArgumentReader, TypesAndRanges) {
    EXPECT_EQ(commands::read_args<Uid>({{"uid", 7}}, "get_message")->uid, 7u);
    EXPECT_EQ(refusal<Uid>({{"uid", -1}}),
              "invalid args `uid` for command `get_message`: invalid value: integer `-1`, expected u32");
    // 4294967296 is 2^32, one more than a u32 can hold. It is refused as an invalid value, like
    // -1, and not cut down to 0.
    EXPECT_EQ(refusal<Uid>({{"uid", 4294967296LL}}),
              "invalid args `uid` for command `get_message`: invalid value: integer `4294967296`, expected u32");
    // the reader's own wording, as in record arguments
    EXPECT_EQ(refusal<Uid>({{"uid", "secret-value"}}),
              "invalid args `uid` for command `get_message`: invalid type: string \"secret-value\", expected u32");
    // For a required key null and absence differ: null is a wrong type, a missing key has its own
    // text. For the optional record below both leave the member empty.
    EXPECT_EQ(refusal<Text>({{"text", nullptr}}),
              "invalid args `text` for command `get_message`: invalid type: null, expected a string");
    EXPECT_EQ(refusal<Text>(json::object()), "command get_message missing required key text");
    EXPECT_FALSE(commands::read_args<OptionalText>({{"text", nullptr}}, "get_message")->text.has_value());
    EXPECT_FALSE(commands::read_args<OptionalText>(json::object(), "get_message")->text.has_value());
    EXPECT_EQ(refusal<OptionalUid>({{"uid", "text"}}),
              "invalid args `uid` for command `get_message`: invalid type: string \"text\", expected u32");
    EXPECT_EQ(commands::read_args<Uids>({{"uids", {1, 2}}}, "get_message")->uids, (std::vector<std::uint32_t>{1, 2}));
    // One bad element refuses the whole list. The message names the key and the element's type,
    // but not its position.
    EXPECT_EQ(refusal<Uids>({{"uids", {1, "x"}}}),
              "invalid args `uids` for command `get_message`: invalid type: string \"x\", expected u32");
    EXPECT_TRUE(commands::read_args<Flag>({{"flag", true}}, "get_message")->flag);
}

TEST(ArgumentReader, KeysAreReadInTheRecordsOrder) {
    // the first key that is missing or does not fit is the answer
    EXPECT_EQ(refusal<commands::ListMessagesArgs>({{"accountId", "a"}, {"limit", "x"}}),
              "command get_message missing required key folder");
    // accountId comes first in the record, so its wrong type is reported and the missing folder is
    // never reached. Above it was the reverse: the missing folder hid the bad limit that follows
    // it.
    EXPECT_EQ(refusal<commands::ListMessagesArgs>({{"accountId", 1}}),
              "invalid args `accountId` for command `get_message`: invalid type: integer `1`, expected a string");
    auto page = commands::read_args<commands::ListMessagesArgs>(
        {{"accountId", "a"}, {"folder", "INBOX"}, {"beforeUid", nullptr}, {"limit", 20}}, "list_messages");
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page->folder, "INBOX");
    // An explicit null for beforeUid reads like a missing key, while the limit beside it is still
    // filled in.
    EXPECT_FALSE(page->before_uid.has_value());
    EXPECT_EQ(page->limit, 20u);
}

}  // namespace
}  // namespace pelora_lib
