// The heartbeat against the account-service stub, with Dovecot for the accounts' watchers and
// sessions and a real keyring for their passwords.

#include <cstdlib>

#include "account_service_stub.hpp"
#include "base/log.hpp"
#include "secrets/credentials.hpp"
#include "server/account_service.hpp"
#include "store/accessors.hpp"
#include "sync/heartbeat.hpp"
#include "sync_fixture.hpp"

namespace sync_test {
namespace {

using hv::StubReply;

// Runs heartbeat passes against a stub of the account service and checks what each kind of answer
// does to an account: either it disappears together with its password, stored record, sync task
// and session, or it stays as it was. A test scripts the stub's replies, gets a running fixture
// from make(), calls pass() or spawns the loop, and then looks at the store, the keyring, the
// stub's requests and the events sent. Mail users and the keyring are shared by the suite, and
// each user is handed out once. Proxy variables belong to the whole process, so they are cleared
// around each test.
hv::Dovecot& dovecot() { return hv::Dovecot::shared(); }

// The refusal travels in the body of a 200 answer, for example
// {"reason":"blocked","status":"rejected"}.
std::string rejected(const std::string& reason) { return json{{"status", "rejected"}, {"reason", reason}}.dump(); }

// Both spellings go, as HTTP clients differ in which one they read. A variable inherited from the
// environment could otherwise lead requests away from the stub.
void clear_proxies() {
    for (const char* v : {"http_proxy", "HTTP_PROXY", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"})
        ::unsetenv(v);
}

class Heartbeat : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        hv::Keyring::shared();
        // One run of the tests below takes 12 of these 20: a fixture in a loop uses one per round,
        // and the two-account test uses two.
        for (int i = 0; i < 20; ++i) users().push_back(dovecot().create_user("beat"));
        std::this_thread::sleep_for(1100ms);
    }
    static std::vector<hv::MailUser>& users() {
        static std::vector<hv::MailUser> u;
        return u;
    }
    static hv::MailUser next_user() {
        // The counter is kept between tests, so no test meets connections or passwords left by
        // another. at() throws when the users run out.
        static std::size_t n = 0;
        return users().at(n++);
    }

    Heartbeat() { clear_proxies(); }
    // Runs after a failed assertion too, so no password of this test stays in the shared keyring.
    ~Heartbeat() override {
        clear_proxies();
        for (const auto& u : used_) keyring_clear(u.name);
    }

    // The account service's requests run on a pool of the fixture's own, joined before the fixture ends: a
    // request still out when the run time went would hand its answer to a freed executor.
    struct JoinRequestsFirst {
        // Held by the deleter, so the pool outlives make(), whose own handle ends on return.
        std::shared_ptr<asio::thread_pool> http;
        void operator()(SyncFixture* f) const {
            http->join();
            delete f;
        }
    };
    using Beat = std::unique_ptr<SyncFixture, JoinRequestsFirst>;

    // The fixture's account plus `more` accounts, each with its password in the keyring and a pooled
    // session open; the first one's watcher runs.
    Beat make(std::string base_url, std::size_t more = 0, pl::HttpLimits limits = {}) {
        // The order of the steps matters: accounts are stored first, then each password is saved,
        // then its session is opened, and only then does the watcher start.
        auto a = next_user();
        used_.push_back(a);
        auto http = std::make_shared<asio::thread_pool>(2);
        service_ = pl::make_account_service(base_url, http->get_executor(), limits);
        Beat f(new SyncFixture(dovecot().host(), dovecot().imap_port(), a.name, std::nullopt,
                               pl::secret_service_backend(), service_, base_url),
               JoinRequestsFirst{http});
        std::vector<pl::AccountRecord> accounts{f->account};
        for (std::size_t i = 0; i < more; ++i) {
            auto u = next_user();
            used_.push_back(u);
            // A copy of the first record, so server and settings are the same; only the id and the
            // address differ. The first extra account (i = 0) becomes "acct-2".
            pl::AccountRecord r = f->account;
            r.id = "acct-" + std::to_string(i + 2);
            r.email = u.name;
            accounts.push_back(r);
        }
        f->state->store().accounts = accounts;
        // Written to disk as well, because the tests later read the file to see that a removed
        // account has left it.
        auto saved = pl::save_accounts(f->state->store());
        EXPECT_TRUE(saved.ok());
        for (std::size_t i = 0; i < accounts.size(); ++i) {
            // used_ keeps growing when a test calls make() in a loop, so this fixture's users are
            // the last accounts.size() entries. In a third round with one account, used_ holds 3
            // and the index is 3 - 1 + 0 = 2.
            const auto& u = used_[used_.size() - accounts.size() + i];
            EXPECT_TRUE(pl::save_password(*pl::secret_service_backend(), u.name, u.password).ok());
            use_pool(*f, accounts[i]);
        }
        f->start(SyncFixture::quick());
        // Once "idle" has been reported the watcher is up, so a test can tell whether the pass
        // stopped it.
        f->wait_count("syncState", 1, "idle");
        return f;
    }
    static void use_pool(SyncFixture& f, const pl::AccountRecord& account) {
        // State and account go in as parameters rather than captures: a coroutine keeps its
        // parameters in its own frame, while captures live in the lambda object.
        f.run([](pl::AppState& st, pl::AccountRecord a) -> asio::awaitable<void> {
            // The operation does nothing on the server; running it is enough to open a session
            // that stays in the pool.
            auto r = co_await pl::with_mail_session(
                st, a, [](kavrin_core::imap::ImapSession&) -> asio::awaitable<kavrin_core::Result<int>> { co_return 1; });
            EXPECT_TRUE(r.ok());
        }(*f.state, account));
    }
    // Blocks until one whole pass is over, without the loop and its pauses, so its effects can be
    // checked as soon as this returns.
    static void pass(SyncFixture& f) {
        pl::HeartbeatTimings t;
        t.scheduler_stop_limit = 1s;
        f.run([](SyncFixture& fx, pl::HeartbeatTimings tt) -> asio::awaitable<void> {
            co_await pl::heartbeat_pass(fx.shell, *fx.state, tt);
        }(f, t), 60s);
    }
    // Passwords are filed under the lower-cased address, so the lookup has to use that form.
    static std::optional<std::string> keyring_get(const std::string& user) {
        return hv::Keyring::shared().lookup({{"service", "Velomir"}, {"username", lower(user)}});
    }
    // Goes through secret-tool rather than the program's own delete. The outcome is not checked,
    // since a removed account has no entry left.
    static void keyring_clear(const std::string& user) {
        hv::run({"secret-tool", "clear", "service", "Velomir", "username", lower(user)});
    }
    // The stub keeps the requests of earlier rounds, so a test with a loop must compare with a
    // count taken before the pass.
    std::vector<hv::StubRequest> requests_to(const std::string& path) {
        std::vector<hv::StubRequest> out;
        for (auto& r : stub.requests())
            if (r.path == path) out.push_back(std::move(r));
        return out;
    }
    // Reads the file again rather than the state in memory, which shows that a removal was saved.
    static std::vector<std::string> stored_ids(SyncFixture& f) {
        std::vector<std::string> ids;
        const auto stored = pl::load_store(f.dir.path());
        for (const auto& a : stored->accounts) ids.push_back(a.id);
        return ids;
    }
    // The account must be gone from each place that knew it: the store in memory, the file, the
    // keyring, the watchers and the pooled sessions.
    void expect_removed(SyncFixture& f, const std::string& email, const std::string& id) {
        EXPECT_FALSE(pl::account_by_id(f.state->store(), id));
        const auto ids = stored_ids(f);
        EXPECT_EQ(std::find(ids.begin(), ids.end(), id), ids.end());  // accounts.json written again
        EXPECT_EQ(keyring_get(email), std::nullopt);
        EXPECT_EQ(f.state->sync_tasks.count(id), 0u);
        EXPECT_EQ(f.state->sessions.count(id), 0u);
    }

    hv::AccountServiceStub stub;
    std::shared_ptr<pl::AccountService> service_;
    std::vector<hv::MailUser> used_;
};

TEST_F(Heartbeat, BlockedResolveRemovesEverythingWithoutAnEvent) {
    stub.on("POST", "/api/v1/resolve", {StubReply::json(200, rejected("blocked"))});
    stub.on("POST", "/api/v1/events", {StubReply::empty(204)});
    auto f = make(stub.url());
    // Taken before the pass, which removes the task from the state; the handle still tells how it
    // ended.
    auto watcher = f->task();
    const std::string email = f->account.email;
    kavrin_core::log::Capture cap;
    pass(*f);
    expect_removed(*f, email, "acct-1");
    EXPECT_TRUE(watcher.is_finished());
    EXPECT_TRUE(watcher.was_aborted());
    // The event route would have accepted a request, so an empty list means that none was sent.
    EXPECT_TRUE(requests_to("/api/v1/events").empty());
    auto texts = f->texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), R"({"accountId":"acct-1","reason":"blocked","type":"accountRemoved"})");
    // Gives the server a moment to notice the closed connections before they are counted.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(connections_of(dovecot(), email), 0) << dovecot().who();
}

