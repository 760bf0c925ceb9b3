// snooze_messages of 2,000 UIDs of INBOX through the dispatcher, next to a raw client doing the same
// work in the same run (FETCH of the flags, MOVE to the snoozed folder, STORE of the keyword). Between
// runs a set-up client moves the messages back and takes the keyword off (not timed). Prints times and
// the ratio; never run as a test.

#include <cstdio>
#include <future>
#include <stdexcept>
#include <thread>

#include "commands/dispatch.hpp"
#include "support/fake_imap.hpp"
#include "support/harness_timing.hpp"
#include "support/runtime_program.hpp"

namespace {

namespace hv = velomir_harness;
namespace pl = pelora_lib;
using velomir_bench::Clock;
using velomir_bench::median;
using namespace std::chrono_literals;

constexpr int kMessages = 2000, kRuns = 7;
const char* kUntil = "2030-01-01T00:00:00Z";
// 2030-01-01T00:00:00Z is 1,893,456,000 seconds after the epoch, and divided by 60 that is
// 31,557,600. The two constants have to change together, because put_back takes off exactly this
// keyword.
const std::string kKeyword = "$snz_31557600";  // kUntil in minutes

std::string message(int n) {
    const std::string id = std::to_string(n);
    return "From: Someone <someone@example.org>\r\nTo: me@example.org\r\nSubject: Message " + id +
           "\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\nMessage-ID: <m" + id +
           "@example.org>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody of message " + id + ".\r\n";
}

// Lets the main thread wait for an answer that arrives on one of the run time's threads. The
// promise can be set once and its future fetched once, so each command needs a new Reply.
class Reply : public pl::shell::Responder {
public:
    void resolve(pl::shell::JsonText) override { done_.set_value(true); }
    void reject(pl::shell::JsonText e) override {
        // Stored before the promise is set, so that wait, once released, can read the text without
        // a lock.
        text_ = e.text;
        done_.set_value(false);
    }
    void wait() {
        if (!done_.get_future().get()) throw std::runtime_error("snooze_messages failed: " + text_);
    }

private:
    std::promise<bool> done_;
    std::string text_;
};

// Cuts out what lies between two markers: from "[COPYUID 9 1:3 5:7]" the call in main gets "9 1:3
// 5:7". A missing first marker throws; without a second one the result runs to the end of the
// text.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
    const auto a = text.find(from);
    if (a == std::string::npos) throw std::runtime_error("no \"" + from + "\" in " + text.substr(0, 200));
    const auto b = text.find(to, a + from.size());
    return text.substr(a + from.size(), b - a - from.size());
}

// Selects INBOX anew and reads the UIDs from the SEARCH reply, so that they match the folder as
// the last put_back left it. An empty folder gives an empty list.
std::vector<std::uint32_t> inbox_uids(hv::RawClient& c, const std::string& tag) {
    c.command(tag + "s", "SELECT INBOX", 30s);
    const std::string line = c.command(tag + "f", "UID SEARCH ALL", 30s);
    std::vector<std::uint32_t> out;
    // "* SEARCH" is 8 characters long, so at lands just behind it, on the space before the first
    // number or on the line end.
    std::size_t at = line.find("* SEARCH") + 8;
    const std::size_t end = line.find("\r\n", at);
    while (at < end) {
        while (at < end && line[at] == ' ') ++at;
        std::size_t next = line.find_first_of(" \r", at);
        // After a trailing space at already stands on the line end and next equals it; the test
        // then skips the empty piece, which stoul would reject.
        if (next > at) out.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(at, next - at))));
        at = next;
    }
    return out;
}

// Brings the folders back to their starting state. The keyword travels with the messages, so it is
// removed after the move, in INBOX. The move gives the messages new UIDs there, which is why main
// asks for them again in each pass.
void put_back(hv::RawClient& c, const std::string& tag) {
    c.command(tag + "a", "SELECT Snoozed", 30s);
    c.command(tag + "b", "UID MOVE 1:* INBOX", 60s);
    c.command(tag + "c", "SELECT INBOX", 30s);
    c.command(tag + "d", "UID STORE 1:* -FLAGS.SILENT (" + kKeyword + ")", 60s);
}

}  // namespace

