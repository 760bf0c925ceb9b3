/*
 * Runs mail commands on an event loop turned by hand and keeps their answers as values a test can
 * compare. MailFixture stores one account in a temporary folder, puts its password in memory and
 * hands Invocations to the dispatcher. Handlers on its io_context run while call() or run() turns
 * the loop, and once more in the destructor, which closes the session before joining the pool.
 * Observer logs in over a raw connection of its own, so what it sees does not pass through the
 * commands under test. The folder it selected last stays selected for the commands that follow.
 */
#pragma once
// The folder and message commands end to end: the real dispatcher and session pool against a
// server of the harness, a recording shell with scripted dialogs, passwords in memory.
//
//   MailFixture m{server, user};                 account on the server's plain port
//   auto r = m.call("list_messages", {{"folder", "INBOX"}});   accountId added
//   r.ok  r.value (the answer or the error object)  r.text() (compact JSON)

#include <chrono>
#include <filesystem>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "state/mail_session.hpp"
#include "harness.hpp"
#include "state/app_state.hpp"
#include "store/records.hpp"
#include "store/store.hpp"
#include "support/fake_imap.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace mail_test {

using namespace std::chrono_literals;
namespace hv = velomir_harness;
using nlohmann::json;
using nlohmann::ordered_json;

// code() and message() give an empty string for null, an array or an object without that key, so a
// test can compare them without looking at ok first.
struct Reply {
    bool ok = false;
    ordered_json value;
    std::string text() const { return value.dump(); }
    std::string code() const { return value.is_object() && value.contains("code") ? value["code"].get<std::string>() : ""; }
    std::string message() const {
        return value.is_object() && value.contains("message") ? value["message"].get<std::string>() : "";
    }
};

// A small message; the date picks the order of conversations and searches.
inline std::string message(std::string_view subject, std::string_view from = "Lina <lina@example.org>",
                           std::string_view date = "Mon, 01 Jan 2024 10:00:00 +0000", std::string_view extra = "",
                           std::string_view body = "Hello there.\r\n") {
    // `extra` lands between two header lines as it is, so a non-empty one must end with its own
    // CRLF.
    return fmt::format("From: {}\r\nTo: Me <me@example.org>\r\nSubject: {}\r\nDate: {}\r\n{}"
                       "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n{}",
                       from, subject, date, extra, body);
}

class MailFixture {
public:
    // The id "acct-1" is repeated in the destructor, which closes the session by it; the two must
    // stay equal.
    MailFixture(std::string host, std::uint16_t port, std::string email, std::string password)
        : secrets_(std::make_shared<pelora_test::MemorySecrets>()) {
        kavrin_core::imap::ConnectOptions quick;
        quick.connect_timeout = 2s;
        quick.greeting_timeout = 5s;
        state = app.states.manage(std::make_shared<pelora_lib::AppState>(
            pelora_lib::load_store(dir.path()), "",
            pelora_lib::AppServices{pool.get_executor(), secrets_, pelora_lib::mailbox_session_backend(quick),
                                    nullptr}));
        account.id = "acct-1";
        account.email = email;
        account.display_name = "Me";
        account.imap = {std::move(host), port, kavrin_core::Security::Plain};
        account.smtp = account.imap;
        // The store gets a copy: a later change to the public `account` does not reach it.
        state->store().accounts.push_back(account);
        secrets_->entries[{"Velomir", kavrin_core_lower(email)}] = std::move(password);
    }
    MailFixture(hv::Dovecot& d, const hv::MailUser& u) : MailFixture(d.host(), d.imap_port(), u.name, u.password) {}
    ~MailFixture() {
        // The state is passed as a parameter because a coroutine lambda's captures live in the
        // lambda object, here a temporary.
        run([](pelora_lib::AppState& s) -> asio::awaitable<void> { co_await pelora_lib::close_account_session(s, "acct-1"); }(*state));
        // With the guard gone, run_for returns as soon as the loop has no work left instead of
        // using up its second.
        guard_.reset();
        io.run_for(1s);
        pool.join();
    }