TEST_F(Heartbeat, OnlyTheExactReasonBlocks) {
    // One differs in case, one has a trailing space and one is another word: the reason is neither
    // folded nor trimmed before it is compared.
    for (const char* reason : {"Blocked", "blocked ", "notAllowed"}) {
        stub.on("POST", "/api/v1/resolve", {StubReply::json(200, rejected(reason))});
        stub.on("POST", "/api/v1/events", {StubReply::empty(204)});
        auto f = make(stub.url());
        const auto before = requests_to("/api/v1/events").size();
        pass(*f);
        EXPECT_TRUE(pl::account_by_id(f->state->store(), "acct-1")) << reason;
        EXPECT_TRUE(keyring_get(f->account.email)) << reason;
        auto events = requests_to("/api/v1/events");
        // An answer that does not block is followed by exactly one heartbeat event.
        ASSERT_EQ(events.size(), before + 1) << reason;
        EXPECT_EQ(json::parse(events.back().body)["type"], "heartbeat");
        EXPECT_EQ(SyncFixture::count(f->events(), "accountRemoved"), 0u);
    }
}

TEST_F(Heartbeat, ARefusedHeartbeatRemovesTheAccount) {
    stub.on("POST", "/api/v1/resolve", {StubReply::json(200, rejected("other"))});
    stub.on("POST", "/api/v1/events", {StubReply::empty(403)});
    auto f = make(stub.url());
    const std::string email = f->account.email;
    pass(*f);
    expect_removed(*f, email, "acct-1");
    // The reason sent to the interface is "blocked" here too, although resolve said "other" and
    // the refusal was the 403 to the event.
    EXPECT_EQ(f->texts().back(), R"({"accountId":"acct-1","reason":"blocked","type":"accountRemoved"})");
}

