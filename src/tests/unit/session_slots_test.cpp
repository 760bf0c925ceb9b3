// The session pool's own rules over a fake opener: two slots, FIFO on slot 0, one transparent
// reconnect after a Network failure, release on every way out.

// A standard header before any asio header: asio picks its frame allocator from the library's
// configuration macros, and a unit that sees asio first would pick another one than the rest.
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include "state/app_state.hpp"
#include "support/async_run.hpp"
#include "support/fake_imap.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pelora_lib;
using namespace std::chrono_literals;
using kavrin_core::CoreError;
using kavrin_core::Result;
using kavrin_core::async::Notify;
using kavrin_core::async::TaskHandle;
using kavrin_core::imap::FolderRole;
namespace im = kavrin_core::imap;
using pelora_test::fake_id;
using pelora_test::run_to_end;
using pelora_test::sleep_for;

kavrin_core::imap::Folder inbox(std::uint32_t total, std::uint32_t unread, bool keywords) {
    return {"INBOX", "INBOX", "/", std::nullopt, FolderRole::Inbox, true, total, unread, keywords, std::nullopt};
}

// The fake numbers its sessions from 1 in the order they are opened, so the number an operation
// sees tells which slot served it and whether a new login took place.
class SessionSlots : public ::testing::Test {
protected:
    SessionSlots() {
        // The password is stored under the lower-case address while the account below spells it
        // with capitals. Each test that logs in therefore also relies on the lookup ignoring case.
        secrets->entries[{"Velomir", "ann@example.org"}] = "pw";
        auto store = load_store(dir.path());
        account.id = "acct-1";
        account.email = "Ann@Example.org";
        state = std::make_unique<AppState>(std::move(store), "",
                                           AppServices{pool.get_executor(), secrets, imap.backend(), nullptr});
    }
    ~SessionSlots() override { pool.join(); }

    // Runs an operation through the pool in a task of its own and records what it saw.
    struct Run {
        // This stays empty until the operation has come to its end, so a waiting or aborted task
        // leaves no result.
        std::optional<CommandResult<int>> result;
        int session = 0;
        bool started = false;
    };
    // Without a gate the operation ends at once; with one it holds its slot until notified. The
    // run and the gate are used by reference and must outlive the task.
    TaskHandle start(Run& run, Notify* gate = nullptr) {
        // The lambda captures nothing and takes all it needs as parameters, because the closure is
        // gone when this statement ends while the parameters live on in the coroutine frame.
        return TaskHandle::spawn(io.get_executor(), [](AppState& st, AccountRecord acct, Run& r, Notify* g) -> asio::awaitable<void> {
            r.result = co_await with_account_session(st, acct, [&](im::ImapSession& s) -> asio::awaitable<Result<int>> {
                r.started = true;
                r.session = fake_id(s);
                if (g) co_await g->notified();
                co_return r.session;
            });
        }(*state, account, run, gate));
    }

    pelora_test::TempDir dir;
    asio::io_context io;
    asio::thread_pool pool{1};
    std::shared_ptr<pelora_test::MemorySecrets> secrets = std::make_shared<pelora_test::MemorySecrets>();
    pelora_test::FakeImap imap;
    AccountRecord account;
    // Declared last and so destroyed first, while the pool whose executor it was given still
    // exists.
    std::unique_ptr<AppState> state;
};

