// The bridge as the back end sees it, written to frontend/src/desktop/bridge_contract.json: every
// command of the table with its argument keys, and for the built ones the shape of their answer as
// the answer writers produce it. The front end's test holds its calls and types against that file,
// so neither side can change the bridge alone.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json_reader.hpp"
#include "answers/answer_json.hpp"
#include "commands/dispatch.hpp"
#include "commands/rules/rules_connection.hpp"
#include "commands/files/picked_attachments.hpp"
#include "commands/people/people.hpp"
#include "pictures/picture_file.hpp"
#include "mail_io/import_mail.hpp"
#include "store/account_view.hpp"

namespace pelora_lib {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using kavrin_core::Address;

fs::path contract_path() {
    if (const char* src = std::getenv("VELOMIR_SOURCE_DIR")) return fs::path(src) / "frontend/src/desktop/bridge_contract.json";
    // the tree's root by the fixtures' absolute path (__FILE__ may be relative to the build folder)
    return fs::path(VELOMIR_TEST_FIXTURES).parent_path().parent_path() / "frontend/src/desktop/bridge_contract.json";
}

// Records with every member filled, so each nested record and list shows its keys.
AccountRecord account() {
    AccountRecord r;
    r.id = "0b5e7c1e-0000-4000-8000-000000000001";
    r.email = "a@example.org";
    r.display_name = "A";
    r.provider_name = "Example";
    r.color = "#112233";
    return r;
}

kavrin_core::imap::Folder folder() {
    kavrin_core::imap::Folder f;
    f.path = "INBOX/Sub";
    f.name = "Sub";
    f.delimiter = "/";
    f.parent = "INBOX";
    f.role = kavrin_core::imap::FolderRole::Archive;
    return f;
}

void fill(kavrin_core::MessageSummary& s) {
    s.folder = "INBOX";
    s.uid = 7;
    s.message_id = "m@x";
    s.subject = "s";
    s.from = Address{"Lina", "lina@example.org"};
    s.to = {Address{"To", "to@example.org"}};
    s.cc = {Address{"Cc", "cc@example.org"}};
    s.date = "2024-05-01T09:00:00+00:00";
    s.flags.keywords = {"$Pinned"};
    s.send_at = "2024-05-02T09:00:00+00:00";
    s.in_reply_to = "r@x";
    s.references = {"r@x"};
    s.smime = kavrin_core::SmimeState::Signed;
}

kavrin_core::MessageSummary summary() {
    kavrin_core::MessageSummary s;
    fill(s);
    return s;
}

kavrin_core::MessageDetail detail() {
    kavrin_core::MessageDetail d;
    fill(d);
    d.reply_to = {Address{"R", "r@example.org"}};
    d.bcc = {Address{"B", "b@example.org"}};
    d.html = "<p>x</p>";
    d.text = "x";
    kavrin_core::Attachment a;
    a.id = "2";
    a.filename = "a.pdf";
    a.mime_type = "application/pdf";
    a.content_id = "c@x";
    d.attachments = {a};
    d.list_unsubscribe = "<mailto:u@x>";
    d.read_receipt_to = Address{"Lina", "lina@example.org"};
    return d;
}

// Rules with every member filled, and one action of each kind (a list of variants shows the keys
// of all of them).
kavrin_core::sieve::MailRules mail_rules() {
    namespace sv = kavrin_core::sieve;
    sv::MailRules r;
    r.auto_reply = {true, "Away", "Back soon", "2024-05-01", "2024-05-31", "+0200", 2};
    sv::MailRule rule;
    rule.id = "r1";
    rule.name = "Reports";
    rule.conditions = {{sv::ConditionField::From, sv::ConditionOp::Contains, "report"}};
    rule.actions = {sv::MoveTo{"Archive"}, sv::CopyTo{"Copies"}, sv::MarkRead{}, sv::Flag{},
                    sv::Forward{"a@example.org", true}};
    r.rules = {rule};
    return r;
}

// Two shapes as one: the members of both, in first-seen order.
void merge_shape(ordered_json& into, const ordered_json& more) {
    if (!into.is_object() || !more.is_object()) return;
    for (const auto& [key, member] : more.items()) {
        if (!into.contains(key)) into[key] = member;
        else merge_shape(into[key], member);
    }
}

// A value's keys: objects by member, lists by the members of all their elements, anything else "value".
ordered_json shape(const ordered_json& v) {
    if (v.is_object()) {
        ordered_json out = ordered_json::object();
        for (const auto& [key, member] : v.items()) out[key] = shape(member);
        return out;
    }
    if (v.is_array()) {
        EXPECT_FALSE(v.empty()) << "a sample list is empty, so its elements show no keys";
        if (v.empty()) return ordered_json::array({"value"});
        ordered_json element = shape(v.front());
        for (std::size_t i = 1; i < v.size(); ++i) merge_shape(element, shape(v[i]));
        return ordered_json::array({std::move(element)});
    }
    return "value";
}

// What each built command answers, by the writer it answers with: JSON text, "null", or "opaque"
// for a value passed on as the account service sent it.
const std::map<std::string, std::string>& built_answers() {
    static const std::map<std::string, std::string> answers = [] {
        const std::string view = account_view_json(account_view_from_record(account()));
        const std::string summaries = summaries_to_json({summary()});
        return std::map<std::string, std::string>{
            {"list_accounts", account_views_json({account()})},
            {"add_account", view},
            {"remove_account", "null"},
            {"update_account", view},
            {"announcements", "opaque"},
            {"list_folders", folders_to_json({folder()})},
            {"create_folder", "null"},
            {"rename_folder", "null"},
            {"delete_folder", "null"},
            {"list_messages", summaries},
            {"get_message", message_detail_to_json(detail())},
            {"conversation", summaries},
            {"set_flags", "null"},
            {"move_messages", "null"},
            {"snooze_messages", "null"},
            {"unsnooze_messages", "null"},
            {"delete_messages", "null"},
            {"search", summaries},
            {"search_query", summaries},
            {"save_message_eml", "null"},
            {"get_mail_rules", commands::mail_rules_info_json(true, mail_rules(), "reason")},
            {"save_mail_rules", "null"},
            {"save_attachment", "null"},
            {"open_attachment", "null"},
            {"pick_attachments",
             commands::picked_attachments_json({{"a.pdf", "application/pdf", 3, "/home/u/a.pdf"}})},
            {"save_text_file", "null"},
            {"pick_images", commands::text_list_json({"/home/u/a.png"})},
            {"read_image_file", pictures::picture_data_json({"QUJD", "image/png"})},
            {"get_address_book", "opaque"},
            {"save_address_book", "null"},
            {"list_contacts", commands::contacts_json({Contact{"a@example.org", "A", 2, "2024-05-01T09:00:00+00:00"}})},
            {"print_document", "null"},
            {"import_mail", mail_io::import_report_json({1, 2, {"a.mbox: no messages found"}, "network error: x"})},
            // null when the save dialog was cancelled
            {"export_folder", R"({"stopped":false})"},
            {"pick_mail_files", R"(["/home/u/a.mbox"])"},
            {"send_message", "null"},
            {"save_draft", draft_ref_to_json("Drafts", 4)},
            {"send_read_receipt", mdn_stored_to_json(true)},
            {"smtp_limits", smtp_limits_to_json(1024)},
            {"compose_open", "null"},
            {"compose_focus", "null"},
            // the parked text as a JSON string, or null when none is parked
            {"compose_take", R"("{\"v\":1}")"},
            {"compose_notify", "null"},
            {"compose_close", "null"},
            {"compose_set_title", "null"},
            {"compose_request_close", "null"},
        };
    }();
    return answers;
}

std::string contract_text() {
    ordered_json commands = ordered_json::array();
    for (const auto& row : commands::command_table()) {
        ordered_json c;
        c["name"] = row.name;
        ordered_json args = ordered_json::array();
        for (const auto& key : row.args) args.push_back(std::string(key.name) + (key.optional ? "?" : ""));
        c["args"] = std::move(args);
        c["built"] = row.built;
        if (row.built) {
            auto it = built_answers().find(std::string(row.name));
            if (it == built_answers().end()) {
                ADD_FAILURE() << row.name << " is built: give it its answer in built_answers()";
            } else if (it->second == "null" || it->second == "opaque") {
                c["answer"] = it->second;
            } else {
                c["answer"] = shape(ordered_json::parse(it->second));
            }
        }
        commands.push_back(std::move(c));
    }
    ordered_json out;
    out["about"] = "Written by src/tests/unit/bridge_contract_test.cpp from the back end's command table and answer "
                   "writers; read by bridge_contract.test.ts. Run the C++ test with VELOMIR_WRITE_BRIDGE_CONTRACT=1 "
                   "to write it anew.";
    out["commands"] = std::move(commands);
    return kavrin_core::json::dump(out, 2) + "\n";
}

TEST(BridgeContract, EveryBuiltCommandHasItsAnswer) {
    std::set<std::string> built;
    for (const auto& row : commands::command_table())
        if (row.built) built.insert(std::string(row.name));
    std::set<std::string> answered;
    for (const auto& [name, answer] : built_answers()) answered.insert(name);
    EXPECT_EQ(answered, built);
}

TEST(BridgeContract, TheFrontEndsCopyIsTheBackEndsOwn) {
    const std::string text = contract_text();
    const fs::path path = contract_path();
    if (const char* write = std::getenv("VELOMIR_WRITE_BRIDGE_CONTRACT"); write && std::string_view(write) == "1") {
        std::ofstream(path, std::ios::binary) << text;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::ostringstream stored;
    stored << in.rdbuf();
    EXPECT_EQ(stored.str(), text) << path << " differs from the back end: run this test with "
                                  << "VELOMIR_WRITE_BRIDGE_CONTRACT=1, then make the front end's bridge agree";
}

}  // namespace
}  // namespace pelora_lib
