// The account commands end to end through the dispatcher: the stub as the account service, Dovecot
// for the login test and the pooled sessions, a real keyring for the passwords.

#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "account_service_stub.hpp"
#include "base/async/strand.hpp"
#include "commands/dispatch.hpp"
#include "lib/runtime.hpp"
#include "server/account_service.hpp"
#include "state/mail_session.hpp"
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
using namespace std::chrono_literals;

using pelora_test::WaitingResponder;

// ordered_json keeps insertion order and compares in that order, so code has to be set before
// message for the equality checks below to hold.
ordered_json error(std::string code, std::string message) {
    ordered_json o;
    o["code"] = std::move(code);
    o["message"] = std::move(message);
    return o;
}

// The resolve answer that sends a sign-in to the given IMAP port: Dovecot's for a login that can
// work, 1 for a connection that fails. Another provider name lets a second sign-in bring a change.
std::string accepted(std::uint16_t imap_port, std::string provider = "Local") {
    return json{{"status", "accepted"},
                {"provider", {{"id", "local"}, {"name", provider}}},
                {"imap", {{"host", "127.0.0.1"}, {"port", imap_port}, {"security", "plain"}}},
                // nobody listens there: the SMTP endpoint is stored, never contacted
                {"smtp", {{"host", "127.0.0.1"}, {"port", 1}, {"security", "plain"}}}}
        .dump();
}

// Each test gets its own stub, store folder, runtime and state, while Dovecot and the keyring are
// shared by the whole process. Whatever a test leaves in the keyring is therefore seen by later
// ones unless it is cleared.
class AccountCommands : public ::testing::Test {
protected:
    // Runs once for each suite, and ConcurrentAdds inherits it, so the shared list gains ten more
    // users there. Making them together lets a single pause cover them all.
    static void SetUpTestSuite() {
        hv::Keyring::shared();
        for (int i = 0; i < 10; ++i) users().push_back(dovecot().create_user("acct"));
        std::this_thread::sleep_for(1100ms);  // Dovecot re-reads its user list at most once a second
    }
    static hv::Dovecot& dovecot() { return hv::Dovecot::shared(); }
    static std::vector<hv::MailUser>& users() {
        static std::vector<hv::MailUser> u;
        return u;
    }
    // The index never goes back, so no two calls take the same entry; at() throws when the list is
    // used up.
    static hv::MailUser next_user() {
        static std::size_t n = 0;
        return users().at(n++);
    }

    AccountCommands() : AccountCommands(nullptr) {}
    explicit AccountCommands(std::shared_ptr<SecretBackend> secrets) {
        // A proxy from the environment could otherwise catch the HTTP requests meant for the stub.
        for (const char* v : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) ::unsetenv(v);
        auto real = mailbox_session_backend();
        // Wraps the real session backend and counts before passing the call on, so an open that
        // fails counts too. Both lambdas hold this, hence the runtime has to stop before the
        // counters go. The watcher's IDLE connection comes from open_idle_connection and does not
        // show in these counts.
        SessionBackend counting{
            [this, real](kavrin_core::imap::ConnectionSettings s, std::string pw) {
                ++opens;
                return real.open(std::move(s), std::move(pw));
            },
            [this, real](kavrin_core::imap::ImapSession s) {
                ++logouts;
                return real.logout(std::move(s));
            },
        };
        auto service = make_account_service(stub.url(), rt.blocking().get_executor());
        state = app.states.manage(std::make_shared<AppState>(
            load_store(dir.path()), stub.url(), AppServices{rt.blocking().get_executor(), std::move(secrets), counting, service}));
        stub.on("POST", "/api/v1/resolve", {StubReply::json(200, accepted(dovecot().imap_port()))});
        stub.on("POST", "/api/v1/events", {StubReply::empty(204)});
    }
    // The keyring outlives the store folder, so the passwords go first, while the store can still
    // name the accounts. The schedulers and then the runtime end before the members they work with
    // are destroyed.
    ~AccountCommands() override {
        for (const auto& a : list_account_records(state->store())) keyring_clear(a.email);
        pelora_test::end_schedulers(*state);
        rt.stop();
    }