    // The command with accountId set (unless the arguments name one), answered through the dispatcher.
    Reply call(const std::string& name, json args = json::object(), std::chrono::seconds limit = 60s) {
        if (!args.contains("accountId")) args["accountId"] = account.id;
        auto responder = std::make_shared<pelora_test::RecordingResponder>();
        pelora_lib::shell::Invocation inv{name, std::move(args), "main", responder};
        EXPECT_TRUE(pelora_lib::commands::dispatch_command(app, inv)) << name;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (responder->calls == 0 && std::chrono::steady_clock::now() < end) io.run_one_for(50ms);
        // Runs what is already queued, so that a second answer to the same command would be
        // counted by the check below.
        io.poll();
        EXPECT_EQ(responder->calls, 1) << name << " did not answer";
        return {responder->ok, responder->value()};
    }

    // Turns the loop until the coroutine ends. An exception from it also counts as the end and is
    // dropped.
    void run(asio::awaitable<void> a) {
        bool done = false;
        asio::co_spawn(io, std::move(a), [&](std::exception_ptr) { done = true; });
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (!done && std::chrono::steady_clock::now() < end) io.run_one_for(50ms);
    }

    std::filesystem::path contacts_path() const { return dir.path() / "contacts.json"; }

    // The order of these members matters: app is built from shell, io and pool, so they must come
    // before it, and they are destroyed after it.
    pelora_test::TempDir dir;
    pelora_test::RecordingShell shell;
    asio::io_context io;
    asio::thread_pool pool{2};
    pelora_lib::App app{shell, io.get_executor(), pool.get_executor(), {}};
    std::shared_ptr<pelora_lib::AppState> state;
    pelora_lib::AccountRecord account;

private:
    // Changes the ASCII letters A to Z and leaves other bytes alone, whatever the locale.
    static std::string kavrin_core_lower(std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    }
    // Without this an idle loop would count as stopped, and later run_one_for calls would return
    // at once.
    asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(io);
    std::shared_ptr<pelora_test::MemorySecrets> secrets_;
};

// A second, independent connection to look at the server's own view.
class Observer {
public:
    // The greeting is read first so that it does not end up in the answer to LOGIN.
    Observer(const hv::Dovecot& d, const hv::MailUser& u) : client_(d.host(), d.imap_port()) {
        client_.read_until("\r\n");
        expect_ok(client_.command("o0", fmt::format("LOGIN \"{}\" \"{}\"", u.name, u.password)));
    }
    // The tagged command's whole answer; fails the test on anything but OK.
    std::string command(const std::string& text) {
        auto tag = "o" + std::to_string(++n_);
        auto answer = client_.command(tag, text, 20s);
        expect_ok(answer);
        return answer;
    }
    // UIDs of a UID SEARCH in the folder.
    std::vector<std::uint32_t> search(const std::string& folder, const std::string& criteria) {
        // Selecting again on each call also makes mail visible that arrived since the last one.
        command("SELECT \"" + folder + "\"");
        auto answer = command("UID SEARCH " + criteria);
        std::vector<std::uint32_t> out;
        auto line = answer.substr(0, answer.find("\r\n"));
        if (line.rfind("* SEARCH", 0) != 0) return out;
        // 8 is the length of "* SEARCH". For "* SEARCH 3 12" the loop skips the blank at 8, reads
        // 3, then 12; a bare "* SEARCH" gives an empty list.
        std::size_t pos = 8;
        while (pos < line.size()) {
            while (pos < line.size() && line[pos] == ' ') ++pos;
            std::size_t end = line.find(' ', pos);
            if (end == std::string::npos) end = line.size();
            if (end > pos) out.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(pos, end - pos))));
            pos = end;
        }
        return out;
    }
    std::size_t count(const std::string& folder) { return search(folder, "ALL").size(); }

private:
    static void expect_ok(const std::string& answer) {
        // The answer ends in CRLF, so the search starts before that one and finds the break ahead
        // of the last line. Just the tagged line is tested, since an untagged line may contain "
        // OK" too.
        auto last = answer.rfind("\r\n", answer.size() - 3);
        auto tagged = answer.substr(last == std::string::npos ? 0 : last + 2);
        EXPECT_NE(tagged.find(" OK"), std::string::npos) << answer;
    }
    hv::RawClient client_;
    int n_ = 0;
};

}  // namespace mail_test
