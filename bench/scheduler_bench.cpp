// One scheduler tick of an account whose Drafts holds 5,000 messages (10 of them scheduled, 3 due) and
// whose snoozed folder holds 10,000 (100 due): the send step (search, summaries, each due draft read,
// submitted over SMTP, copied to Sent and removed) and the wake step (folder lookup, search, flags, the
// move back to INBOX and the keywords taken off), next to a raw client doing the same IMAP and SMTP
// exchange in the same run. Each run first puts 3 due drafts and 100 due snoozed messages in place
// (not timed). Prints times and the ratio; never run as a test.

#include <algorithm>
#include <cstdio>
#include <future>
#include <stdexcept>
#include <thread>

#include "base/async/strand.hpp"
#include "base/base64.hpp"
#include "base/log.hpp"
#include "state/mail_session.hpp"
#include "app/app.hpp"
#include "lib/runtime.hpp"
#include "schedule/scheduler_records.hpp"
#include "schedule/send_due_scheduled.hpp"
#include "schedule/wake_due_snoozed.hpp"
#include "schedule/wake_retry.hpp"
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

// Shared by the set-up and the checks. main fills the folders to the full count minus these and
// prepare adds them back, so a tick starts with 4,997 + 3 drafts and 9,900 + 100 snoozed messages.
constexpr int kDueDrafts = 3, kDueSnoozed = 100;
// prepare sets this keyword and raw_tick searches the flags for it as plain text. The other
// snoozed messages carry $snz_40000000, which does not contain it.
const std::string kDueKeyword = "$snz_1000";  // long past

// extra goes in as it stands between two headers, so it must be empty or whole header lines ending
// in CRLF. The id lands in the Subject and the Message-ID, where raw_tick looks for "-due"; n only
// picks one of 50 recipients.
std::string message(const std::string& id, int n, const std::string& extra = "") {
    return "From: Me <me@example.org>\r\nTo: someone" + std::to_string(n % 50) +
           "@example.org\r\nSubject: Message " + id + "\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\nMessage-ID: <" + id +
           "@example.org>\r\n" + extra + "Content-Type: text/plain; charset=utf-8\r\n\r\nBody of message " + id + ".\r\n";
}

using Program = velomir_bench::RuntimeProgram<>;

std::vector<double> send_steps, wake_steps;

// Runs the send step, then the wake step, and times each on its own. Memory and retry state are
// looked up before each clock starts. A step that handled fewer or more messages than prepare put
// in place throws, so a tick that skipped work cannot pass as a fast one.
asio::awaitable<void> tick(Program& p, std::int64_t now) {
    const pl::SchedulerContext ctx{p.account, *p.state};
    std::atomic<bool> stop{false};
    auto memory = p.state->schedulers.memory(p.account.id);
    const auto t0 = Clock::now();
    auto sent = co_await pl::send_due_scheduled(*memory, ctx, now, stop);
    send_steps.push_back(velomir_bench::ms_since(t0));
    if (!sent.ok() || sent->size() != kDueDrafts) throw std::runtime_error("the send step did not send the due drafts");
    auto retry = p.state->schedulers.wake_retry(p.account.id);
    const auto t1 = Clock::now();
    auto woken = co_await pl::wake_due_snoozed(*retry, ctx, stop, now);
    wake_steps.push_back(velomir_bench::ms_since(t1));
    // All 100 messages must come back under a single entry; the size is tested before at(0) is
    // read.
    if (!woken.ok() || woken->size() != 1 || woken->at(0).second != kDueSnoozed)
        throw std::runtime_error("the wake step did not wake the due messages");
}

// The due work of one run, put in place by the set-up client (not timed).
void prepare(hv::RawClient& setup, const std::string& run, int& tag) {
    std::vector<std::string> drafts, snoozed;
    // This date lies before kNow and the 2031 date of the waiting drafts after it, which is what
    // makes only these three due.
    for (int i = 0; i < kDueDrafts; ++i)
        drafts.push_back(message(run + "-due" + std::to_string(i), i, "X-Pelora-Send-At: 2020-01-01T00:00:00Z\r\n"));
    for (int i = 0; i < kDueSnoozed; ++i) snoozed.push_back(message(run + "-snz" + std::to_string(i), i));
    // The \Draft flag is needed here: the raw client's search asks for DRAFT and would pass over a
    // message without it.
    velomir_bench::raw_append_many(setup, "p" + std::to_string(++tag), "Drafts", "(\\Draft \\Seen)", drafts);
    velomir_bench::raw_append_many(setup, "p" + std::to_string(++tag), "Snoozed", "(\\Seen " + kDueKeyword + ")", snoozed);
}

