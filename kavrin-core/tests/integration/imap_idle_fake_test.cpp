// The watcher's connection against the scripted fake server, for what Dovecot will not do: IDLE
// refused, BYE while idling, the server's own end of IDLE, a change before the go-ahead, a lower-case
// capability, NOOP answered BAD, and a wait cut off half-way.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/async/strand.hpp"
#include "imap/idle/idle.hpp"
#include "imap_ops_fixture.hpp"

namespace imap_ops_test {
namespace {

// Each test starts from the same scripted opening, J1 LOGIN and J2 EXAMINE, so its own part of the
// script begins with tag J3. A test adds its steps to that script, starts the server with it and
// then drives wait().
struct FakeIdle : OpsTest {
    // Logged in (the capabilities as the server announces them) and INBOX examined.
    static hv::FakeScript examined(const std::string& caps, const std::string& examine_reply = "* 3 EXISTS\r\n$tag OK [READ-ONLY] done\r\n") {
        // The capabilities are in the greeting and again in the answer to LOGIN, so the client has
        // no need to ask for them. A CAPABILITY command would shift the tags and miss the next
        // step of the script. The default EXAMINE reply makes 3 the known message count.
        hv::FakeScript s;
        s.greet(caps)
            .answer("^J1 LOGIN ", "$tag OK [CAPABILITY " + caps + "] in\r\n")
            .answer(R"(^J2 EXAMINE "INBOX"$)", examine_reply);
        return s;
    }
    // `cycle` bounds one wait, and `poll` is the pause between NOOPs on a server without IDLE.
    // Five seconds leave ample room for a scripted change to arrive before the cycle ends.
    static im::IdleSettings quick(std::chrono::milliseconds cycle = 5s, std::chrono::milliseconds poll = 20ms) {
        im::IdleSettings s;
        s.cycle = cycle;
        s.poll = poll;
        return s;
    }
    // Returns the Result as it is, so a test can look at a refused opening; must_open is for tests
    // that need the connection.
    kc::Result<im::IdleConnection> open_idle(hv::FakeImapServer& f, im::IdleSettings s = quick()) {
        return run(im::open_idle_connection(im::connection_settings("u", {f.host(), f.port(), kc::Security::Plain}, {}),
                                            "pw", "INBOX", s, imap_conn_test::quick_options()));
    }
    // Throws because the fatal gtest assertions can only be used in functions that return void.
    im::IdleConnection must_open(hv::FakeImapServer& f, im::IdleSettings s = quick()) {
        auto c = open_idle(f, s);
        if (!c.ok()) throw std::runtime_error(c.error().display());
        return std::move(c).value();
    }
    // The bound of 10 s is twice the default cycle, so a normal wait ends on its own before it.
    kc::Result<im::IdleOutcome> wait(im::IdleConnection& c) { return run(im::wait_for_change(c), 10s); }
    // The fake server collects departures from its script on its own side. They fail a test only
    // once they are reported here, so this call belongs at the end.
    static void no_failures(hv::FakeImapServer& f) {
        for (const auto& e : f.failures()) ADD_FAILURE() << e;
    }
};

TEST_F(FakeIdle, IdleRefusedWithTaggedNoLeavesTheConnectionReady) {
    hv::FakeScript s = examined("IMAP4rev1 IDLE");
    // The first refusal carries a response code, which must not show up in the error text. The
    // second has no text at all and gets "no details".
    s.answer("^J3 IDLE$", "* 4 EXISTS\r\n$tag NO [CANNOT] not now\r\n")
        .answer("^J4 IDLE$", "$tag NO\r\n");
    hv::FakeImapServer f{s};
    auto c = must_open(f);
    auto refused = wait(c);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, kc::ErrorKind::Protocol);
    EXPECT_EQ(refused.error().text, "IDLE refused: not now");
    EXPECT_TRUE(std::holds_alternative<im::IdleNotIdling>(c.state));
    // The tagged NO completes the command. Nothing is left in flight, and that is what allows J4
    // on the same connection.
    EXPECT_EQ(c.connection.in_flight, 0u);
    // The connection still takes commands: the next wait asks again on it.
    auto again = wait(c);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().text, "IDLE refused: no details");
    // IDLE never began, so no DONE may follow the refusal.
    EXPECT_TRUE(f.silent_after("J4 IDLE\r\n"));
    no_failures(f);
}

