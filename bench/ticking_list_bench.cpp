// list_messages latency (p95) through the dispatcher on 10 accounts while each account's scheduler
// ticks (Drafts of 500 with 10 scheduled, Snoozed of 1,000, nothing due, a tick every 250 ms so the
// ticks overlap the calls; another period in ms as the first argument), against the same calls with the schedulers stopped. Measures the steady
// state: both slots of every account hold a session before either arm, so no login falls inside the
// measured calls (the logins each arm made are printed). Several rounds alternate the arms' order;
// prints each round's p95s and the medians' ratio; never run as a test.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_future.hpp>

#include "app/app.hpp"
#include "commands/dispatch.hpp"
#include "lib/runtime.hpp"
#include "schedule/start_scheduler.hpp"
#include "state/app_state.hpp"
#include "state/mail_session.hpp"
#include "support/fake_imap.hpp"
#include "support/harness_timing.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace hv = velomir_harness;
namespace pl = pelora_lib;
using velomir_bench::Clock;
using namespace std::chrono_literals;

constexpr int kAccounts = 10, kInbox = 1000, kDrafts = 500, kScheduled = 10, kSnoozed = 1000, kCalls = 400,
              kRounds = 5;

// extra has to be complete header lines, each ending in CRLF, as it is pasted in between
// Message-ID and Content-Type.
std::string message(const std::string& id, const std::string& extra = "") {
    return "From: Someone <someone@example.org>\r\nTo: me@example.org\r\nSubject: Message " + id +
           "\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\nMessage-ID: <" + id + "@example.org>\r\n" + extra +
           "Content-Type: text/plain; charset=utf-8\r\n\r\nBody of message " + id + ".\r\n";
}

// Carries only success or failure from the run time's threads to the waiting main thread; it
// serves one call, as its promise can be set only once.
class Reply : public pl::shell::Responder {
public:
    void resolve(pl::shell::JsonText) override { done_.set_value(true); }
    void reject(pl::shell::JsonText) override { done_.set_value(false); }
    bool wait() { return done_.get_future().get(); }

private:
    std::promise<bool> done_;
};

// The program with its own run time and several accounts. The member order matters: app is built
// from shell and rt, so both stand before it and are destroyed after it.
struct Program {
    pelora_test::TempDir dir;
    pelora_test::RecordingShell shell;
    pl::Runtime rt{4, 2};
    pl::App app{shell, rt.io().get_executor(), rt.blocking().get_executor(), {}};
    std::shared_ptr<pelora_test::MemorySecrets> secrets = std::make_shared<pelora_test::MemorySecrets>();
    std::shared_ptr<pl::AppState> state;
    std::vector<pl::AccountRecord> accounts;
    // Atomic because sessions are opened on the run time's threads while main reads the count, and
    // shared because the backend's lambda keeps its own pointer to it.
    std::shared_ptr<std::atomic<int>> logins = std::make_shared<std::atomic<int>>(0);

    // The program's backend, counting the sessions it opens.
    pl::SessionBackend counting_backend() {
        pl::SessionBackend b = pl::mailbox_session_backend();
        // The original function is copied into the capture before b.open is replaced, so the
        // wrapper calls that one and not itself.
        b.open = [open = b.open, logins = logins](kavrin_core::imap::ConnectionSettings s, std::string password) {
            // Counted before the attempt, so a login that fails shows up in the figures too.
            ++*logins;
            return open(std::move(s), std::move(password));
        };
        return b;
    }