TEST_F(Heartbeat, OtherAnswersAndFailuresChangeNothingAndLogNothing) {
    // In the proxy case both scripted replies would remove the account if the service itself gave
    // them. The 403 comes from the proxy's CONNECT, so it must count as a failed connection and
    // not as a refusal.
    struct Case {
        const char* name;
        StubReply resolve, event;
        bool through_proxy;
    } cases[] = {
        {"500", StubReply::json(500, "{}"), StubReply::empty(500), false},
        {"never answers", StubReply::stalled(), StubReply::stalled(), false},
        {"proxy refuses CONNECT with 403", StubReply::json(200, rejected("blocked")), StubReply::empty(403), true},
    };
    for (const auto& k : cases) {
        stub.on("POST", "/api/v1/resolve", {k.resolve});
        stub.on("POST", "/api/v1/events", {k.event});
        pl::HttpLimits limits;
        // Keeps the stalled case short, as its requests end only by this limit.
        limits.total = 500ms;
        // A name the proxy will not tunnel to: it answers the CONNECT itself, with 403.
        if (k.through_proxy) ::setenv("HTTPS_PROXY", stub.proxy_url().c_str(), 1);
        // HTTPS is needed for a CONNECT, and names under .invalid never resolve, so only the proxy
        // can answer.
        auto f = make(k.through_proxy ? "https://account-service.invalid" : stub.url(), 0, limits);
        kavrin_core::log::Capture cap;
        pass(*f);
        clear_proxies();
        EXPECT_TRUE(pl::account_by_id(f->state->store(), "acct-1")) << k.name;
        EXPECT_TRUE(keyring_get(f->account.email)) << k.name;
        EXPECT_FALSE(f->task().is_finished()) << k.name;
        EXPECT_EQ(SyncFixture::count(f->events(), "accountRemoved"), 0u) << k.name;
        // Lines from other modules are allowed; only those naming pelora_lib count.
        for (const auto& line : cap.lines()) EXPECT_EQ(line.find("pelora_lib"), std::string::npos) << k.name << ": " << line;
        if (k.through_proxy) {
            // Shows that the proxy was really asked. Without this the case would also pass if the
            // name had merely failed to resolve.
            EXPECT_FALSE(stub.proxy_targets().empty());
        }
    }
}