    std::shared_ptr<WaitingResponder> start(std::string name, json args) {
        auto responder = std::make_shared<WaitingResponder>();
        shell::Invocation inv{std::move(name), std::move(args), "main", responder};
        EXPECT_TRUE(commands::dispatch_command(app, inv));
        return responder;
    }
    std::pair<bool, ordered_json> call(std::string name, json args = json::object()) {
        return start(std::move(name), std::move(args))->wait();
    }
    std::pair<bool, ordered_json> add(const hv::MailUser& u, std::string email = {}) {
        return call("add_account", {{"email", email.empty() ? u.name : email}, {"password", u.password}});
    }

    std::optional<std::string> keyring_get(const std::string& service, const std::string& user) {
        return hv::Keyring::shared().lookup({{"service", service}, {"username", user}});
    }
    void keyring_clear(const std::string& user) {
        for (const char* s : {"Velomir", "Pelora", "Ornik"})
            hv::run({"secret-tool", "clear", "service", s, "username", user});
    }
    std::vector<hv::StubRequest> requests_to(const std::string& path) {
        std::vector<hv::StubRequest> out;
        for (auto& r : stub.requests())
            if (r.path == path) out.push_back(std::move(r));
        return out;
    }
    bool has_sessions(const std::string& id) {
        return state->sessions.count(id) != 0;
    }
    // Fills one pooled session of the account, as any mailbox command would.
    void use_pool(const AccountRecord& account) {
        // The coroutine holds references to done and account, so this function has to stay until
        // the promise is set; the get() below sees to that.
        std::promise<bool> done;
        auto body = [](AppState& st, const AccountRecord& a, std::promise<bool>& d) -> asio::awaitable<void> {
            // The operation itself does nothing: borrowing a session is enough to leave one in the
            // account's slots.
            auto r = co_await with_account_session(
                st, a, [](kavrin_core::imap::ImapSession&) -> asio::awaitable<kavrin_core::Result<int>> { co_return 1; });
            d.set_value(r.ok());
        };
        kavrin_core::async::spawn_on_strand(rt.io().get_executor(), body(*state, account, done));
        // Blocks the test's thread while the runtime's threads do the work. A failed ASSERT leaves
        // only this helper, not the test that called it.
        ASSERT_TRUE(done.get_future().get());
    }

    hv::AccountServiceStub stub;
    pelora_test::TempDir dir;
    pelora_test::RecordingShell shell;
    Runtime rt{2, 2};
    App app{shell, rt.io().get_executor(), rt.blocking().get_executor(), {}};
    std::shared_ptr<AppState> state;
    // Atomic because the runtime's threads count while the test's thread reads.
    std::atomic<int> opens{0}, logouts{0};
};

