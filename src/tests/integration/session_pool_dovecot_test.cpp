// The session pool against Dovecot, with passwords in a real keyring.

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include "harness.hpp"
#include "imap/conn/execution.hpp"
#include "state/mail_session.hpp"
#include "state/app_state.hpp"
#include "support/async_run.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pelora_lib;
using namespace std::chrono_literals;
namespace hv = velomir_harness;
namespace im = kavrin_core::imap;
using kavrin_core::Result;
using kavrin_core::async::Notify;
using kavrin_core::async::TaskHandle;
using pelora_test::run_to_end;
using pelora_test::sleep_for;

// The 1 only fills the Result; callers look at ok(). A failed command comes back as the error, so
// the pool sees it too.
asio::awaitable<Result<int>> noop(im::ImapSession& s) {
    auto done = co_await im::run_command(s.connection, im::command_from_str("NOOP"));
    if (!done.ok()) co_return std::move(done).error();
    co_return 1;
}

// Gives each test an AppState whose session backend is wrapped to count logins. opened is the
// total of successful logins, live the sessions not yet handed to logout, and max_live the highest
// value live has reached. The coroutines run on io, which has no thread of its own and advances
// only inside run_to_end.
class PoolOnDovecot : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Dovecot reads its user list at most once a second: make them all, then wait once.
        for (int i = 0; i < 6; ++i) users().push_back(dovecot().create_user("pool"));
        std::this_thread::sleep_for(1100ms);
    }
    static hv::Dovecot& dovecot() { return hv::Dovecot::shared(); }
    static std::vector<hv::MailUser>& users() {
        static std::vector<hv::MailUser> u;
        return u;
    }

    PoolOnDovecot() {
        hv::Keyring::shared();
        // Every fixture takes the next user, so kick() and who() concern this test's connections
        // alone. at() throws once more fixtures are built than SetUpTestSuite made users for.
        user = users().at(next_user()++);
        account.id = "acct-" + user.name;
        account.email = user.name;
        account.imap = {"127.0.0.1", dovecot().imap_port(), Security::Plain};
        account.smtp = account.imap;
        im::ConnectOptions quick;
        quick.connect_timeout = 2s;
        quick.greeting_timeout = 5s;
        // Both callbacks hold a copy of real, because this local is gone when the constructor
        // returns while the state goes on using them. They also capture this, so the state must
        // not outlive the fixture.
        auto real = mailbox_session_backend(quick);
        // Counts the connections that are open at once.
        SessionBackend counting{
            [this, real](im::ConnectionSettings s, std::string pw) { return counted_open(real, std::move(s), std::move(pw)); },
            [this, real](im::ImapSession s) {
                // Counted down before the logout runs, so a logout that fails still lowers live. A
                // session destroyed without passing through here stays counted.
                --live;
                return real.logout(std::move(s));
            },
        };
        state = std::make_unique<AppState>(load_store(dir.path()), "", AppServices{pool.get_executor(), nullptr, counting, nullptr});
        EXPECT_TRUE(run_to_end(io, save_password(*state, account.email, user.password)).ok());
    }
    ~PoolOnDovecot() override {
        // Closing goes through the counting callback and needs io, so it happens here, while all
        // members are alive. join() then waits for the pool's threads before the members go.
        run_to_end(io, close_account_session(*state, account.id));
        run_to_end(io, delete_password(*state, account.email));
        pool.join();
    }

    asio::awaitable<Result<im::ImapSession>> counted_open(SessionBackend real, im::ConnectionSettings s, std::string pw) {
        auto r = co_await real.open(std::move(s), std::move(pw));
        // A refused login changes no counter. ++live sits inside max(), so the peak includes the
        // session just opened.
        if (r.ok()) {
            ++opened;
            max_live = std::max(max_live, ++live);
        }
        co_return r;
    }

    // A task that holds its slot until the gate opens, then runs NOOP.
    TaskHandle hold(Notify& gate, std::vector<std::string>& order, std::string name) {
        // The lambda captures nothing and takes everything as parameters: a coroutine's frame
        // keeps its parameters, but not the captures of a temporary lambda. The gate and order are
        // references, so the caller has to join or abort the task before they go out of scope.
        return TaskHandle::spawn(io.get_executor(),
                                 [](AppState& st, AccountRecord a, Notify& g, std::vector<std::string>& o,
                                    std::string n) -> asio::awaitable<void> {
                                     auto r = co_await with_account_session(st, a, [&](im::ImapSession& s) -> asio::awaitable<Result<int>> {
                                         // Recorded once the session is granted, so order shows
                                         // who got a slot and when, not who was spawned first.
                                         o.push_back(n);
                                         co_await g.notified();
                                         co_return co_await noop(s);
                                     });
                                     EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
                                 }(*state, account, gate, order, std::move(name)));
    }

    static int& next_user() {
        static int n = 0;
        return n;
    }

    pelora_test::TempDir dir;
    asio::io_context io;
    asio::thread_pool pool{2};
    hv::MailUser user;
    AccountRecord account;
    std::unique_ptr<AppState> state;
    int opened = 0, live = 0, max_live = 0;
};