// A BYE ends the session, so the wait fails as a network error and the state becomes
// IdleInterrupted. The second case pins the message for an empty BYE: nothing stands after the
// colon, not even "no details".
TEST_F(FakeIdle, ByeWhileIdlingInterruptsTheConnection) {
    struct Case {
        std::string bye;
        std::string text;
    } cases[] = {
        {"* BYE shutting down\r\n", "server closed the IDLE connection: shutting down"},
        {"* BYE \r\n", "server closed the IDLE connection: "},
    };
    for (const auto& k : cases) {
        hv::FakeScript s = examined("IMAP4rev1 IDLE");
        // After the BYE the server goes silent instead of closing, so the error has to come from
        // the BYE itself and not from an end of stream.
        s.answer("^J3 IDLE$", "+ idling\r\n").send(k.bye).stall();
        hv::FakeImapServer f{s};
        auto c = must_open(f);
        auto lost = wait(c);
        ASSERT_FALSE(lost.ok()) << k.bye;
        EXPECT_EQ(lost.error().kind, kc::ErrorKind::Network);
        EXPECT_EQ(lost.error().text, k.text);
        EXPECT_TRUE(std::holds_alternative<im::IdleInterrupted>(c.state));
        // A wait on an interrupted connection fails from its state alone; J3 IDLE stays the last
        // line the server receives.
        auto refused = wait(c);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().text, "the IDLE connection was interrupted; start a new watcher");
        EXPECT_TRUE(f.silent_after("J3 IDLE\r\n"));
        no_failures(f);
    }
}

TEST_F(FakeIdle, ServerEndsIdleItselfAndTheNextWaitIdlesOnTheSameConnection) {
    hv::FakeScript s = examined("IMAP4rev1 IDLE");
    // Go-ahead, an unchanged count of 3 and the tagged OK arrive together. The command is over
    // before any DONE, so this wait must not send one and reports Unchanged.
    s.answer("^J3 IDLE$", "+ idling\r\n* 3 EXISTS\r\n$tag OK IDLE terminated\r\n")
        .answer("^J4 IDLE$", "+ idling\r\n* 1 FETCH (FLAGS (\\Seen))\r\n")
        .answer("^DONE$", "J4 OK done\r\n");
    hv::FakeImapServer f{s};
    auto c = must_open(f);
    auto ended = wait(c);
    ASSERT_TRUE(ended.ok()) << ended.error().display();
    EXPECT_EQ(*ended, im::IdleOutcome::Unchanged);
    EXPECT_EQ(c.connection.in_flight, 0u);
    auto changed = wait(c);
    ASSERT_TRUE(changed.ok()) << changed.error().display();
    EXPECT_EQ(*changed, im::IdleOutcome::Changed);
    EXPECT_FALSE(c.connection.broken);
    // One connection in total shows that the second wait reused the first one's and did not log in
    // again.
    EXPECT_EQ(f.connections(), 1u);
    EXPECT_TRUE(f.silent_after("DONE\r\n"));
    no_failures(f);
}

TEST_F(FakeIdle, AChangeBeforeTheGoAheadEndsIdleAtOnce) {
    hv::FakeScript s = examined("IMAP4rev1 IDLE");
    // DONE may only follow the "+" line. The wait therefore has to remember the change from 3 to 4
    // and send DONE once the go-ahead is in. The same count repeated before the tagged OK alters
    // nothing.
    s.answer("^J3 IDLE$", "* 4 EXISTS\r\n+ idling\r\n").answer("^DONE$", "* 4 EXISTS\r\nJ3 OK done\r\n");
    hv::FakeImapServer f{s};
    auto c = must_open(f);
    EXPECT_EQ(c.exists, 3u);
    auto changed = wait(c);
    ASSERT_TRUE(changed.ok()) << changed.error().display();
    EXPECT_EQ(*changed, im::IdleOutcome::Changed);
    // The new count is stored, so the next wait on this connection compares with 4.
    EXPECT_EQ(c.exists, 4u);
    EXPECT_TRUE(std::holds_alternative<im::IdleNotIdling>(c.state));
    EXPECT_TRUE(f.silent_after("DONE\r\n"));
    no_failures(f);
}

TEST_F(FakeIdle, LowerCaseIdleCapabilityIsUsed) {
    // Capability names ignore case. If the lower-case one were missed, the client would fall back
    // to NOOP and the script's IDLE step would not match.
    hv::FakeScript s = examined("IMAP4rev1 idle");
    // A repeated count is no change; the next one is.
    s.answer("^J3 IDLE$", "+ idling\r\n").send("* 3 EXISTS\r\n* 2 RECENT\r\n* 4 EXISTS\r\n").answer("^DONE$", "J3 OK done\r\n");
    hv::FakeImapServer f{s};
    auto c = must_open(f);
    auto changed = wait(c);
    ASSERT_TRUE(changed.ok()) << changed.error().display();
    EXPECT_EQ(*changed, im::IdleOutcome::Changed);
    EXPECT_TRUE(f.silent_after("DONE\r\n"));
    no_failures(f);
}

