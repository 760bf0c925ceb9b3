// The program's own run time under load: commands through the dispatcher on more workers than the
// machine has cores, against Dovecot, the account-service stub and a real keyring. Sign-ins, message
// pages and opened messages one after another, then many of each at once. Meant for the sanitizer
// builds: a race between workers shows there as a report, rarely as a wrong answer.

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "account_service_stub.hpp"
#include "commands/dispatch.hpp"
#include "state/mail_session.hpp"
#include "lib/runtime.hpp"
#include "server/account_service.hpp"
#include "state/app_state.hpp"
#include "store/accessors.hpp"
#include "support/end_schedulers.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"
#include "support/waiting_responder.hpp"

namespace pelora_lib {
namespace {

namespace hv = velomir_harness;
using hv::StubReply;
using nlohmann::json;
using nlohmann::ordered_json;
using pelora_test::WaitingResponder;
using namespace std::chrono_literals;

constexpr int kInARow = 1000;
constexpr int kAtOnce = 50;
constexpr std::size_t kMessages = 20;

// Twice the cores (at least four): on a small machine too, workers are preempted in mid-operation.
unsigned stress_workers() { return std::max(4u, 2 * std::thread::hardware_concurrency()); }

class RunTimeStress : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        hv::Keyring::shared();
        user() = dovecot().create_user("stress");
        dovecot().fill_maildir(user(), "INBOX", kMessages, [](std::size_t i) {
            return fmt::format("From: Lina <lina@example.org>\r\nTo: Me <me@example.org>\r\nSubject: Stress {}\r\n"
                               "Date: Mon, 01 Jan 2024 10:{:02}:00 +0000\r\nMessage-ID: <stress-{}@example.org>\r\n"
                               "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody {}.\r\n",
                               i, i, i, i);
        });
        std::this_thread::sleep_for(1100ms);  // Dovecot re-reads its user list at most once a second
    }
    // Fifty sign-ins of one address at once are fifty connections of one user from one address. The
    // server's processes are reused, so that a connection costs milliseconds, not a fork of two
    // processes (about 100 ms here), and the client's side is what the test spends its time on.
    static hv::Dovecot& dovecot() {
        static const hv::DovecotOptions options = [] {
            hv::DovecotOptions o;
            o.extra_config =
                "protocol imap {\n  mail_max_userip_connections = 500\n}\n"
                "service imap-login {\n  service_count = 0\n  process_min_avail = 2\n}\n"
                "service imap {\n  service_count = 0\n  process_min_avail = 2\n}\n";
            return o;
        }();
        return hv::Dovecot::shared(options);
    }
    static hv::MailUser& user() {
        static hv::MailUser u;
        return u;
    }

    RunTimeStress() {
        for (const char* v : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) ::unsetenv(v);
        auto service = make_account_service(stub.url(), rt.blocking().get_executor());
        state = app.states.manage(std::make_shared<AppState>(
            load_store(dir.path()), stub.url(),
            AppServices{rt.blocking().get_executor(), nullptr, mailbox_session_backend(), service}));
        const json accepted = {{"status", "accepted"},
                               {"provider", {{"id", "local"}, {"name", "Local"}}},
                               {"imap", {{"host", dovecot().host()}, {"port", dovecot().imap_port()}, {"security", "plain"}}},
                               {"smtp", {{"host", "127.0.0.1"}, {"port", 1}, {"security", "plain"}}}};
        stub.on("POST", "/api/v1/resolve", {StubReply::json(200, accepted.dump())});
        stub.on("POST", "/api/v1/events", {StubReply::empty(204)});
    }
    ~RunTimeStress() override {
        hv::run({"secret-tool", "clear", "service", "Velomir", "username", user().name});
        pelora_test::end_schedulers(*state);
        rt.stop();
    }