// The first two callers take slots 0 and 1 and open sessions 1 and 2; the third and fourth queue
// for slot 0. Releasing the gates one by one then shows who moves up and on which session.
TEST_F(SessionSlots, NeverMoreThanTwoAndLaterCallersWaitForSlotZeroInOrder) {
    auto body = [&]() -> asio::awaitable<void> {
        Notify gate_a, gate_b, gate_c;
        Run a, b, c, d;
        auto ta = start(a, &gate_a);
        // Each pause lets the task just started reach its gate or its place in line before the
        // next one starts; without it the order of arrival would not be fixed.
        co_await sleep_for(20ms);
        auto tb = start(b, &gate_b);
        co_await sleep_for(20ms);
        auto tc = start(c, &gate_c);
        co_await sleep_for(5ms);
        auto td = start(d);
        co_await sleep_for(20ms);
        EXPECT_EQ(imap.opened, 2);
        EXPECT_EQ(a.session, 1);
        EXPECT_EQ(b.session, 2);
        EXPECT_FALSE(c.started);

        gate_b.notify_one();  // slot 1 frees first; the waiters still wait for slot 0
        co_await sleep_for(20ms);
        EXPECT_TRUE(b.result && b.result->ok());
        EXPECT_FALSE(c.started);
        EXPECT_FALSE(d.started);

        gate_a.notify_one();
        co_await sleep_for(20ms);
        EXPECT_TRUE(c.started);
        EXPECT_EQ(c.session, 1);  // slot 0's session, reused without a new login
        EXPECT_FALSE(d.started);  // d came after c

        gate_c.notify_one();
        // The joins are bounded, so an operation that never gets its slot fails the checks below
        // instead of hanging the test.
        co_await ta.join(1s);
        co_await tc.join(1s);
        co_await td.join(1s);
        EXPECT_TRUE(d.started);
        EXPECT_EQ(d.session, 1);
        EXPECT_EQ(imap.opened, 2);
        // Four operations ran but only two logins took place, so the password was handed over just
        // twice.
        EXPECT_EQ(imap.passwords_seen, (std::vector<std::string>{"pw", "pw"}));
    };
    run_to_end(io, body());
}

// Session numbers trace the reconnects: the first failure on session 1 opens session 2, and the
// operation that fails twice goes from 2 to 3. The later calls all stay on 3.
TEST_F(SessionSlots, OneNetworkFailureReconnectsOnceTransparently) {
    int runs = 0;
    auto flaky = [&](im::ImapSession& s) -> asio::awaitable<Result<int>> {
        // The counter is shared by both uses of this operation, so only its very first call fails;
        // the use at the end of the test is the third call and succeeds at once.
        ++runs;
        if (runs == 1) co_return CoreError::network("connection reset");
        co_return fake_id(s);
    };
    auto r = run_to_end(io, with_account_session(*state, account, flaky));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, 2);  // the second run's value, on a new session
    EXPECT_EQ(runs, 2);

    auto always = [&](im::ImapSession&) -> asio::awaitable<Result<int>> { co_return CoreError::network("down"); };
    auto twice = run_to_end(io, with_account_session(*state, account, always));
    ASSERT_FALSE(twice.ok());
    // The caller gets the error of the second attempt, and no third one is made.
    EXPECT_EQ(twice.error(), (CommandError{"network", "down"}));
    EXPECT_EQ(imap.opened, 3);  // one reconnect only

    // A second Network failure and other failures keep the session for the next holder.
    auto refused = [&](im::ImapSession&) -> asio::awaitable<Result<int>> { co_return CoreError::protocol("NO [CANNOT]"); };
    auto p = run_to_end(io, with_account_session(*state, account, refused));
    EXPECT_EQ(p.error(), (CommandError{"protocol", "NO [CANNOT]"}));
    auto next = run_to_end(io, with_account_session(*state, account, flaky));
    EXPECT_EQ(*next, 3);
    EXPECT_EQ(imap.opened, 3);
}

// A failed login still counts in passwords_seen but gets no session number, which is why the next
// success is session 1.
TEST_F(SessionSlots, FailedConnectOrMissingPasswordLeavesTheSlotEmpty) {
    auto op = [](im::ImapSession& s) -> asio::awaitable<Result<int>> { co_return fake_id(s); };
    imap.open_failures.push_back(CoreError::auth("[AUTHENTICATIONFAILED] Authentication failed."));
    auto refused = run_to_end(io, with_account_session(*state, account, op));
    EXPECT_EQ(refused.error(), (CommandError{"auth", "[AUTHENTICATIONFAILED] Authentication failed."}));
    // The transparent reconnect is for Network failures of a running operation; a refused login
    // goes straight back to the caller.
    EXPECT_EQ(imap.passwords_seen.size(), 1u);  // not tried again
    auto ok = run_to_end(io, with_account_session(*state, account, op));
    EXPECT_EQ(*ok, 1);  // the next operation connects anew

    // A different id gives this account slots of its own, and no secret is stored under its
    // address.
    AccountRecord other = account;
    other.id = "acct-2";
    other.email = "nobody@example.org";
    auto none = run_to_end(io, with_account_session(*state, other, op));
    EXPECT_EQ(none.error(), (CommandError{"auth", "No saved password for this account"}));
    // The count is still the two from above, so the missing password was noticed before the opener
    // was called.
    EXPECT_EQ(imap.passwords_seen.size(), 2u);
}