TEST_F(AccountCommands, AddStoresTheRecordThenThePasswordAndReportsTheLogin) {
    auto u = next_user();
    hv::Keyring::shared().store("old", {{"service", "Pelora"}, {"username", u.name}}, "older");
    hv::Keyring::shared().store("old", {{"service", "Ornik"}, {"username", u.name}}, "oldest");
    std::string shouted = u.name;
    for (auto& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    // For a user "acct1" this types a space, a tab, "ACCT1" and U+3000; the view, the keyring and
    // the service are all expected to get "acct1", trimmed and in lower case.
    auto [ok, view] = add(u, " \t" + shouted + "\xE3\x80\x80");  // ideographic space counts as white space
    ASSERT_TRUE(ok) << view.dump();
    const std::string id = view["id"];
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(view.dump(), ordered_json::parse(R"({"id":")" + id + R"(","email":")" + u.name + R"(","displayName":")" +
                                               u.name + R"(","providerName":"Local","color":"#0F6CBD","signature":"",)"
                                               R"("signatures":null,"templates":null,"categories":null})")
                               .dump());

    std::ifstream in(dir / "accounts.json");
    const std::string file((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::size_t> at;
    // The quotes are searched for too, so "id" does not match inside "providerId". Rising
    // positions prove the order of the keys; an absent key gives npos, which is larger than any
    // position and breaks the order when a later key is found.
    for (auto key : {"\"id\"", "\"email\"", "\"displayName\"", "\"providerId\"", "\"providerName\"", "\"imap\"",
                     "\"smtp\"", "\"color\"", "\"signature\""})
        at.push_back(file.find(key));
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << file;
    EXPECT_EQ(file.find("\"templates\""), std::string::npos);
    EXPECT_EQ(file.find(u.password), std::string::npos);

    EXPECT_EQ(keyring_get("Velomir", u.name), u.password);
    EXPECT_EQ(keyring_get("Pelora", u.name), std::nullopt);
    EXPECT_EQ(keyring_get("Ornik", u.name), std::nullopt);
    EXPECT_EQ(requests_to("/api/v1/resolve").at(0).body, R"({"email":")" + u.name + "\"}");
    // The login report may reach the stub after the command has answered, so wait for the second
    // request, the first being resolve.
    ASSERT_TRUE(stub.wait_requests(2));
    EXPECT_EQ(requests_to("/api/v1/events").at(0).body,
              R"({"email":")" + u.name + R"(","type":"login","platform":"linux","appVersion":"0.1.0","deviceId":")" +
                  state->store().device_id + "\"}");
    EXPECT_EQ(logouts, 1);  // the login test ends at once
    // The account's watcher and scheduler, started by the command, use pooled sessions, which stay in
    // their slots: one, or one each when their first steps meet.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (opens < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(300ms);
    // Two is the login test plus one pooled session used in turn, three the login test plus one
    // each for watcher and scheduler. The pause above gives a surplus open time to show.
    EXPECT_GE(opens, 2);
    EXPECT_LE(opens, 3);
    EXPECT_EQ(logouts, 1);
    EXPECT_TRUE(has_sessions(id));
}

TEST_F(AccountCommands, ReAddKeepsIdentityAndPlaceAndEndsTheOldSessions) {
    auto a = next_user(), b = next_user();
    auto first = add(a);
    ASSERT_TRUE(first.first) << first.second.dump();
    ASSERT_TRUE(add(b).first);
    const std::string id = first.second["id"];
    ASSERT_TRUE(call("update_account", {{"accountId", id}, {"patch", {{"displayName", "Mine"}, {"color", "blue"}}}}).first);
    // Makes sure that there is a pooled session to end, whether or not the watcher or scheduler
    // has got one yet.
    use_pool(*account_by_id(state->store(), id));
    ASSERT_TRUE(has_sessions(id));
    const int before = logouts;

    stub.on("POST", "/api/v1/resolve", {StubReply::json(200, accepted(dovecot().imap_port(), "Renamed"))});
    auto again = add(a);
    ASSERT_TRUE(again.first) << again.second.dump();
    EXPECT_EQ(again.second["id"], id);
    EXPECT_EQ(again.second["displayName"], "Mine");
    EXPECT_EQ(again.second["color"], "blue");
    EXPECT_EQ(again.second["providerName"], "Renamed");
    // The old sessions were logged out (below); the restarted scheduler's first tick may already
    // hold a new one, so the slots themselves say nothing here.
    // The pooled session and the login test, and the watcher's catch-up session when that one ran
    // beside the test's instead of before it.
    EXPECT_GE(logouts - before, 2);
    EXPECT_LE(logouts - before, 3);
    // The re-added account is still at index 0, ahead of b, so its record kept its place and was
    // not appended.
    auto listed = call("list_accounts").second;
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["id"], id);
    EXPECT_EQ(listed[1]["email"], b.name);
}