int main() {
    hv::Dovecot d{hv::DovecotOptions{}};
    const hv::MailUser u{"bench@example.org", "bench-secret"};
    d.add_user(u.name, u.password);
    std::this_thread::sleep_for(1100ms);  // Dovecot reads its users at most once a second
    hv::RawClient setup(d.host(), d.imap_port(), 120s);
    setup.read_until("\r\n");
    setup.command("a0", "LOGIN " + u.name + " " + u.password);
    setup.command("a1", "CREATE Snoozed", 30s);
    std::vector<std::string> all;
    for (int i = 0; i < kMessages; ++i) all.push_back(message(i));
    velomir_bench::raw_append_many(setup, "m", "INBOX", "", all);
    hv::RawClient raw(d.host(), d.imap_port(), 120s);
    raw.read_until("\r\n");
    raw.command("r0", "LOGIN " + u.name + " " + u.password);

    velomir_bench::RuntimeProgram<> p(d, u);
    std::vector<double> ours, theirs;
    for (int r = 0; r < kRuns + 1; ++r) {
        const std::string n = std::to_string(r);
        const std::vector<std::uint32_t> uids = inbox_uids(setup, "u" + n);
        // Both arms must work on the full set; a message lost on the way back would make the later
        // times look better.
        if (uids.size() != kMessages) throw std::runtime_error("INBOX holds " + std::to_string(uids.size()));
        auto reply = std::make_shared<Reply>();
        pl::shell::Invocation inv{"snooze_messages",
                                  {{"accountId", "bench"}, {"folder", "INBOX"}, {"uids", uids}, {"until", kUntil}},
                                  "main",
                                  reply};
        auto t0 = Clock::now();
        pl::commands::dispatch_command(p.app, inv);
        reply->wait();
        // Taken before put_back, so the restoring stays out of the figure.
        const double a = velomir_bench::ms_since(t0);
        put_back(setup, "p" + n);

        t0 = Clock::now();
        raw.command("e" + n, "SELECT INBOX", 30s);
        raw.command("f" + n, "UID FETCH 1:* (UID FLAGS)", 60s);
        const std::string moved = raw.command("g" + n, "UID MOVE 1:* Snoozed", 60s);
        // MOVE answers with the folder's UIDVALIDITY, the source UIDs and the new UIDs, such as "9
        // 1:2000 2001:4000". The text after the last space, 2001:4000, is what STORE needs.
        const std::string copies = between(moved, "[COPYUID ", "]");
        // UID STORE acts on the selected folder, and the moved messages are now in Snoozed.
        raw.command("h" + n, "SELECT Snoozed", 30s);
        raw.command("i" + n, "UID STORE " + copies.substr(copies.rfind(' ') + 1) + " +FLAGS (" + kKeyword + ")", 60s);
        const double b = velomir_bench::ms_since(t0);
        put_back(setup, "q" + n);
        // Pass 0 is run but not counted: in it the program touches the account for the first time,
        // while the raw client is already logged in. That leaves kRuns figures for each side.
        if (r > 0) {
            ours.push_back(a);
            theirs.push_back(b);
        }
    }
    const double mo = median(ours), mt = median(theirs);
    const double load = velomir_bench::load_average();
    std::printf("snooze_messages of %d UIDs: command %.1f ms, raw FETCH, MOVE and STORE %.1f ms (medians of %d); "
                "ratio %.2f (goal 1.30), load %.1f\n",
                kMessages, mo, mt, kRuns, mo / mt, load);
    // The session is closed while the I/O threads still run, since the coroutine needs them. The
    // state goes in as a parameter and not as a capture, because the lambda object may be gone
    // before its coroutine ends.
    p.run([](pl::AppState& s) -> asio::awaitable<void> { co_await pl::close_account_session(s, "bench"); }(*p.state));
    p.rt.stop();
    return 0;
}