    std::shared_ptr<WaitingResponder> start(std::string name, json args) {
        auto responder = std::make_shared<WaitingResponder>();
        shell::Invocation inv{std::move(name), std::move(args), "main", responder};
        EXPECT_TRUE(commands::dispatch_command(app, inv));
        return responder;
    }
    std::shared_ptr<WaitingResponder> start_sign_in() {
        return start("add_account", {{"email", user().name}, {"password", user().password}});
    }
    std::shared_ptr<WaitingResponder> start_page(const std::string& id) {
        return start("list_messages", {{"accountId", id}, {"folder", "INBOX"}});
    }
    std::shared_ptr<WaitingResponder> start_open(const std::string& id, std::uint32_t uid) {
        return start("get_message", {{"accountId", id}, {"folder", "INBOX"}, {"uid", uid}});
    }
    std::string sign_in() {
        auto [ok, view] = start_sign_in()->wait();
        EXPECT_TRUE(ok) << view.dump();
        return ok ? view["id"].get<std::string>() : std::string();
    }
    static std::uint32_t uid_of(int i) { return 1 + static_cast<std::uint32_t>(i) % kMessages; }

    // What every answer must be; an empty text when it is.
    static std::string page_problem(const std::pair<bool, ordered_json>& got) {
        if (!got.first) return got.second.dump();
        if (!got.second.is_array() || got.second.size() != kMessages) return "page of the wrong size: " + got.second.dump();
        return {};
    }
    static std::string message_problem(const std::pair<bool, ordered_json>& got, std::uint32_t uid) {
        if (!got.first) return got.second.dump();
        // "Stress n" holds "Body n."; the server numbers the messages in an order of its own
        const std::string subject = got.second.value("subject", "");
        const std::string text = got.second.value("text", "");
        if (got.second.value("uid", 0u) != uid || subject.rfind("Stress ", 0) != 0 ||
            text != "Body " + subject.substr(7) + ".\r\n")
            return "wrong message: " + got.second.dump().substr(0, 300);
        return {};
    }

    hv::AccountServiceStub stub;
    pelora_test::TempDir dir;
    pelora_test::RecordingShell shell;
    Runtime rt{stress_workers(), 4};
    App app{shell, rt.io().get_executor(), rt.blocking().get_executor(), {}};
    std::shared_ptr<AppState> state;
};

TEST_F(RunTimeStress, SignInsOneAfterAnother) {
    const std::string id = sign_in();
    ASSERT_FALSE(id.empty());
    for (int i = 1; i < kInARow; ++i) {
        auto [ok, view] = start_sign_in()->wait();
        ASSERT_TRUE(ok) << "sign-in " << i << ": " << view.dump();
        ASSERT_EQ(view["id"], id) << "sign-in " << i;
    }
    EXPECT_EQ(start("list_accounts", json::object())->wait().second.size(), 1u);
}

TEST_F(RunTimeStress, PagesAndMessagesOneAfterAnother) {
    const std::string id = sign_in();
    ASSERT_FALSE(id.empty());
    for (int i = 0; i < kInARow; ++i) {
        const std::string page = page_problem(start_page(id)->wait());
        ASSERT_EQ(page, "") << "page " << i;
        const std::string opened = message_problem(start_open(id, uid_of(i))->wait(), uid_of(i));
        ASSERT_EQ(opened, "") << "message " << i;
    }
}

// Sign-ins of the account end its pooled sessions while pages and messages are using them.
TEST_F(RunTimeStress, SignInsPagesAndMessagesAtOnce) {
    const std::string id = sign_in();
    ASSERT_FALSE(id.empty());
    std::vector<std::shared_ptr<WaitingResponder>> sign_ins, pages, opened;
    for (int i = 0; i < kAtOnce; ++i) {
        sign_ins.push_back(start_sign_in());
        pages.push_back(start_page(id));
        opened.push_back(start_open(id, uid_of(i)));
    }
    for (int i = 0; i < kAtOnce; ++i) {
        auto [ok, view] = sign_ins[i]->wait(120s);
        EXPECT_TRUE(ok) << "sign-in " << i << ": " << view.dump();
        if (ok) {
            EXPECT_EQ(view["id"], id);
        }
        EXPECT_EQ(page_problem(pages[i]->wait(120s)), "") << "page " << i;
        EXPECT_EQ(message_problem(opened[i]->wait(120s), uid_of(i)), "") << "message " << i;
    }
    EXPECT_EQ(start("list_accounts", json::object())->wait().second.size(), 1u);
}

}  // namespace
}  // namespace pelora_lib