TEST_F(AccountCommands, FailuresBeforeTheSaveLeaveNothingBehind) {
    auto u = next_user();
    struct Case {
        std::string what;
        StubReply reply;
        std::string password;
        std::string code;
        // Connection attempts expected, failed ones included: 1 when resolve succeeded and the
        // login was tried, 0 when the sign-in stopped at resolve.
        int opens;
    };
    const std::vector<Case> cases = {
        {"wrong password", StubReply::json(200, accepted(dovecot().imap_port())), "not-" + u.password, "auth", 1},
        {"rejected", StubReply::json(200, R"({"status":"rejected","reason":"notAllowed"})"), u.password, "notAllowed", 0},
        {"too many", StubReply::empty(429), u.password, "server", 0},
        {"imap down", StubReply::json(200, accepted(1)), u.password, "network", 1},
    };
    for (const auto& k : cases) {
        // No case is meant to save an account, so no watcher or scheduler should start and add to
        // the count.
        opens = 0;
        stub.on("POST", "/api/v1/resolve", {k.reply});
        auto [ok, answer] = call("add_account", {{"email", u.name}, {"password", k.password}});
        EXPECT_FALSE(ok) << k.what;
        EXPECT_EQ(answer["code"], k.code) << k.what << " " << answer.dump();
        if (k.code == "notAllowed") {
            EXPECT_EQ(answer, error("notAllowed", "notAllowed"));
        }
        EXPECT_EQ(answer.dump().find(k.password), std::string::npos) << k.what;
        EXPECT_EQ(opens, k.opens) << k.what;
        EXPECT_EQ(call("list_accounts").second, ordered_json::array()) << k.what;
        EXPECT_EQ(keyring_get("Velomir", u.name), std::nullopt) << k.what;
    }
    // An absence can only be checked after a pause: a report sent by mistake would need a moment
    // to arrive.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(requests_to("/api/v1/events").empty());
}

// The real keyring, counting the passwords saved.
class CountingBackend : public SecretBackend {
public:
    LookupResult lookup(std::string_view s, std::string_view u) override { return real_->lookup(s, u); }
    std::optional<CredentialFailure> store(std::string_view s, std::string_view u, std::string_view p) override {
        auto r = real_->store(s, u, p);
        // Counted after the real store has returned, so a count of two means that both calls are
        // done, whether they succeeded or not.
        ++stored;
        return r;
    }
    std::optional<CredentialFailure> clear(std::string_view s, std::string_view u) override { return real_->clear(s, u); }
    std::atomic<int> stored{0};

private:
    std::shared_ptr<SecretBackend> real_ = secret_service_backend();
};

class ConcurrentAdds : public AccountCommands {
protected:
    // The default argument gives the test framework its constructor without arguments. Bases are
    // built before members, so b is copied into AccountCommands before it is moved into backend.
    explicit ConcurrentAdds(std::shared_ptr<CountingBackend> b = std::make_shared<CountingBackend>())
        : AccountCommands(b), backend(std::move(b)) {}
    std::shared_ptr<CountingBackend> backend;
};

TEST_F(ConcurrentAdds, OfOneNewAddressStoreOneRecord) {
    auto u = next_user();
    std::optional<std::pair<bool, ordered_json>> a1, a2;
    {
        // Both sign-ins pass their login and password steps and then meet at the record lookup.
        std::unique_lock hold(state->store().accounts_lock);
        auto r1 = start("add_account", {{"email", u.name}, {"password", u.password}});
        auto r2 = start("add_account", {{"email", " " + u.name}, {"password", u.password}});
        for (int i = 0; i < 1000 && backend->stored < 2; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(backend->stored, 2);
        // The count rises before the record lookup; the pause gives both commands time to get
        // there and block on the lock.
        std::this_thread::sleep_for(300ms);
        // Has to come before the waits: neither command can answer while this thread holds the
        // lock.
        hold.unlock();
        a1 = r1->wait();
        a2 = r2->wait();
    }
    ASSERT_TRUE(a1->first) << a1->second.dump();
    ASSERT_TRUE(a2->first) << a2->second.dump();
    // The command that gets the lock second is expected to find the record of the first and answer
    // with its id, not store another.
    EXPECT_EQ(a1->second["id"], a2->second["id"]);
    EXPECT_EQ(call("list_accounts").second.size(), 1u);
}

TEST_F(AccountCommands, ANewAccountThatCannotBeSavedIsTakenBack) {
    auto u = next_user();
    // a folder in the file's place: the rename over it fails
    std::filesystem::create_directories(dir / "accounts.json" / "blocker");
    auto [ok, answer] = add(u);
    EXPECT_FALSE(ok);
    EXPECT_EQ(answer["code"], "io") << answer.dump();
    // The record must be gone from the list too, and the password must not stay in the keyring
    // without it.
    EXPECT_EQ(call("list_accounts").second, ordered_json::array());
    EXPECT_EQ(keyring_get("Velomir", u.name), std::nullopt);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(requests_to("/api/v1/events").empty());
}

TEST_F(AccountCommands, RemoveDeletesRecordPasswordAndSessionsAndReportsTheLogout) {
    auto u = next_user();
    auto added = add(u);
    ASSERT_TRUE(added.first);
    const std::string id = added.second["id"];
    use_pool(*account_by_id(state->store(), id));

    EXPECT_EQ(call("remove_account", {{"accountId", id}}), std::make_pair(true, ordered_json(nullptr)));
    EXPECT_EQ(call("list_accounts").second, ordered_json::array());
    EXPECT_EQ(keyring_get("Velomir", u.name), std::nullopt);
    EXPECT_FALSE(has_sessions(id));
    ASSERT_TRUE(stub.wait_requests(3));  // resolve, login, logout
    auto events = requests_to("/api/v1/events");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[1].body.find(R"("type":"logout")"), std::string::npos);
    // An empty patch has nothing the checks could refuse, so the answer comes from the lookup.
    EXPECT_EQ(call("update_account", {{"accountId", id}, {"patch", json::object()}}).second,
              error("notFound", "Unknown account"));
}