TEST_F(FakeIdle, TheCycleEndsWithDoneAndNoChange) {
    // This EXAMINE reply has no EXISTS line, so the connection starts without a known count.
    hv::FakeScript s = examined("IMAP4rev1 IDLE", "$tag OK [READ-ONLY] no count\r\n");
    s.answer("^J3 IDLE$", "+ idling\r\n").answer("^DONE$", "J3 OK done\r\n")
        .answer("^J4 IDLE$", "+ idling\r\n* 0 EXISTS\r\n").answer("^DONE$", "J4 OK done\r\n");
    hv::FakeImapServer f{s};
    // A cycle of 150 ms lets the first wait run out while the server says nothing. The client then
    // sends DONE and reports Unchanged, and the connection stays usable for J4.
    auto c = must_open(f, quick(150ms));
    EXPECT_FALSE(c.exists);
    auto quiet = wait(c);
    ASSERT_TRUE(quiet.ok()) << quiet.error().display();
    EXPECT_EQ(*quiet, im::IdleOutcome::Unchanged);
    // Without a known count the first EXISTS counts, whatever its number.
    auto first = wait(c);
    ASSERT_TRUE(first.ok()) << first.error().display();
    EXPECT_EQ(*first, im::IdleOutcome::Changed);
    // A count of 0 is a known count and differs from having none, which is why `exists` is
    // optional.
    EXPECT_EQ(c.exists, 0u);
    no_failures(f);
}

TEST_F(FakeIdle, PollingWithoutIdleTakesNoopsAnsweredBad) {
    hv::FakeScript s = examined("IMAP4rev1");
    // The first poll repeats the known count, so the wait sleeps for 20 ms and asks again. The
    // second brings new flags together with a tagged BAD: the change still counts and the BAD does
    // not fail the wait.
    s.answer("^J3 NOOP$", "* 3 EXISTS\r\n$tag OK\r\n")
        .answer("^J4 NOOP$", "* 1 FETCH (FLAGS (\\Seen))\r\n$tag BAD not now\r\n")
        .answer("^J5 NOOP$", "$tag OK\r\n");
    hv::FakeImapServer f{s};
    auto c = must_open(f, quick(5s, 20ms));
    auto changed = wait(c);
    ASSERT_TRUE(changed.ok()) << changed.error().display();
    EXPECT_EQ(*changed, im::IdleOutcome::Changed);
    EXPECT_TRUE(f.silent_after("J4 NOOP\r\n"));
    // Without the capability IDLE is not even tried.
    EXPECT_EQ(f.received().find("IDLE"), std::string::npos);
    // The cycle's end shortens the last sleep (far below the poll) and its NOOP still goes out.
    // A poll shorter than the cycle would make the number of NOOPs depend on the machine's speed.
    c.settings.cycle = 30ms;
    // The settings are read afresh by the next wait. With a cycle of 30 ms and a poll of 60 s the
    // sleep is cut to what is left of the cycle, so exactly one NOOP, J5, goes out.
    c.settings.poll = 60s;
    auto quiet = wait(c);
    ASSERT_TRUE(quiet.ok()) << quiet.error().display();
    EXPECT_EQ(*quiet, im::IdleOutcome::Unchanged);
    EXPECT_TRUE(f.silent_after("J5 NOOP\r\n"));
    no_failures(f);
}

// NO means that the folder cannot be opened and becomes NotFound. BAD means that the command
// itself was not accepted and becomes Protocol. Either way no IdleConnection is handed out.
TEST_F(FakeIdle, ExamineRefusals) {
    struct Case {
        std::string reply;
        kc::ErrorKind kind;
        std::string text;
    } cases[] = {
        {"$tag NO [NONEXISTENT] no such mailbox\r\n", kc::ErrorKind::NotFound, "folder \"INBOX\" cannot be opened: no such mailbox"},
        {"$tag NO\r\n", kc::ErrorKind::NotFound, "folder \"INBOX\" cannot be opened: no details"},
        {"$tag BAD what\r\n", kc::ErrorKind::Protocol, "EXAMINE failed: what"},
    };
    for (const auto& k : cases) {
        hv::FakeScript s = examined("IMAP4rev1 IDLE", k.reply);
        hv::FakeImapServer f{s};
        auto c = open_idle(f);
        ASSERT_FALSE(c.ok()) << k.reply;
        EXPECT_EQ(c.error().kind, k.kind);
        EXPECT_EQ(c.error().text, k.text);
        // Dropped without LOGOUT.
        EXPECT_TRUE(f.wait_closed());
        // EXAMINE is the last line sent, so the failed opening neither retries nor says goodbye.
        EXPECT_TRUE(f.silent_after("J2 EXAMINE \"INBOX\"\r\n"));
    }
}