TEST_F(PoolOnDovecot, TwoConnectionsAtMostAndTheThirdWaitsInOrder) {
    auto body = [&]() -> asio::awaitable<void> {
        Notify ga, gb, gc, gd;
        std::vector<std::string> order;
        auto a = hold(ga, order, "a");
        co_await sleep_for(300ms);  // logged in before the next one starts, so the order is fixed
        auto b = hold(gb, order, "b");
        co_await sleep_for(300ms);
        auto c = hold(gc, order, "c");
        co_await sleep_for(50ms);
        auto d = hold(gd, order, "d");
        co_await sleep_for(100ms);
        EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
        gb.notify_one();  // slot 1 frees first; c and d still wait for slot 0
        co_await b.join(5s);
        co_await sleep_for(100ms);
        EXPECT_EQ(order.size(), 2u);
        ga.notify_one();
        // c and d have no session yet and are not waiting on their gates, so the test relies on
        // Notify keeping a signal until notified() is called.
        gc.notify_one();
        gd.notify_one();
        co_await a.join(5s);
        co_await c.join(5s);
        co_await d.join(5s);
        EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d"}));
        // Four holders needed two logins: c and d ran on sessions that were already open.
        EXPECT_EQ(opened, 2);
        EXPECT_EQ(max_live, 2);
    };
    // body is a named local because the running coroutine reads its captures through the lambda
    // object, which has to live until run_to_end returns.
    run_to_end(io, body());
}

TEST_F(PoolOnDovecot, ASessionTheServerDroppedIsReplacedOnce) {
    EXPECT_TRUE(run_to_end(io, with_account_session(*state, account, noop)).ok());
    dovecot().kick(user);  // the server ends the pooled connection
    // Gives the server's close time to arrive, so that the next call meets a dead pooled session.
    std::this_thread::sleep_for(200ms);
    auto again = run_to_end(io, with_account_session(*state, account, noop));
    EXPECT_TRUE(again.ok()) << (again.ok() ? "" : again.error().message);
    // One login for the first call and one for the replacement; a further retry would make it 3.
    EXPECT_EQ(opened, 2);
}

TEST_F(PoolOnDovecot, AnAbortedHolderFreesItsSlot) {
    auto body = [&]() -> asio::awaitable<void> {
        Notify never, gb, gc;
        std::vector<std::string> order;
        auto a = hold(never, order, "a");
        co_await sleep_for(300ms);
        auto b = hold(gb, order, "b");
        co_await sleep_for(300ms);
        auto c = hold(gc, order, "c");
        co_await sleep_for(50ms);
        // a waits on a gate that nobody opens, so the abort is its only way out. b still holds its
        // own slot at this point, so c can only get in through the one a gives up.
        a.abort();
        co_await a.join(5s);
        co_await sleep_for(100ms);
        EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
        gb.notify_one();
        gc.notify_one();
        EXPECT_TRUE(co_await c.join(5s));
        co_await b.join(5s);
        EXPECT_EQ(opened, 2);  // c used the session a left behind
    };
    run_to_end(io, body());
}

TEST_F(PoolOnDovecot, ARefusedLoginLeavesTheSlotEmptyAndCloseLogsOut) {
    ASSERT_TRUE(run_to_end(io, save_password(*state, account.email, "wrong")).ok());
    auto refused = run_to_end(io, with_account_session(*state, account, noop));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, "auth");
    // The password that was tried must not show up in the error text.
    EXPECT_EQ(refused.error().message.find("wrong"), std::string::npos);
    ASSERT_TRUE(run_to_end(io, save_password(*state, account.email, user.password)).ok());
    EXPECT_TRUE(run_to_end(io, with_account_session(*state, account, noop)).ok());  // connects anew
    // The refused attempt was not counted, so the later good login alone makes live 1.
    EXPECT_EQ(live, 1);

    run_to_end(io, close_account_session(*state, account.id));
    EXPECT_EQ(live, 0);
    std::this_thread::sleep_for(300ms);
    // The space after the name keeps a longer user name that starts with this one from matching.
    EXPECT_EQ(dovecot().who().find(user.name + " "), std::string::npos) << dovecot().who();
}

}  // namespace