    Program(const hv::Dovecot& d, const std::vector<hv::MailUser>& users) {
        state = app.states.manage(std::make_shared<pl::AppState>(
            pl::load_store(dir.path()), "",
            pl::AppServices{rt.blocking().get_executor(), secrets, counting_backend(), nullptr}));
        for (std::size_t i = 0; i < users.size(); ++i) {
            pl::AccountRecord a;
            a.id = "bench" + std::to_string(i);
            a.email = users[i].name;
            a.imap = {d.host(), d.imap_port(), kavrin_core::Security::Plain};
            a.smtp = a.imap;
            state->store().accounts.push_back(a);
            secrets->entries[{"Velomir", users[i].name}] = users[i].password;
            // Moved only here, after the store has its own copy of the record.
            accounts.push_back(std::move(a));
        }
    }
    // Times one call from dispatch to answer. It blocks until the answer is there, so the calls of
    // an arm never overlap each other, only the schedulers' work.
    double list(const pl::AccountRecord& a) {
        auto answer = std::make_shared<Reply>();
        pl::shell::Invocation inv{"list_messages", {{"accountId", a.id}, {"folder", "INBOX"}, {"limit", 50}}, "main",
                                  answer};
        const auto t0 = Clock::now();
        pl::commands::dispatch_command(app, inv);
        if (!answer->wait()) throw std::runtime_error("list_messages failed");
        return velomir_bench::ms_since(t0);
    }
    // Goes round the accounts in turn: 400 calls on 10 accounts are 40 each. The sorted times are
    // read at 400 * 95 / 100 = 380, the 381st smallest. calls must be at least 1.
    double p95(int calls) {
        std::vector<double> times;
        for (int i = 0; i < calls; ++i) times.push_back(list(accounts[i % accounts.size()]));
        std::sort(times.begin(), times.end());
        return times[times.size() * 95 / 100];
    }
    // Each account's first slot is held while a list runs, so the list opens the second.
    void open_second_slots() {
        for (const auto& a : accounts) {
            // The id is taken by value so that the coroutine keeps its own copy while it is
            // suspended.
            auto take = [](pl::AppState& s, std::string id) -> asio::awaitable<std::optional<pl::HeldSlot>> {
                co_return co_await pl::account_session_slot(s, id);
            };
            // The slot stays held until the end of this pass, thus across list below; released
            // earlier, it would be free for list to use again and the second would stay without a
            // session.
            std::optional<pl::HeldSlot> first = asio::co_spawn(rt.io(), take(*state, a.id), asio::use_future).get();
            if (first->index() != 0) throw std::runtime_error("the first slot was not free");
            list(a);
        }
    }
    // Sessions held by the slots of all accounts; none may be in use.
    int open_sessions() {
        int n = 0;
        for (const auto& a : accounts) {
            auto slots = state->sessions.at(a.id);
            for (auto& slot : *slots) {
                // Does not wait: a slot in use is an error here, as its session would be counted
                // in the middle of other work. The lock is held while the session is looked at and
                // let go after each slot.
                auto held = slot->lock.try_lock();
                if (!held) throw std::runtime_error("a slot is still in use");
                n += slot->session.has_value();
            }
        }
        return n;
    }
};

// The account list is a copy kept in the coroutine, while the state is only referred to, so the
// caller has to keep it alive until this ends.
asio::awaitable<void> stop_all(pl::AppState& s, std::vector<pl::AccountRecord> accounts) {
    for (const auto& a : accounts) co_await pl::stop_scheduler(s, a.id);
}

}  // namespace

