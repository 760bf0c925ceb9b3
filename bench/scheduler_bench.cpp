// One scheduler tick of an account whose Drafts holds 5,000 messages (10 of them scheduled, none due
// yet) and whose snoozed folder holds 10,000 (none due): the send step's search and summaries and
// the wake step's folder lookup, search and flags, next to a raw client doing the same IMAP exchange
// in the same run. Prints times and the ratio; never run as a test.

#include <cstdio>
#include <future>
#include <stdexcept>
#include <thread>

#include "base/async/strand.hpp"
#include "state/mail_session.hpp"
#include "app/app.hpp"
#include "lib/runtime.hpp"
#include "schedule/scheduler_records.hpp"
#include "schedule/send_due_scheduled.hpp"
#include "schedule/wake_due_snoozed.hpp"
#include "state/app_state.hpp"
#include "support/fake_imap.hpp"
#include "support/harness_timing.hpp"
#include "support/recording_shell.hpp"
#include "support/runtime_program.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace hv = velomir_harness;
namespace pl = pelora_lib;
using velomir_bench::Clock;
using velomir_bench::median;
using namespace std::chrono_literals;

std::string message(int n, const std::string& extra = "") {
    return "From: Me <me@example.org>\r\nTo: someone" + std::to_string(n % 50) +
           "@example.org\r\nSubject: Message " + std::to_string(n) +
           "\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\nMessage-ID: <d" + std::to_string(n) + "@example.org>\r\n" +
           extra + "Content-Type: text/plain; charset=utf-8\r\n\r\nBody of message " + std::to_string(n) + ".\r\n";
}

using Program = velomir_bench::RuntimeProgram<>;

asio::awaitable<void> tick(Program& p, std::int64_t now) {
    const pl::SchedulerContext ctx{p.account, *p.state};
    std::atomic<bool> stop{false};
    auto memory = pl::scheduler_memory_for(*p.state, p.account.id);
    auto sent = co_await pl::send_due_scheduled(*memory, ctx, now, stop);
    if (!sent.ok() || !sent->empty()) throw std::runtime_error("the send step did something");
    auto retry = pl::wake_retry_for(*p.state, p.account.id);
    auto woken = co_await pl::wake_due_snoozed(*retry, ctx, stop, now);
    if (!woken.ok() || !woken->empty()) throw std::runtime_error("the wake step did something");
}

}  // namespace

int main() {
    constexpr int kDrafts = 5000, kScheduled = 10, kSnoozed = 10000, kRuns = 7;
    constexpr std::int64_t kNow = 1'900'000'000;
    hv::Dovecot d{hv::DovecotOptions{}};
    const hv::MailUser u = d.create_user("bench");
    std::this_thread::sleep_for(1100ms);
    hv::RawClient raw(d.host(), d.imap_port(), 120s);
    raw.read_until("\r\n");
    raw.command("a0", "LOGIN " + u.name + " " + u.password);
    raw.command("a1", "CREATE Snoozed", 30s);
    int tag = 0;
    for (int i = 0; i < kDrafts; ++i) {
        const bool scheduled = i % (kDrafts / kScheduled) == 0;
        velomir_bench::raw_append(raw, "d" + std::to_string(++tag), "Drafts (\\Draft \\Seen)",
                                  message(i, scheduled ? "X-Pelora-Send-At: 2031-01-01T00:00:00Z\r\n" : ""));
    }
    for (int i = 0; i < kSnoozed; ++i)
        velomir_bench::raw_append(raw, "s" + std::to_string(++tag), "Snoozed (\\Seen $snz_40000000)", message(i));

    Program p(d, u);
    std::vector<double> ours, theirs;
    for (int r = 0; r < kRuns + 1; ++r) {
        auto t0 = Clock::now();
        p.run(tick(p, kNow));
        const double a = velomir_bench::ms_since(t0);
        t0 = Clock::now();
        const std::string n = std::to_string(r);
        raw.command("l" + n, "LIST (SPECIAL-USE) \"\" \"*\"", 30s);
        raw.command("e" + n, "SELECT Drafts", 30s);
        std::string found = raw.command("f" + n, "UID SEARCH RETURN (ALL) UNDELETED DRAFT HEADER X-Pelora-Send-At \"\"", 30s);
        const auto all = found.find("ALL ");
        const std::string set = found.substr(all + 4, found.find("\r\n", all) - all - 4);
        raw.command("g" + n, "UID FETCH " + set + " (" + velomir_bench::summary_items + ")", 30s);
        raw.command("h" + n, "UID FETCH " + set + " (UID BODY.PEEK[TEXT]<0.2048>)", 30s);
        raw.command("i" + n, "LIST \"\" \"*\" RETURN (SPECIAL-USE)", 30s);
        raw.command("j" + n, "SELECT Snoozed", 30s);
        raw.command("k" + n, "UID SEARCH RETURN (ALL) UNDELETED", 30s);
        raw.command("m" + n, "UID FETCH 1:* (UID FLAGS)", 60s);
        const double b = velomir_bench::ms_since(t0);
        if (r > 0) {  // the first run pays for the server's indexing
            ours.push_back(a);
            theirs.push_back(b);
        }
    }
    const double mo = median(ours), mt = median(theirs);
    std::printf("scheduler tick, Drafts %d (%d scheduled), Snoozed %d, nothing due: tick %.1f ms, raw client %.1f ms "
                "(medians of %d); ratio %.2f\n",
                kDrafts, kScheduled, kSnoozed, mo, mt, kRuns, mo / mt);
    p.run([](pl::AppState& s) -> asio::awaitable<void> { co_await pl::close_account_session(s, "bench"); }(*p.state));
    p.rt.stop();
    return 0;
}