// Returns the text after the first from up to the next to; "(UID 42 FLAGS" with "UID " and " "
// gives "42". A missing from throws. With a missing to, b is npos and substr stops at the end of
// the text, so the rest is returned.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
    const auto a = text.find(from);
    if (a == std::string::npos) throw std::runtime_error("no \"" + from + "\" in " + text.substr(0, 200));
    const auto b = text.find(to, a + from.size());
    return text.substr(a + from.size(), b - a - from.size());
}

// A message submitted the way the program does it: a connection of its own, AUTH PLAIN, one envelope.
void raw_submit(const hv::SmtpServer& s, const hv::MailUser& u, const std::string& data) {
    hv::RawClient c(s.host(), s.port(), 30s);
    c.read_until("\r\n");
    c.send("EHLO bench\r\n");
    // EHLO is answered by several lines: "250-" marks one with more to follow and "250 " the last.
    // Reading to that and then to its line end leaves nothing over for the AUTH reply.
    c.read_until("250 ");
    c.read_until("\r\n");
    // AUTH PLAIN is an empty identity, the user and the password, parted by NUL bytes. The first
    // NUL is built as a one-character string because the literal "\0" would be taken as empty.
    c.send("AUTH PLAIN " + kavrin_core::base64_encode(std::string(1, '\0') + u.name + '\0' + u.password) + "\r\n");
    c.read_until("\r\n");
    c.send("MAIL FROM:<" + u.name + "> SIZE=" + std::to_string(data.size()) + "\r\n");
    c.read_until("\r\n");
    c.send("RCPT TO:<someone@example.org>\r\n");
    c.read_until("\r\n");
    c.send("DATA\r\n");
    c.read_until("\r\n");
    // The closing dot has to stand on a line of its own, so data must already end in CRLF, as the
    // text from message() does.
    c.send(data + ".\r\n");
    c.read_until("\r\n", 30s);
    c.send("QUIT\r\n");
    c.read_until("\r\n");
}

// The same IMAP and SMTP exchange as one tick, by a client that knows the folders.
std::vector<double> raw_send_steps, raw_wake_steps;

