// New-mail latency: from a second client's APPEND to the newMail event at the recording shell, next to
// a raw client idling on the same INBOX that sees the EXISTS and fetches the new summary, in the same
// run; with the account's two session slots free and with both busy. Then the catch-up of 1,000 new
// messages after a reconnect (fetch_new) against the raw UID SEARCH and FETCH, with the event's size.
// Prints times and ratios; never run as a test.

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/async/strand.hpp"
#include "support/harness_timing.hpp"
#include "state/mail_session.hpp"
#include "imap/client/messages.hpp"
#include "imap/client/uids.hpp"
#include "app/app.hpp"
#include "lib/runtime.hpp"
#include "state/app_state.hpp"
#include "support/fake_imap.hpp"
#include "support/recording_shell.hpp"
#include "support/runtime_program.hpp"
#include "support/temp_dir.hpp"
#include "sync/new_mail.hpp"
#include "sync/start_sync.hpp"

namespace {

namespace hv = velomir_harness;
namespace pl = pelora_lib;
using velomir_bench::Clock;
using velomir_bench::median;
using velomir_bench::ms_between;
using namespace std::chrono_literals;

std::string message(int n) {
    return "From: Sender " + std::to_string(n % 97) + " <s" + std::to_string(n % 97) +
           "@example.org>\r\nTo: reader@example.org\r\nSubject: New message " + std::to_string(n) +
           "\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\nMessage-ID: <n" + std::to_string(n) +
           "@example.org>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello, this is message " +
           std::to_string(n) + ".\r\n";
}

// Notes when each newMail reaches the shell, and its size as the page receives it.
class TimedShell : public pelora_test::RecordingShell {
public:
    // A newMail arrives as the text the page receives; it is only measured, not kept.
    bool emit_text(std::string_view label, std::string_view event, pl::shell::JsonText payload) override {
        constexpr std::string_view tail = ",\"type\":\"newMail\"}";
        const std::string_view text = payload.text;
        if (text.size() < tail.size() || text.substr(text.size() - tail.size()) != tail)
            return RecordingShell::emit_text(label, event, std::move(payload));
        const std::size_t size = text.size();
        const auto now = Clock::now();
        std::lock_guard lock(m_);
        arrivals_.push_back({now, size});
        cv_.notify_all();
        return true;
    }
    std::pair<Clock::time_point, std::size_t> wait_new_mail(std::size_t n) {
        std::unique_lock lock(m_);
        if (!cv_.wait_for(lock, 60s, [&] { return arrivals_.size() >= n; })) throw std::runtime_error("no newMail");
        return arrivals_[n - 1];
    }
    std::size_t count() {
        std::lock_guard lock(m_);
        return arrivals_.size();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::pair<Clock::time_point, std::size_t>> arrivals_;
};

// A raw client idling on INBOX in its own thread: sees the EXISTS, leaves IDLE and fetches the summary.
class RawIdler {
public:
    RawIdler(const hv::Dovecot& d, const hv::MailUser& u) : c_(d.host(), d.imap_port(), 60s) {
        c_.read_until("\r\n");
        c_.command("a1", "LOGIN " + u.name + " " + u.password);
        c_.command("a2", "SELECT INBOX", 60s);
    }
    // Enters IDLE; the returned future holds the time the new summary was fetched.
    std::future<Clock::time_point> arm() {
        c_.send("i" + std::to_string(++n_) + " IDLE\r\n");
        c_.read_until("+ ", 10s);
        return std::async(std::launch::async, [this] {
            std::string got = c_.read_until(" EXISTS\r\n", 60s);
            const auto line_start = got.rfind("* ", got.size() - 10);
            const std::string seq = got.substr(line_start + 2, got.find(' ', line_start + 2) - line_start - 2);
            c_.send("DONE\r\n");
            c_.read_tagged("i" + std::to_string(n_), 10s);
            c_.command("f" + std::to_string(n_), "FETCH " + seq + " (" + velomir_bench::summary_items + ")", 10s);
            c_.command("p" + std::to_string(n_), "FETCH " + seq + " (UID BODY.PEEK[TEXT]<0.2048>)", 10s);
            return Clock::now();
        });
    }

private:
    hv::RawClient c_;
    int n_ = 0;
};

using Program = velomir_bench::RuntimeProgram<TimedShell>;

// Keeps one slot busy with first pages of INBOX until told to stop.
asio::awaitable<void> keep_busy(pl::AppState& state, pl::AccountRecord account, std::atomic<bool>& stop,
                                std::atomic<int>& pages) {
    while (!stop) {
        auto r = co_await pl::with_mail_session(state, account, [](kavrin_core::imap::ImapSession& s) {
            return kavrin_core::imap::list_message_page(s, "INBOX", std::nullopt, 50);
        });
        if (!r.ok()) throw std::runtime_error("busy page: " + r.error().message);
        ++pages;
    }
}

struct Latency {
    double ours, raw;
};

std::vector<Latency> rounds(Program& p, RawIdler& idler, hv::RawClient& appender, int& tag, int& n, int count) {
    std::vector<Latency> out;
    for (int r = 0; r < count; ++r) {
        auto raw_done = idler.arm();
        std::this_thread::sleep_for(300ms);  // the watcher is back in IDLE after the last round
        const std::size_t seen = p.shell.count();
        const auto t0 = Clock::now();
        velomir_bench::raw_append(appender, "w" + std::to_string(++tag), "INBOX", message(++n));
        const auto ours = p.shell.wait_new_mail(seen + 1).first;
        const auto raw = raw_done.get();
        out.push_back({ms_between(t0, ours), ms_between(t0, raw)});
    }
    return out;
}

void print_latency(const char* what, const std::vector<Latency>& l) {
    std::vector<double> ours, raw;
    for (const auto& x : l) {
        ours.push_back(x.ours);
        raw.push_back(x.raw);
    }
    const double mo = median(ours), mr = median(raw);
    std::printf("new-mail latency, %s: watcher %.1f ms, raw idling client %.1f ms (medians of %zu); ratio %.2f\n", what,
                mo, mr, l.size(), mo / mr);
}

}  // namespace

int main() {
    constexpr int kRounds = 15;
    constexpr int kCatchUp = 1000;
    constexpr int kCatchUpRuns = 5;
    hv::Dovecot d{hv::DovecotOptions{}};
    const hv::MailUser u = d.create_user("bench");
    std::this_thread::sleep_for(1100ms);
    int n = 0, tag = 0;
    for (int i = 0; i < 20; ++i) d.append(u, "INBOX", message(++n));

    Program p(d, u);
    RawIdler idler(d, u);
    hv::RawClient appender(d.host(), d.imap_port(), 60s);
    appender.read_until("\r\n");
    appender.command("w0", "LOGIN " + u.name + " " + u.password);

    pl::start_sync(p.app, p.account);
    // Warm-up: the watcher connects and learns its baseline, and one arrival goes round both clients.
    std::this_thread::sleep_for(1s);
    rounds(p, idler, appender, tag, n, 1);

    print_latency("slots free", rounds(p, idler, appender, tag, n, kRounds));

    std::atomic<bool> stop{false};
    std::atomic<int> pages{0};
    for (int i = 0; i < 2; ++i)
        kavrin_core::async::spawn_on_strand(p.rt.io().get_executor(), keep_busy(*p.state, p.account, stop, pages));
    std::this_thread::sleep_for(300ms);
    const int before = pages;
    print_latency("both slots busy", rounds(p, idler, appender, tag, n, kRounds));
    stop = true;
    std::printf("  (%d first pages ran beside it)\n", pages.load() - before);
    std::this_thread::sleep_for(500ms);

    // The catch-up: the watcher is away while 1,000 messages arrive, then fetches them in one go.
    pl::stop_sync_task(*p.state, p.account.id);
    const std::uint32_t last_uid = static_cast<std::uint32_t>(n);
    for (int i = 0; i < kCatchUp; ++i) velomir_bench::raw_append(appender, "c" + std::to_string(i), "INBOX", message(++n));

    hv::RawClient raw(d.host(), d.imap_port(), 60s);
    raw.read_until("\r\n");
    raw.command("r0", "LOGIN " + u.name + " " + u.password);
    raw.command("r1", "SELECT INBOX", 60s);
    std::vector<double> ours, theirs, fetch_only, events;
    std::size_t event_bytes = 0;
    for (int r = 0; r < kCatchUpRuns + 1; ++r) {
        const std::size_t seen = p.shell.count();
        auto t0 = Clock::now();
        std::optional<std::uint32_t> highest;
        p.run([](Program& pr, std::uint32_t last, std::optional<std::uint32_t>& out) -> asio::awaitable<void> {
            out = co_await pl::fetch_new(pr.shell, *pr.state, pr.account, last);
        }(p, last_uid, highest));
        const double a = velomir_bench::ms_since(t0);
        if (!highest || *highest != static_cast<std::uint32_t>(n)) throw std::runtime_error("catch-up missed messages");
        const auto arrival = p.shell.wait_new_mail(seen + 1);
        event_bytes = arrival.second;
        const double to_event = ms_between(t0, arrival.first);
        t0 = Clock::now();
        const std::string set = std::to_string(last_uid + 1) + ":*";
        raw.command("s" + std::to_string(r), "NOOP", 30s);
        raw.command("t" + std::to_string(r), "UID SEARCH UID " + set + " UNDELETED", 30s);
        raw.command("u" + std::to_string(r), "UID FETCH " + set + " (" + velomir_bench::summary_items + ")", 60s);
        raw.command("v" + std::to_string(r), "UID FETCH " + set + " (UID BODY.PEEK[TEXT]<0.2048>)", 60s);
        const double c = velomir_bench::ms_since(t0);
        // Where the time goes: the summaries alone, through the same pooled session.
        t0 = Clock::now();
        p.run([](Program& pr, std::uint32_t last) -> asio::awaitable<void> {
            auto r = co_await pl::with_mail_session(
                *pr.state, pr.account,
                [last](kavrin_core::imap::ImapSession& s) -> asio::awaitable<kavrin_core::Result<std::size_t>> {
                    KC_CO_TRY(auto uids, co_await kavrin_core::imap::uids_above(s, last));
                    KC_CO_TRY(auto sums, co_await kavrin_core::imap::fetch_summaries(s, "INBOX", std::move(uids)));
                    co_return sums.size();
                });
            if (!r.ok()) throw std::runtime_error("summaries: " + r.error().message);
        }(p, last_uid));
        const double s_only = velomir_bench::ms_since(t0);
        if (r > 0) {  // the first run pays for the server's indexing
            ours.push_back(a);
            theirs.push_back(c);
            fetch_only.push_back(s_only);
            events.push_back(to_event);
        }
    }
    const double mo = median(ours), mt = median(theirs);
    std::printf("catch-up of %d new messages: fetch_new %.1f ms, raw SEARCH and FETCH %.1f ms (medians of %d); "
                "ratio %.2f; newMail event %zu bytes\n",
                kCatchUp, mo, mt, kCatchUpRuns, mo / mt, event_bytes);
    std::printf("  the event at the shell after %.1f ms (ratio %.2f); the search and the summaries' fetch and "
                "decoding alone: %.1f ms\n",
                median(events), median(events) / mt, median(fetch_only));
    p.run([](pl::AppState& s) -> asio::awaitable<void> { co_await pl::close_account_session(s, "bench"); }(*p.state));
    p.rt.stop();
    return 0;
}
