// The IDLE watcher against Dovecot with a second client that appends, stores and expunges, and against
// the fake server where Dovecot cannot be made to stall; on the program's multi-threaded run time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <limits>
#include <mutex>

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "sync/new_mail.hpp"
#include "sync_fixture.hpp"

namespace sync_test {
namespace {

hv::Dovecot& dovecot() { return hv::Dovecot::shared(); }
hv::Dovecot& dovecot_without_idle() {
    hv::DovecotOptions o;
    // Announces no IDLE, so the watcher has to poll.
    o.extra_config = hv::dovecot_config::capabilities("IMAP4rev1");
    return hv::Dovecot::shared(o);
}

// Dovecot reads its user list at most once a second: users come in batches.
hv::MailUser fresh_user(hv::Dovecot& d) {
    // The lock is held through the pause as well, so a second caller cannot take a user the server
    // has not read yet. One wait of 1.1 s serves 12 calls for a server; the 13th fills its pool
    // again.
    static std::mutex m;
    static std::map<hv::Dovecot*, std::vector<hv::MailUser>> pools;
    std::lock_guard lock(m);
    auto& pool = pools[&d];
    if (pool.empty()) {
        for (int i = 0; i < 12; ++i) pool.push_back(d.create_user("sync"));
        std::this_thread::sleep_for(1100ms);
    }
    // Each user is handed out once, so a test starts with an empty inbox whose first message gets
    // UID 1.
    auto u = pool.back();
    pool.pop_back();
    return u;
}

// A port on which nobody listens.
std::uint16_t closed_port() {
    // sin_port stays 0, so the kernel picks a free port at bind; getsockname then writes it back
    // into `a`. Without listen(), a connection to that port is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// The second client: a plain IMAP session of the same user.
class Other {
public:
    Other(hv::Dovecot& d, const hv::MailUser& u) : c_(d.host(), d.imap_port()) {
        c_.read_until("\r\n");
        ok(c_.command("o1", "LOGIN \"" + u.name + "\" \"" + u.password + "\""));
        ok(c_.command("o2", "SELECT INBOX"));
    }
    void command(const std::string& text) { ok(c_.command("o" + std::to_string(++n_), text, 10s)); }

private:
    static void ok(const std::string& answer) {
        // Looks at the last line only, so an earlier untagged "* OK" does not count. Starting at
        // size - 3 skips the closing line break: in "* x\r\no3 OK y\r\n" (14 bytes) the search
        // begins at 11 and finds the break at 3. A single line has no other break, and the whole
        // answer is taken.
        const auto last = answer.rfind("\r\n", answer.size() - 3);
        EXPECT_NE(answer.substr(last == std::string::npos ? 0 : last).find(" OK"), std::string::npos) << answer;
    }
    hv::RawClient c_;
    // The constructor uses up o1 and o2, so command() goes on with o3.
    int n_ = 2;
};

hv::ProxyOptions pass_through(std::uint16_t port) {
    // Large chunks and no delay: the proxy is wanted here for its record of what the client sent,
    // not for splitting the traffic.
    hv::ProxyOptions o;
    o.target_port = port;
    o.chunk = 1 << 16;
    o.delay = 0ms;
    return o;
}

// The watcher has caught up and sits in IDLE (the pooled fetches never send IDLE).
bool idling(const hv::SplitProxy& p, std::size_t times = 1, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // Counts afresh over all connections in each round, including IDLE commands that are
        // already over, so `times` is a total since the start. The match takes in the space after
        // the tag and the line end, so only the complete command counts.
        std::size_t n = 0;
        for (std::size_t c = 0; c < p.connections(); ++c) {
            const std::string sent = p.to_server(c);
            for (std::size_t at = sent.find(" IDLE\r\n"); at != std::string::npos; at = sent.find(" IDLE\r\n", at + 1)) ++n;
        }
        if (n >= times) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::vector<std::string> subjects(const json& new_mail) {
    std::vector<std::string> out;
    for (const auto& m : new_mail["messages"]) out.push_back(m["subject"]);
    return out;
}

std::vector<json> of_type(const Events& ev, const std::string& type) {
    std::vector<json> out;
    for (const auto& e : ev)
        if (e["type"] == type) out.push_back(e);
    return out;
}

TEST(SyncWatcher, OneNewMailPerArrivalAndFolderChangedForFlagsAndExpunges) {
    auto u = fresh_user(dovecot());
    // UID 1, there before the watcher starts: it belongs to the baseline and must not be reported.
    // "one" and "two" then get UIDs 2 and 3.
    dovecot().append(u, "INBOX", message("old"));
    hv::SplitProxy proxy{pass_through(dovecot().imap_port())};
    SyncFixture f{proxy.host(), proxy.port(), u.name, u.password};
    f.start(SyncFixture::quick());
    // A message appended before this point could fall into the baseline and never raise an event.
    ASSERT_TRUE(idling(proxy));

    dovecot().append(u, "INBOX", message("one"));
    // Waits before the next append, since arrivals close together may be reported in a single
    // newMail.
    f.wait_count("newMail", 1);
    dovecot().append(u, "INBOX", message("two"));
    auto ev = f.wait_count("newMail", 2);
    auto mails = of_type(ev, "newMail");
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(subjects(mails[0]), std::vector<std::string>{"one"});
    EXPECT_EQ(subjects(mails[1]), std::vector<std::string>{"two"});
    EXPECT_EQ(mails[1]["messages"][0]["uid"], 3);
    // Members in ascending key order, as the page receives them.
    for (const auto& text : f.texts()) {
        if (text.find("\"newMail\"") == std::string::npos) continue;
        EXPECT_EQ(text.rfind("{\"accountId\":\"acct-1\",\"folder\":\"INBOX\",\"messages\":[", 0), 0u) << text;
        EXPECT_NE(text.find("],\"type\":\"newMail\"}"), std::string::npos) << text;
    }
    EXPECT_EQ(ev.front(), json({{"type", "syncState"}, {"accountId", "acct-1"}, {"state", "idle"}, {"error", nullptr}}));

    Other other(dovecot(), u);
    other.command("UID STORE 2 +FLAGS (\\Flagged)");
    f.wait_count("folderChanged", 1);
    other.command("UID STORE 1 +FLAGS (\\Deleted)");
    other.command("EXPUNGE");
    // Marking and expunging may be reported together or apart, so the test asks only for one event
    // more than before.
    ev = f.wait_for([](const Events& e) { return SyncFixture::count(e, "folderChanged") >= 2; });
    for (const auto& e : of_type(ev, "folderChanged")) EXPECT_EQ(e, json({{"type", "folderChanged"}, {"accountId", "acct-1"}, {"folder", "INBOX"}}));
    // Time for a stray event to show up before the counts are checked. A single syncState means
    // that no loss of the connection was reported.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(SyncFixture::count(f.events(), "newMail"), 2u);
    EXPECT_EQ(SyncFixture::count(f.events(), "syncState"), 1u);
}

TEST(SyncWatcher, WithoutIdleNewMailComesByPolling) {
    hv::Dovecot& d = dovecot_without_idle();
    auto u = fresh_user(d);
    hv::SplitProxy proxy{pass_through(d.imap_port())};
    SyncFixture f{proxy.host(), proxy.port(), u.name, u.password};
    f.start(SyncFixture::quick());
    // idling() cannot help here, as no IDLE is sent. The "idle" state is reported before the
    // baseline is complete, hence the pause after it: a message appended too soon would count as
    // old.
    f.wait_count("syncState", 1, "idle");
    std::this_thread::sleep_for(300ms);  // the baseline of the empty inbox
    d.append(u, "INBOX", message("polled"));
    auto ev = f.wait_count("newMail", 1);
    EXPECT_EQ(subjects(of_type(ev, "newMail").at(0)), std::vector<std::string>{"polled"});
    EXPECT_NE(proxy.to_server(0).find(" NOOP\r\n"), std::string::npos);
    for (std::size_t c = 0; c < proxy.connections(); ++c) EXPECT_EQ(proxy.to_server(c).find("IDLE"), std::string::npos);
}

TEST(SyncWatcher, KickedWatcherGoesOfflineAndCatchesUpWithOneNewMail) {
    auto u = fresh_user(dovecot());
    hv::SplitProxy proxy{pass_through(dovecot().imap_port())};
    SyncFixture f{proxy.host(), proxy.port(), u.name, u.password};
    // The long first pause leaves 1.5 s to append both messages while the watcher is away, so that
    // one catch-up finds them together.
    f.start(SyncFixture::quick(1500ms));
    ASSERT_TRUE(idling(proxy));
    dovecot().kick(u);
    auto ev = f.wait_count("syncState", 1, "offline");
    dovecot().append(u, "INBOX", message("first"));
    dovecot().append(u, "INBOX", message("second"));
    ev = f.wait_count("newMail", 1);
    ASSERT_GE(ev.size(), 4u);
    EXPECT_EQ(ev[0]["state"], "idle");
    EXPECT_EQ(ev[1]["state"], "offline");
    EXPECT_EQ(ev[1]["error"].get<std::string>().rfind("network error: ", 0), 0u) << ev[1];
    EXPECT_EQ(ev[2]["state"], "idle");
    EXPECT_EQ(ev[3]["type"], "newMail");
    // Newest first: the message with the higher UID leads.
    EXPECT_EQ(subjects(ev[3]), (std::vector<std::string>{"second", "first"}));
    EXPECT_EQ(SyncFixture::count(ev, "newMail"), 1u);
}

TEST(SyncWatcher, UnreachableServerIsRetriedAfterDoublingPauses) {
    SyncFixture f{"127.0.0.1", closed_port(), "nobody@example.org", "pw"};
    const auto started = std::chrono::steady_clock::now();
    f.start(SyncFixture::quick(40ms, 160ms));
    f.wait_count("syncState", 7, "offline", 10s);
    const auto at = f.shell.times();  // every event here is an "offline"
    ASSERT_GE(at.size(), 7u);
    EXPECT_LT(at[0] - started, 2s);  // the first attempt at once
    // The pause doubles from 40 ms and stops at 160 ms; seven events make six gaps, at least 760
    // ms together. The gaps are checked from below because a loaded machine can only lengthen
    // them. Without the ceiling the sixth would be 40 * 32 = 1280 ms, above the 1000 ms allowed
    // below.
    const std::chrono::milliseconds pauses[] = {40ms, 80ms, 160ms, 160ms, 160ms, 160ms};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_GE(at[i + 1] - at[i], pauses[i]) << i;
    // The ceiling holds: no pause grew to 320 ms and beyond (with room for a loaded machine).
    EXPECT_LT(at[6] - at[5], 1000ms);
    auto ev = f.events();
    EXPECT_EQ(ev[0]["error"].get<std::string>().rfind("network error: ", 0), 0u) << ev[0];
}

TEST(SyncWatcher, RefusedLoginEndsTheWatcherWithTheServersText) {
    auto u = fresh_user(dovecot());
    SyncFixture f{dovecot().host(), dovecot().imap_port(), u.name, "not the password"};
    f.start(SyncFixture::quick(20ms));
    auto ev = f.wait_count("syncState", 1, "error");
    // Room for a retry after the 20 ms pause, which could then add a second event.
    std::this_thread::sleep_for(400ms);
    ev = f.events();
    ASSERT_EQ(ev.size(), 1u) << json(ev).dump();
    EXPECT_EQ(ev[0]["error"], "Authentication failed.");
    // Finished but not aborted: the watcher ended by itself, unlike after stop_sync_task.
    EXPECT_TRUE(f.task().is_finished());
    EXPECT_FALSE(f.task().was_aborted());
    EXPECT_EQ(connections_of(dovecot(), u.name), 0) << dovecot().who();
}

TEST(SyncWatcher, NoSavedPasswordEndsWithAuthAndNoConnection) {
    auto u = fresh_user(dovecot());
    SyncFixture f{dovecot().host(), dovecot().imap_port(), u.name, std::nullopt};
    f.start(SyncFixture::quick(20ms));
    f.wait_count("syncState", 1, "error");
    std::this_thread::sleep_for(300ms);
    // Comparing the full list of texts also shows that no second attempt was reported, and it
    // fixes the order of the keys.
    EXPECT_EQ(f.texts(), std::vector<std::string>{R"({"accountId":"acct-1","error":"auth","state":"error","type":"syncState"})"});
    EXPECT_TRUE(f.task().is_finished());
    EXPECT_EQ(connections_of(dovecot(), u.name), 0) << dovecot().who();
}

// A Secret Service that is not running for the first lookups, then answers.
class LateKeyring final : public pl::SecretBackend {
public:
    explicit LateKeyring(int failures) : failures_(failures) {}
    pelora_test::MemorySecrets inner;
    pl::LookupResult lookup(std::string_view s, std::string_view u) override {
        // The old value is compared: starting from 2, the first two calls see 2 and 1 and fail,
        // the third sees 0 and reaches `inner`. A failure differs from a missing entry: the
        // watcher tries again after a failure but ends with "auth" when no password is saved.
        if (failures_-- > 0) return {std::nullopt, pl::CredentialFailure{false, "Cannot autolaunch D-Bus without X11 $DISPLAY"}};
        return inner.lookup(s, u);
    }
    std::optional<pl::CredentialFailure> store(std::string_view s, std::string_view u, std::string_view p) override {
        return inner.store(s, u, p);
    }
    std::optional<pl::CredentialFailure> clear(std::string_view s, std::string_view u) override { return inner.clear(s, u); }

private:
    std::atomic<int> failures_;
};

TEST(SyncWatcher, AKeyringThatAppearsLaterGivesOfflineThenIdle) {
    auto u = fresh_user(dovecot());
    auto keyring = std::make_shared<LateKeyring>(2);
    // Filled by hand because the fixture puts a password only into its own memory backend, which
    // this one replaces.
    keyring->inner.entries[{"Velomir", lower(u.name)}] = u.password;
    SyncFixture f{dovecot().host(), dovecot().imap_port(), u.name, std::nullopt, keyring};
    f.start(SyncFixture::quick(30ms));
    auto ev = f.wait_count("syncState", 1, "idle");
    // Two failed lookups give two offline events, then comes idle: each new attempt looks the
    // password up again.
    ASSERT_EQ(ev.size(), 3u) << json(ev).dump();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ev[i]["state"], "offline");
        EXPECT_EQ(ev[i]["error"], "keychain: Cannot autolaunch D-Bus without X11 $DISPLAY");
    }
    EXPECT_EQ(ev[2]["state"], "idle");
}

TEST(SyncWatcher, StartingTwiceLeavesOneWatcherConnection) {
    auto u = fresh_user(dovecot());
    SyncFixture f{dovecot(), u};
    f.start(SyncFixture::quick());
    // Taken before the second start replaces the entry for the same account id.
    auto first = f.task();
    f.start(SyncFixture::quick());
    f.wait_count("syncState", 1, "idle");
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(first.is_finished());
    EXPECT_TRUE(first.was_aborted());
    EXPECT_FALSE(f.task().is_finished());
    // The pooled sessions of the baseline go; the watcher's own connection stays.
    f.run([](pl::AppState& s) -> asio::awaitable<void> { co_await pl::close_account_session(s, "acct-1"); }(*f.state));
    std::this_thread::sleep_for(300ms);
    // If the first watcher's connection had survived, this would be 2.
    EXPECT_EQ(connections_of(dovecot(), u.name), 1) << dovecot().who();
}

// A stopped watcher leaves nothing behind, whatever it was doing.
TEST(SyncWatcher, StopWhileWaitingClosesItsConnection) {
    auto u = fresh_user(dovecot());
    hv::SplitProxy proxy{pass_through(dovecot().imap_port())};
    SyncFixture f{proxy.host(), proxy.port(), u.name, u.password};
    f.start(SyncFixture::quick());
    ASSERT_TRUE(idling(proxy));
    auto task = f.task();
    pl::stop_sync_task(*f.state, "acct-1");
    bool ended = false;
    // `ended` is written on a run time thread and read after run() has returned. The 1 s limit of
    // join is far below the 30 s of run(), so the variable outlives the coroutine that refers to
    // it.
    f.run([](kavrin_core::async::TaskHandle t, bool& out) -> asio::awaitable<void> { out = co_await t.join(1s); }(task, ended));
    EXPECT_TRUE(ended);
    EXPECT_TRUE(task.was_aborted());
    EXPECT_EQ(f.state->sync_tasks.count("acct-1"), 0u);
    // Closes the pooled session too, so that a connection still counted would be the watcher's.
    f.run([](pl::AppState& s) -> asio::awaitable<void> { co_await pl::close_account_session(s, "acct-1"); }(*f.state));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(connections_of(dovecot(), u.name), 0) << dovecot().who();
    EXPECT_EQ(SyncFixture::count(f.events(), "syncState"), 1u);  // no event for the stop
}

asio::awaitable<void> join_into(kavrin_core::async::TaskHandle t, bool& out) { out = co_await t.join(1s); }

TEST(SyncWatcher, StopWhileConnectingOrBackingOffEndsAtOnce) {
    {
        // Accepts and sends nothing, so the watcher hangs waiting for the greeting. That wait may
        // last 5 s, so ending within 1 s shows that the stop cuts it short.
        hv::FakeImapServer silent{hv::FakeScript().stall()};
        SyncFixture f{silent.host(), silent.port(), "u@example.org", "pw"};
        f.start(SyncFixture::quick());
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (silent.connections() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
        auto task = f.task();
        pl::stop_sync_task(*f.state, "acct-1");
        bool ended = false;
        f.run(join_into(task, ended));
        EXPECT_TRUE(ended);
        EXPECT_TRUE(silent.wait_closed(0, 2s));
        EXPECT_TRUE(f.events().empty());
    }
    {
        SyncFixture f{"127.0.0.1", closed_port(), "u@example.org", "pw"};
        // With a pause of 60 s, the join within 1 s can succeed only if the stop interrupts the
        // pause.
        f.start(SyncFixture::quick(60s, 60s));
        f.wait_count("syncState", 1, "offline");
        auto task = f.task();
        pl::stop_sync_task(*f.state, "acct-1");
        bool ended = false;
        f.run(join_into(task, ended));
        EXPECT_TRUE(ended);
        EXPECT_TRUE(task.was_aborted());
    }
}

TEST(SyncWatcher, StopWhileFetchingReleasesTheSlot) {
    // Connection 0 is the watcher's, connection 1 the pooled session of its catch-up, which stalls.
    hv::FakeScript watcher;
    // Opens the inbox read-only, reports one message and then goes silent. The patterns contain
    // the client's tags J1 and J2, so they also fix the order of its commands.
    watcher.greet("IMAP4rev1 IDLE")
        .answer("^J1 LOGIN ", "$tag OK [CAPABILITY IMAP4rev1 IDLE] in\r\n")
        .answer(R"(^J2 EXAMINE "INBOX"$)", "* 1 EXISTS\r\n$tag OK [READ-ONLY] done\r\n")
        .stall();
    hv::FakeScript pooled;
    pooled.greet("IMAP4rev1").answer("^J1 LOGIN ", "$tag OK [CAPABILITY IMAP4rev1] in\r\n").expect("SELECT").stall();
    hv::FakeImapServer fake{std::vector<hv::FakeScript>{watcher, pooled}};
    SyncFixture f{fake.host(), fake.port(), "u@example.org", "pw"};
    f.start(SyncFixture::quick());
    // Once SELECT has arrived on connection 1, the watcher is in the middle of its fetch and holds
    // a slot; stopping earlier would not test the release.
    ASSERT_TRUE(fake.wait_received("SELECT", 1));
    bool granted = false;
    auto task = f.task();
    f.run([](SyncFixture& fx, kavrin_core::async::TaskHandle t, bool& out) -> asio::awaitable<void> {
        // The other slot is free; the watcher holds the first.
        pl::HeldSlot other = co_await pl::account_session_slot(*fx.state, "acct-1");
        // Index 1 shows that the watcher has slot 0. EXPECT is used because ASSERT expands to a
        // plain return, which a coroutine does not allow.
        EXPECT_EQ(other.index(), 1u);
        pl::stop_sync_task(*fx.state, "acct-1");
        EXPECT_TRUE(co_await t.join(1s));
        // `other` is still held, so the next request can be granted only if the stopped watcher
        // gave its slot back. Otherwise it would wait, and the timer ends that after 1 s with
        // index 1.
        asio::steady_timer limit(co_await asio::this_coro::executor, 1s);
        auto r = co_await kavrin_core::async::first_of(pl::account_session_slot(*fx.state, "acct-1"),
                                                       limit.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
        out = r.index() == 0;
    }(f, task, granted));
    EXPECT_TRUE(granted);
    EXPECT_TRUE(fake.wait_closed(0, 2s));
    // The fetch that was cut off must not surface as "offline".
    EXPECT_EQ(f.texts(), std::vector<std::string>{R"({"accountId":"acct-1","error":null,"state":"idle","type":"syncState"})"});
    for (const auto& e : fake.failures()) ADD_FAILURE() << e;
}

TEST(SyncWatcher, FetchNewAndTheBaseline) {
    auto u = fresh_user(dovecot());
    SyncFixture f{dovecot(), u};
    std::vector<std::string> log;
    auto baseline = [&]() {
        // A value that no check expects, so a failed read cannot pass for an empty inbox.
        std::uint32_t out = 12345;
        f.run([](SyncFixture& fx, std::uint32_t& o) -> asio::awaitable<void> {
            auto r = co_await pl::fetch_inbox_baseline(*fx.state, fx.account);
            EXPECT_TRUE(r.ok());
            if (r.ok()) o = *r;
        }(f, out));
        return out;
    };
    // `last` is the highest UID already known. The answer is the new highest, or nothing if no
    // message is new; the newMail event goes to fx.shell on the way.
    auto fetch = [&](std::uint32_t last) {
        std::optional<std::uint32_t> out;
        f.run([](SyncFixture& fx, std::uint32_t l, std::optional<std::uint32_t>& o) -> asio::awaitable<void> {
            o = co_await pl::fetch_new(fx.shell, *fx.state, fx.account, l);
        }(f, last, out));
        return out;
    };
    EXPECT_EQ(baseline(), 0u);  // an empty inbox
    EXPECT_EQ(fetch(0), std::nullopt);
    for (const char* s : {"a", "b", "c"}) dovecot().append(u, "INBOX", message(s));
    EXPECT_EQ(baseline(), 3u);
    EXPECT_EQ(fetch(3), std::nullopt);  // "4:*" answers 3, which is not new
    // last + 1 would wrap to 0 here; the answer must still be that nothing is new.
    EXPECT_EQ(fetch(std::numeric_limits<std::uint32_t>::max()), std::nullopt);
    EXPECT_TRUE(f.events().empty());
    Other other(dovecot(), u);
    other.command("UID STORE 3 +FLAGS (\\Deleted)");  // a deleted message is never new
    // UIDs 2 and 3 lie above 1, but 3 is marked deleted, so 2 is the new highest and "b" the only
    // subject.
    EXPECT_EQ(fetch(1), 2u);
    auto ev = f.events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(subjects(ev[0]), std::vector<std::string>{"b"});
    // The baseline skips the deleted message as well and falls from 3 to 2.
    EXPECT_EQ(baseline(), 2u);
}

}  // namespace
}  // namespace sync_test