// Leaves its session selected on INBOX, so each call selects Drafts afresh. n must differ between
// calls, as it prefixes the tags: run 2 sends r2.1, r2.2 and so on.
void raw_tick(hv::RawClient& raw, const hv::SmtpServer& smtp, const hv::MailUser& u, const std::string& n) {
    const auto t0 = Clock::now();
    int t = 0;
    const auto tag = [&] { return n + "." + std::to_string(++t); };
    raw.command(tag(), "SELECT Drafts", 30s);
    // An empty HEADER value matches any message that has the field, so all ten scheduled drafts
    // are found, due or not. RETURN (ALL) gives them as one compact set after "ALL ", which the
    // later fetches reuse.
    const std::string found =
        raw.command(tag(), "UID SEARCH RETURN (ALL) UNDELETED DRAFT HEADER X-Pelora-Send-At \"\"", 30s);
    const std::string set = between(found, "ALL ", "\r\n");
    const std::string summaries =
        raw.command(tag(), "UID FETCH " + set + " (" + velomir_bench::summary_items + ")", 30s);
    raw.command(tag(), "UID FETCH " + set + " (UID BODY.PEEK[TEXT]<0.2048>)", 30s);
    // The due ones: their Message-IDs say so here.
    std::vector<std::string> due;
    // Cuts the answer into one row per message at each CRLF followed by "* ". Stepping on by 2
    // skips the CRLF, so the next row starts at its star; after the last row at lies past the end
    // and the loop stops.
    for (std::size_t at = 0; at < summaries.size();) {
        const std::size_t end = std::min(summaries.find("\r\n* ", at), summaries.size());
        const std::string row = summaries.substr(at, end - at);
        if (row.find("-due") != std::string::npos) due.push_back(between(row, "UID ", " "));
        at = end + 2;
    }
    if (due.size() != kDueDrafts) throw std::runtime_error("raw: " + std::to_string(due.size()) + " due drafts");
    for (const std::string& uid : due) {
        const std::string whole = raw.command(tag(), "UID FETCH " + uid + " (UID BODY.PEEK[])", 30s);
        const auto open = whole.find("}\r\n") + 3;
        // The literal's length stands in braces just before its bytes: for "{312}" the parse stops
        // at the closing brace and 312 bytes are taken from open. This keeps the closing
        // parenthesis and the tagged line out of the message.
        const std::size_t size = std::stoul(whole.substr(whole.rfind('{', open) + 1));
        std::string data = whole.substr(open, size);
        raw_submit(smtp, u, data);
        velomir_bench::raw_append(raw, tag(), "Sent (\\Seen)", data);
        // Deletion comes after the submission and the Sent copy, so a failure that throws earlier
        // leaves the draft in place. APPEND does not change the selected folder, so the UID still
        // refers to Drafts.
        raw.command(tag(), "UID STORE " + uid + " +FLAGS.SILENT (\\Deleted)", 30s);
        raw.command(tag(), "UID EXPUNGE " + uid, 30s);
    }
    raw_send_steps.push_back(velomir_bench::ms_since(t0));
    const auto t1 = Clock::now();
    // The answer is not used, since this client knows the folder names; the command is sent to
    // match the tick's folder lookup. The same goes for the search below, as the flags are then
    // fetched for 1:*.
    raw.command(tag(), "LIST \"\" \"*\" RETURN (SPECIAL-USE)", 30s);
    raw.command(tag(), "SELECT Snoozed", 30s);
    raw.command(tag(), "UID SEARCH RETURN (ALL) UNDELETED", 30s);
    const std::string flags = raw.command(tag(), "UID FETCH 1:* (UID FLAGS)", 60s);
    std::vector<std::string> woken;
    // From each hit on the keyword, goes back to the "* " that opens its row and reads the UID
    // between the two. The step past the hit keeps the next find from returning it again.
    for (std::size_t at = 0; (at = flags.find(kDueKeyword, at)) != std::string::npos; ++at) {
        const auto row = flags.rfind("* ", at);
        woken.push_back(between(flags.substr(row, at - row), "UID ", " "));
    }
    std::string wake_set;
    for (const std::string& uid : woken) wake_set += (wake_set.empty() ? "" : ",") + uid;
    // Has to come before the move, because the messages get new UIDs in INBOX and these would no
    // longer name them.
    raw.command(tag(), "UID STORE " + wake_set + " -FLAGS.SILENT (\\Seen)", 30s);
    const std::string moved = raw.command(tag(), "UID MOVE " + wake_set + " INBOX", 30s);
    // COPYUID lists the validity value, the old UIDs and the new ones, as in "1700 9901:10000
    // 1:100". The part after the last space, 1:100, is what the keyword is taken off in INBOX.
    const std::string copies = between(moved, "[COPYUID ", "]");
    raw.command(tag(), "SELECT INBOX", 30s);
    raw.command(tag(), "UID STORE " + copies.substr(copies.rfind(' ') + 1) + " -FLAGS.SILENT (" + kDueKeyword + ")", 30s);
    raw_wake_steps.push_back(velomir_bench::ms_since(t1));
}

}  // namespace