int main(int argc, char** argv) {
    // The argument is raised to at least 10 ms: 5 becomes 10, and so does text that is no number,
    // which atoi reads as 0. Without an argument the period is 250 ms.
    const std::chrono::milliseconds period(argc > 1 ? std::max(10, std::atoi(argv[1])) : 250);
    hv::Dovecot d{hv::DovecotOptions{}};
    std::vector<hv::MailUser> users;
    for (int i = 0; i < kAccounts; ++i) {
        users.push_back({"bench" + std::to_string(i) + "@example.org", "bench-secret"});
        d.add_user(users.back().name, users.back().password);
    }
    std::this_thread::sleep_for(1100ms);  // Dovecot reads its users at most once a second
    // Counts on over all users and folders, giving the tags i1, d2, s3, i4 and so on.
    int tag = 0;
    for (const hv::MailUser& u : users) {
        hv::RawClient c(d.host(), d.imap_port(), 120s);
        c.read_until("\r\n");
        c.command("a0", "LOGIN " + u.name + " " + u.password);
        c.command("a1", "CREATE Snoozed", 30s);
        std::vector<std::string> inbox, drafts, snoozed;
        for (int i = 0; i < kInbox; ++i) inbox.push_back(message("i" + std::to_string(i)));
        // kDrafts / kScheduled is 50, so drafts 0, 50, up to 450 carry the send time, which makes
        // 10. kDrafts should stay a multiple of kScheduled for the count to come out.
        for (int i = 0; i < kDrafts; ++i)
            drafts.push_back(message("d" + std::to_string(i),
                                     i % (kDrafts / kScheduled) == 0 ? "X-Pelora-Send-At: 2031-01-01T00:00:00Z\r\n" : ""));
        for (int i = 0; i < kSnoozed; ++i) snoozed.push_back(message("s" + std::to_string(i)));
        velomir_bench::raw_append_many(c, "i" + std::to_string(++tag), "INBOX", "", inbox);
        velomir_bench::raw_append_many(c, "d" + std::to_string(++tag), "Drafts", "(\\Draft \\Seen)", drafts);
        // Read as minutes, the keyword's number is 2,400,000,000 seconds after the epoch, well
        // past the fixed clock the schedulers get below.
        velomir_bench::raw_append_many(c, "s" + std::to_string(++tag), "Snoozed", "(\\Seen $snz_40000000)", snoozed);
        c.command("z", "LOGOUT");
    }

    Program p(d, users);
    // 100 calls, 10 for each account; the result is dropped, as only the warm-up matters.
    p.p95(kCalls / 4);  // folders indexed
    p.open_second_slots();
    if (p.open_sessions() != 2 * kAccounts) throw std::runtime_error("the warm-up did not open both slots");

    pl::SchedulerTimings timings;
    timings.period = period;
    // A fixed clock in March 2030, before the drafts' send time in 2031 and the snoozed messages'
    // end. Every tick therefore looks through the folders and finds nothing due, however long the
    // run takes.
    timings.now = [] { return std::int64_t{1'900'000'000}; };
    auto ticking_p95 = [&] {
        for (const auto& a : p.accounts) pl::start_scheduler(p.app, a, timings);
        // Two periods at the default setting, so that ticking is under way before the first timed
        // call.
        std::this_thread::sleep_for(500ms);
        const double t = p.p95(kCalls);
        // Waits until stop_all has finished, so that the stopped arm does not start while
        // schedulers are still being shut down.
        asio::co_spawn(p.rt.io(), stop_all(*p.state, p.accounts), asio::use_future).get();
        return t;
    };
    std::vector<double> ticking, quiet;
    std::printf("round  ticking p95 ms (logins)  stopped p95 ms (logins)  ratio\n");
    for (int round = 0; round < kRounds; ++round) {
        double t = 0, q = 0;
        int t_logins = 0, q_logins = 0;
        // The order alternates so that drift over the run falls on both arms alike.
        for (int arm = 0; arm < 2; ++arm) {
            // Round 0 ticks in arm 0 and is quiet in arm 1; round 1 is quiet first and ticks
            // second.
            const bool tick = (arm == 0) == (round % 2 == 0);
            // The difference to this count is the arm's own logins, the schedulers' included. A
            // figure above 0 means that a login fell into that arm and the round was not in the
            // steady state.
            const int before = p.logins->load();
            (tick ? t : q) = tick ? ticking_p95() : p.p95(kCalls);
            (tick ? t_logins : q_logins) = p.logins->load() - before;
        }
        ticking.push_back(t);
        quiet.push_back(q);
        std::printf("%5d  %14.2f (%d)  %14.2f (%d)  %5.2f\n", round + 1, t, t_logins, q, q_logins, t / q);
    }
    // The printed ratio is that of the two medians, each the third smallest of 5, and not the
    // median of the rounds' ratios.
    const double mt = velomir_bench::median(ticking), mq = velomir_bench::median(quiet);
    const double load = velomir_bench::load_average();
    std::printf("list_messages p95 over %d calls on %d accounts (INBOX %d, first page of 50), median of %d rounds: "
                "schedulers ticking every %lld ms %.2f ms, schedulers stopped %.2f ms; ratio %.2f (goal 1.20), "
                "load %.1f\n",
                kCalls, kAccounts, kInbox, kRounds, static_cast<long long>(period.count()), mt, mq, mt / mq, load);
    // Comes last, when the schedulers have been stopped by the final ticking arm and no call is
    // waiting for the I/O threads.
    p.rt.stop();
    return 0;
}