TEST_F(AccountCommands, RemovingAnUnknownIdContactsNothing) {
    hv::Keyring::shared().store("other", {{"service", "Velomir"}, {"username", "someone-else"}}, "kept");
    EXPECT_EQ(call("remove_account", {{"accountId", "nope"}}), std::make_pair(true, ordered_json(nullptr)));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(stub.requests().empty());
    EXPECT_EQ(keyring_get("Velomir", "someone-else"), "kept");
    // The destructor clears only the accounts in the store, and this user is not among them.
    keyring_clear("someone-else");
}

TEST_F(AccountCommands, UpdateChecksBeforeItLooksUp) {
    auto u = next_user();
    auto added = add(u);
    ASSERT_TRUE(added.first);
    const std::string id = added.second["id"];
    const std::string big(70'000, 'x');
    struct Case {
        std::string id;
        json patch;
        std::pair<bool, ordered_json> expected;
    };
    auto view = added.second;
    view["templates"] = nullptr;
    // The rows run in order. An unknown id with categories of 70,000 characters answers tooLarge,
    // not notFound, which shows that the check comes first. The fifth row stores templates and
    // passes an email; the last clears the templates, and its view, equal to that of the new
    // account, shows that neither the email nor the null displayName changed anything.
    const std::vector<Case> cases = {
        {id, {{"color", 5}}, {false, "invalid args `patch` for command `update_account`: invalid type: integer `5`, expected a string"}},
        {"nope", {{"categories", json::array({big})}}, {false, error("tooLarge", "The categories are too large")}},
        {id, {{"templates", json::object()}}, {false, error("badRequest", "templates must be an array or null")}},
        {"nope", json::object(), {false, error("notFound", "Unknown account")}},
        {id, {{"templates", json::array({1})}, {"email", "x@y"}}, {true, nullptr}},
        {id, {{"templates", nullptr}, {"displayName", nullptr}}, {true, view}},
    };
    for (const auto& k : cases) {
        auto got = call("update_account", {{"accountId", k.id}, {"patch", k.patch}});
        if (k.expected.second.is_null()) {
            EXPECT_TRUE(got.first) << got.second.dump();
            continue;
        }
        EXPECT_EQ(got, k.expected) << k.patch.dump().substr(0, 60);
    }
}

TEST_F(AccountCommands, AnnouncementsThroughTheDispatcher) {
    // The replies are used in turn: the first call gets the list, the second the 503, which the
    // command turns into an empty list and not an error.
    stub.on("GET", "/api/v1/announcements", {StubReply::json(200, R"([{"title":"T","id":"1","body":"B"}])"),
                                             StubReply::empty(503)});
    // The service sent title, id, body; the answer has its keys sorted, which comparing the text
    // shows.
    EXPECT_EQ(call("announcements", {{"locale", "ar"}}).second.dump(), R"([{"body":"B","id":"1","title":"T"}])");
    EXPECT_EQ(call("announcements", {{"locale", "ar"}}), std::make_pair(true, ordered_json::array()));
    EXPECT_EQ(call("announcements", json::object()).second, "command announcements missing required key locale");
}

}  // namespace
}  // namespace pelora_lib