// With both slots held and two callers in line, stopping the first waiter and then the holder must
// let the second waiter through. A place or slot that was not given back would leave it waiting
// until the join times out.
TEST_F(SessionSlots, AnAbortedTaskFreesItsSlotAndItsPlaceInLine) {
    auto body = [&]() -> asio::awaitable<void> {
        Notify never_a, never_b, never_c;
        Run a, b, c, d;
        auto ta = start(a, &never_a);
        auto tb = start(b, &never_b);
        co_await sleep_for(20ms);
        auto tc = start(c, &never_c);  // waits for slot 0
        co_await sleep_for(5ms);
        auto td = start(d);            // behind c
        co_await sleep_for(20ms);
        tc.abort();                    // a waiter leaves the line
        co_await sleep_for(10ms);
        ta.abort();                    // the holder of slot 0 is stopped mid-operation
        EXPECT_TRUE(co_await td.join(1s));
        EXPECT_TRUE(tc.was_aborted());
        EXPECT_TRUE(ta.was_aborted());
        EXPECT_FALSE(c.started);
        // Session 1 was kept when its holder was stopped, so no new login was needed.
        EXPECT_EQ(d.session, 1);
        // This task still waits on a gate that is local to this coroutine, so it must end before
        // the gate is destroyed.
        tb.abort();
        co_await tb.join(1s);
    };
    run_to_end(io, body());
}

TEST_F(SessionSlots, CloseWaitsForTheHolderThenLogsOutAndForgetsCaches) {
    auto body = [&]() -> asio::awaitable<void> {
        co_await close_account_session(*state, "no-such-account");  // nothing to do
        EXPECT_TRUE(imap.logged_out.empty());

        // Both caches are filled by hand, so that the checks at the end can tell a cleared entry
        // from one that was never there.
        cache_folder_list(*state, account.id, {inbox(0, 0, false)});
        state->smtp_limits.insert(account.id, 1024);
        Notify gate;
        Run a;
        auto ta = start(a, &gate);
        co_await sleep_for(20ms);
        bool closed = false;
        // Closing runs in a task of its own because it has to wait for the held slot, and this
        // coroutine must go on to look at the state meanwhile and then open the gate.
        auto tclose = TaskHandle::spawn(io.get_executor(), [](AppState& st, std::string id, bool& done) -> asio::awaitable<void> {
            co_await close_account_session(st, id);
            done = true;
        }(*state, account.id, closed));
        co_await sleep_for(20ms);
        // The account's entry is already out of the session map, yet nothing is logged out under
        // the running operation.
        EXPECT_FALSE(closed);
        EXPECT_TRUE(imap.logged_out.empty());
        EXPECT_EQ(state->sessions.count(account.id), 0u);  // new callers get a fresh pool

        gate.notify_one();
        co_await tclose.join(1s);
        EXPECT_TRUE(closed);
        // Only slot 0 ever had a session; the empty slot adds no logout.
        EXPECT_EQ(imap.logged_out, (std::vector<int>{1}));
        EXPECT_FALSE(cached_folders(*state, account.id));
        EXPECT_EQ(state->smtp_limits.lookup(account.id), std::nullopt);
    };
    run_to_end(io, body());
}

// Counting the calls of the lister tells an answer from the cache from a new listing: two requests
// give one call, and forgetting the list gives a second.
TEST_F(SessionSlots, FolderCacheAnswersWithoutTrafficUntilForgotten) {
    int listings = 0;
    FolderLister lister = [&](im::ImapSession&) -> asio::awaitable<Result<FolderList>> {
        ++listings;
        co_return FolderList{inbox(3, 1, true)};
    };
    auto first = run_to_end(io, cached_folder_list(*state, account, lister));
    auto second = run_to_end(io, cached_folder_list(*state, account, lister));
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(listings, 1);
    forget_folder_list(*state, account.id);
    (void)run_to_end(io, cached_folder_list(*state, account, lister));
    EXPECT_EQ(listings, 2);

    FolderLister failing = [](im::ImapSession&) -> asio::awaitable<Result<FolderList>> { co_return CoreError::protocol("LIST failed"); };
    // Without this the list cached above would be the answer and the failing lister would not run.
    forget_folder_list(*state, account.id);
    auto failed = run_to_end(io, cached_folder_list(*state, account, failing));
    EXPECT_FALSE(failed.ok());
    EXPECT_FALSE(cached_folders(*state, account.id));  // nothing cached on failure
}

}  // namespace