int main() {
    (void)kavrin_core::log::install();  // VELOMIR_LOG shows the exchange
    constexpr int kDrafts = 5000, kScheduled = 10, kSnoozed = 10000, kRuns = 7;
    // Passed in as the current time instead of reading the clock. As Unix seconds it falls in
    // March 2030, between the two send dates used in the drafts.
    constexpr std::int64_t kNow = 1'900'000'000;
    hv::Dovecot d{hv::DovecotOptions{}};
    const hv::MailUser u{"bench@example.org", "bench-secret"};
    d.add_user(u.name, u.password);
    hv::SmtpServer smtp{hv::SmtpOptions{.users = {{u.name, u.password}}, .plain_auth = true, .starttls = false}};
    std::this_thread::sleep_for(1100ms);  // Dovecot reads its users at most once a second
    hv::RawClient raw(d.host(), d.imap_port(), 120s);
    raw.read_until("\r\n");
    raw.command("a0", "LOGIN " + u.name + " " + u.password);
    raw.command("a1", "CREATE Snoozed", 30s);
    hv::RawClient setup(d.host(), d.imap_port(), 120s);
    setup.read_until("\r\n");
    setup.command("b0", "LOGIN " + u.name + " " + u.password);
    // 4997 / 7 gives 713, so drafts 0, 713 and so on to 4278 are scheduled. The second test in the
    // loop is needed because 4991 is a multiple of 713 too and would make an eighth.
    int tag = 0;
    // The scheduled drafts not yet due, among ordinary ones; the due ones come with each run.
    const int step = (kDrafts - kDueDrafts) / (kScheduled - kDueDrafts);
    std::vector<std::string> batch;
    for (int i = 0; i < kDrafts - kDueDrafts; ++i) {
        const bool scheduled = i % step == 0 && i / step < kScheduled - kDueDrafts;
        batch.push_back(message("d" + std::to_string(i), i, scheduled ? "X-Pelora-Send-At: 2031-01-01T00:00:00Z\r\n" : ""));
        // Sends 500 at a time; the second condition flushes the last, shorter batch, here 497
        // messages.
        if (batch.size() == 500 || i + 1 == kDrafts - kDueDrafts) {
            velomir_bench::raw_append_many(setup, "d" + std::to_string(++tag), "Drafts", "(\\Draft \\Seen)", batch);
            batch.clear();
        }
    }
    for (int i = 0; i < kSnoozed - kDueSnoozed; ++i) {
        batch.push_back(message("s" + std::to_string(i), i));
        if (batch.size() == 500 || i + 1 == kSnoozed - kDueSnoozed) {
            velomir_bench::raw_append_many(setup, "s" + std::to_string(++tag), "Snoozed", "(\\Seen $snz_40000000)", batch);
            batch.clear();
        }
    }

    Program p(d, u);
    p.account.smtp = {smtp.host(), smtp.port(), kavrin_core::Security::Plain};
    // The program's own copy of the account and the stored record both get the harness's SMTP
    // server, so the two agree.
    p.state->store().accounts.at(0).smtp = p.account.smtp;
    std::vector<double> ours, theirs;
    for (int r = 0; r < kRuns + 1; ++r) {
        const std::string n = std::to_string(r);
        // Each side gets its own due messages just before its clock starts and takes them out
        // again, so both meet folders of the same size. The run name keeps the ids apart, as in
        // ours2-due0 and raw2-due0.
        prepare(setup, "ours" + n, tag);
        auto t0 = Clock::now();
        p.run(tick(p, kNow));
        const double a = velomir_bench::ms_since(t0);
        prepare(setup, "raw" + n, tag);
        t0 = Clock::now();
        raw_tick(raw, smtp, u, "r" + n);
        const double b = velomir_bench::ms_since(t0);
        if (r > 0) {  // the first run pays for the server's indexing
            ours.push_back(a);
            theirs.push_back(b);
        }
    }
    const double mo = median(ours), mt = median(theirs);
    const double load = velomir_bench::load_average();
    std::printf("scheduler tick, Drafts %d (%d scheduled, %d due), Snoozed %d (%d due): tick %.1f ms, raw client %.1f ms "
                "(medians of %d); ratio %.2f (goal 1.30), load %.1f\n",
                kDrafts, kScheduled, kDueDrafts, kSnoozed, kDueSnoozed, mo, mt, kRuns, mo / mt, load);
    std::printf("  send step %.1f ms (raw %.1f ms), wake step %.1f ms (raw %.1f ms)\n", median(send_steps),
                median(raw_send_steps), median(wake_steps), median(raw_wake_steps));
    // Closing the session is itself a coroutine on the runtime, so it has to finish before stop.
    p.run([](pl::AppState& s) -> asio::awaitable<void> { co_await pl::close_account_session(s, "bench"); }(*p.state));
    p.rt.stop();
    return 0;
}