// Runs a wait against a timer on a strand; the timer wins and cuts the wait off.
asio::awaitable<void> cut_off(im::IdleConnection& c, std::chrono::milliseconds after) {
    // The timer uses the executor of this coroutine, so its completion runs in the same place as
    // the wait it cuts off.
    asio::steady_timer t(co_await asio::this_coro::executor, after);
    co_await kc::async::first_of(im::wait_for_change(c),
                                 t.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
}

// After a cut-off it is unknown how much of the exchange has taken place, so the connection may
// not be used again, whether it was idling or polling. The two cases differ in the command in
// progress and in the error text.
TEST_F(FakeIdle, AWaitCutOffHalfWayIsNeverContinued) {
    struct Case {
        const char* caps;
        const char* expect;     // the server goes silent after this line
        const char* last_sent;
        const char* text;
    } cases[] = {
        {"IMAP4rev1 IDLE", "^J3 IDLE$", "J3 IDLE\r\n", "the IDLE connection was interrupted; start a new watcher"},
        {"IMAP4rev1", "^J3 NOOP$", "J3 NOOP\r\n", "the connection was interrupted; start a new watcher"},
    };
    for (const auto& k : cases) {
        hv::FakeScript s = examined(k.caps);
        // The command is taken in but never answered, so the wait hangs in the middle of its
        // exchange until the timer fires.
        s.expect(k.expect).stall();
        hv::FakeImapServer f{s};
        auto c = must_open(f, quick(5s, 10ms));
        // 300 ms are plenty for the command to go out and far below the 5 s cycle, so the wait
        // cannot have ended by itself.
        co.run(cut_off(c, 300ms), 5s);
        // The state has to be right although the wait was cancelled and never reached its normal
        // end.
        EXPECT_TRUE(std::holds_alternative<im::IdleInterrupted>(c.state)) << k.caps;
        auto refused = wait(c);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().kind, kc::ErrorKind::Network);
        EXPECT_EQ(refused.error().text, k.text);
        EXPECT_TRUE(f.silent_after(k.last_sent));
        no_failures(f);
    }
}

// Keep-alive is read back from the socket, because what counts is what the kernel was told and not
// what the settings hold.
TEST_F(FakeIdle, TheWatcherSocketProbesTheIdlePeer) {
    hv::FakeScript s = examined("IMAP4rev1 IDLE");
    s.stall();
    hv::FakeImapServer f{s};
    im::IdleSettings settings = quick();
    // Three different numbers, so that two options mixed up with each other would show.
    settings.keepalive.idle = 45s;
    settings.keepalive.interval = 7s;
    settings.keepalive.count = 3;
    auto c = must_open(f, settings);
    // The descriptor still belongs to `c`; it is only borrowed and valid while `c` lives.
    const int fd = c.connection.stream.tcp().native_handle();
    auto opt = [fd](int level, int name) {
        // Starts at -1, so a getsockopt that fails cannot look like one of the expected values.
        int v = -1;
        socklen_t len = sizeof v;
        EXPECT_EQ(::getsockopt(fd, level, name, &v, &len), 0);
        return v;
    };
    EXPECT_EQ(opt(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(opt(IPPROTO_TCP, TCP_KEEPIDLE), 45);
    EXPECT_EQ(opt(IPPROTO_TCP, TCP_KEEPINTVL), 7);
    EXPECT_EQ(opt(IPPROTO_TCP, TCP_KEEPCNT), 3);
    // The defaults find a dead peer within about two minutes.
    const im::TcpKeepAlive d;
    // A silent peer is given up after the idle time plus one interval per probe. The settings
    // above would give 45 + 3 * 7 = 66 seconds.
    EXPECT_LE(d.idle + d.interval * d.count, std::chrono::seconds(120));
}

}  // namespace
}  // namespace imap_ops_test