TEST_F(Heartbeat, PlainHttpToTheLocalServiceNeverGoesThroughAProxy) {
    stub.on("POST", "/api/v1/resolve", {StubReply::json(200, rejected("other"))});
    stub.on("POST", "/api/v1/events", {StubReply::empty(204)});
    auto f = make(stub.url());
    // The stub's proxy would refuse a plain request with its own 403.
    ::setenv("http_proxy", stub.proxy_url().c_str(), 1);
    ::setenv("ALL_PROXY", stub.proxy_url().c_str(), 1);
    pass(*f);
    clear_proxies();
    // Had the event gone through the proxy, its 403 could have passed for the service's refusal
    // and removed the account.
    EXPECT_TRUE(pl::account_by_id(f->state->store(), "acct-1"));
    EXPECT_TRUE(stub.proxy_targets().empty());
    EXPECT_EQ(requests_to("/api/v1/events").size(), 1u);
}

TEST_F(Heartbeat, TwoBlockedAccountsGoInStoredOrder) {
    stub.on("POST", "/api/v1/resolve", {StubReply::json(200, rejected("blocked"))});
    auto f = make(stub.url(), 1);
    // Read before the pass, because the record is gone afterwards.
    const std::string second = pl::account_by_id(f->state->store(), "acct-2")->email;
    pass(*f);
    expect_removed(*f, f->account.email, "acct-1");
    expect_removed(*f, second, "acct-2");
    std::vector<std::string> removed;
    for (const auto& e : f->events())
        if (e["type"] == "accountRemoved") removed.push_back(e["accountId"]);
    // The events follow the order of the stored accounts.
    EXPECT_EQ(removed, (std::vector<std::string>{"acct-1", "acct-2"}));
    auto resolves = requests_to("/api/v1/resolve");
    ASSERT_EQ(resolves.size(), 2u);
    EXPECT_NE(resolves[0].body.find(lower(f->account.email)), std::string::npos);
}

TEST_F(Heartbeat, TheLoopPassesAtOnceThenAfterEachPause) {
    stub.on("POST", "/api/v1/resolve", {StubReply::json(200, rejected("other"))});
    stub.on("POST", "/api/v1/events", {StubReply::empty(204)});
    auto f = make(stub.url());
    pl::HeartbeatTimings t;
    t.pause = 100ms;
    const auto started = std::chrono::steady_clock::now();
    // The loop does not end by itself, so it runs as a task of its own that is aborted and joined
    // below while the fixture still exists.
    auto task = kavrin_core::async::TaskHandle::spawn(f->rt.io().get_executor(), pl::heartbeat_loop(f->shell, f->state, t));
    ASSERT_TRUE(stub.wait_requests(2, 5s));  // the first pass: resolve and event
    const auto first = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(stub.wait_requests(6, 5s));  // two more passes
    // Each pass sends two requests, so request 2 ends the first pass and request 6 the third. Two
    // pauses of 100 ms lie between them, hence 200 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - started, first + 200ms);
    task.abort();
    bool ended = false;
    f->run([](kavrin_core::async::TaskHandle h, bool& out) -> asio::awaitable<void> { out = co_await h.join(1s); }(task, ended));
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace sync_test
