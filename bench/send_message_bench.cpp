// send_message with a 25 MB attachment read from disk (the build, the submission to the harness's
// SMTP server, the Sent copy appended to Dovecot) next to a raw client that submits and appends the
// same bytes in the same run; the peak heap of the command. Goals: at most 1.3 times the raw client,
// at most 3 times the attachment in peak heap. Prints figures and ratios; never run as a test.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/base64.hpp"
#include "bench_support.hpp"
#include "commands/dispatch.hpp"
#include "state/mail_session.hpp"
#include "compose/outgoing.hpp"
#include "compose/sending.hpp"
#include "compose/text.hpp"
#include "harness.hpp"
#include "lib/runtime.hpp"
#include "state/app_state.hpp"
#include "support/fake_imap.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace hv = velomir_harness;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// 26,214,400 bytes. The heap figure is printed in units of 1e6 bytes, so a peak of exactly one
// attachment shows as 26.2 MB and 1.00 x.
constexpr std::size_t kAttachment = 25u << 20;
constexpr int kRounds = 5;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }
// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; of five
// values it returns the third, and of an even number the upper of the middle two.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Turns the command's asynchronous answer into a blocking call: resolve or reject stores the
// outcome under the lock, and wait returns it as a success flag and the JSON text.
class Waiter : public pelora_lib::shell::Responder {
public:
    void resolve(pelora_lib::shell::JsonText v) override { set(true, std::move(v.text)); }
    void reject(pelora_lib::shell::JsonText e) override { set(false, std::move(e.text)); }
    std::pair<bool, std::string> wait() {
        std::unique_lock lock(mu_);
        // The predicate covers an answer that arrives before the wait begins, whose notification
        // would otherwise be lost, as well as spurious wake-ups.
        cv_.wait(lock, [&] { return done_; });
        return {ok_, text_};
    }

private:
    void set(bool ok, std::string text) {
        std::lock_guard lock(mu_);
        ok_ = ok;
        text_ = std::move(text);
        done_ = true;
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false, ok_ = false;
    std::string text_;
};

// Reads one whole SMTP reply, which may span lines: in "250-SIZE" the fourth character is a dash
// and more follows, in "250 OK" it is a space and the reply ends. The code is compared with the
// start of the first line, and any other reply throws.
std::string expect(hv::RawClient& c, std::string_view code) {
    std::string all;
    while (true) {
        std::string line = c.read_until("\r\n", std::chrono::minutes(2));
        all += line;
        if (line.size() >= 4 && line[3] == ' ') break;
    }
    if (all.rfind(code, 0) != 0) throw std::runtime_error("raw SMTP: " + all);
    return all;
}

// SMTP ends the message at a line holding a single dot, so a dot that opens a line is doubled and
// the server takes it off again: "a\n.b" goes out as "a\n..b". The reserve leaves 2 percent for
// added dots, which spares a regrowth of the large buffer in ordinary cases.
std::string dot_stuffed(const std::string& m) {
    std::string out;
    out.reserve(m.size() + m.size() / 50);
    bool line_start = true;
    for (char ch : m) {
        if (line_start && ch == '.') out += '.';
        out += ch;
        line_start = ch == '\n';
    }
    return out;
}

// The same exchanges as plainly as they go: one submission, one APPEND with a non-synchronising literal.
void raw_send(const hv::SmtpServer& s, const hv::Dovecot& d, const std::string& user, const std::string& password,
              const std::string& built) {
    // Only the submitted text loses its Bcc header; the Sent copy below is built unchanged.
    const std::string wire = kavrin_core::compose::strip_header(built, "Bcc");
    {
        // The block ends this client before the IMAP one is made, so the two exchanges run one
        // after the other.
        hv::RawClient c(s.host(), s.port(), std::chrono::seconds(10));
        expect(c, "220");
        c.send("EHLO client.test\r\n");
        expect(c, "250");
        c.send("AUTH PLAIN " + kavrin_core::base64_encode(std::string(1, '\0') + user + '\0' + password) + "\r\n");
        expect(c, "235");
        c.send("MAIL FROM:<" + user + ">\r\n");
        expect(c, "250");
        c.send("RCPT TO:<bob@example.org>\r\n");
        expect(c, "250");
        c.send("DATA\r\n");
        expect(c, "354");
        c.send(dot_stuffed(wire));
        // The leading CRLF makes sure the final dot starts a line, whatever the message ends with.
        c.send("\r\n.\r\n");
        expect(c, "250");
        c.send("QUIT\r\n");
        expect(c, "221");
    }
    hv::RawClient c(d.host(), d.imap_port(), std::chrono::seconds(10));
    c.read_until("\r\n");
    c.command("r1", "LOGIN \"" + user + "\" \"" + password + "\"");
    // The announced length must be the exact byte count of built, which is sent without
    // dot-stuffing; the plus sign lets the bytes follow without waiting for the server's go-ahead.
    c.send("r2 APPEND Sent (\\Seen) {" + std::to_string(built.size()) + "+}\r\n");
    c.send(built);
    c.send("\r\n");
    const std::string answer = c.read_tagged("r2", std::chrono::minutes(2));
    if (answer.find("r2 OK") == std::string::npos) throw std::runtime_error("raw APPEND: " + answer);
    c.command("r3", "LOGOUT");
}

}  // namespace

int main() {
    const std::string user = "bench" + std::to_string(::getpid()) + "@example.org", password = "bench-pw";
    hv::Dovecot dovecot;
    dovecot.add_user(user, password);
    // The limit has to leave room for the encoded size: base64 turns the 26,214,400 bytes into
    // about 35 million before line breaks, well under 268,435,456.
    hv::SmtpServer smtp({.users = {{user, password}}, .require_starttls = false, .size_limit = 256u << 20,
                         .plain_auth = true, .starttls = false});
    // Gives Dovecot time to notice the user just added, as it rereads its users at most once a
    // second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));

    pelora_test::TempDir dir;
    const std::string path = (dir.path() / "report.bin").string();
    {
        // The fixed seed gives the same bytes in every run. The block frees the 25 MB string
        // before any heap is measured, and the temporary stream is closed, and so flushed, at the
        // end of its statement.
        std::mt19937_64 rng(7);
        std::string bytes(kAttachment, '\0');
        for (auto& ch : bytes) ch = static_cast<char>(rng());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    pelora_test::RecordingShell shell;
    pelora_lib::Runtime rt{4, 2};
    pelora_lib::App app{shell, rt.io().get_executor(), rt.blocking().get_executor(), {}};
    auto secrets = std::make_shared<pelora_test::MemorySecrets>();
    secrets->entries[{"Velomir", user}] = password;
    pelora_lib::AppServices services{rt.blocking().get_executor(), secrets, pelora_lib::mailbox_session_backend(),
                                     nullptr};
    auto state = app.states.manage(
        std::make_shared<pelora_lib::AppState>(pelora_lib::load_store(dir.path()), "", std::move(services)));
    pelora_lib::AccountRecord account;
    account.id = "bench";
    account.email = user;
    account.display_name = "Bench";
    account.imap = {dovecot.host(), dovecot.imap_port(), kavrin_core::Security::Plain};
    account.smtp = {smtp.host(), smtp.port(), kavrin_core::Security::Plain};
    // The command names the account only by its id, "bench", so the record has to be in the store
    // before the first send.
    state->store().accounts.push_back(account);
    state->chosen_attachments.remember({path});

    const json message = {{"to", json::array({{{"name", "Bob"}, {"email", "bob@example.org"}}})},
                          {"subject", "Quarterly report"},
                          {"html", "<p>The report is attached.</p>"},
                          {"attachments", json::array({{{"filename", "report.bin"},
                                                        {"mimeType", "application/octet-stream"},
                                                        {"path", path}}})}};
    // Dispatches the command and blocks until it is answered, so the time around a call covers the
    // whole send. A rejection throws, which keeps a failed send out of the figures.
    auto send = [&] {
        auto responder = std::make_shared<Waiter>();
        pelora_lib::shell::Invocation inv{"send_message", {{"accountId", "bench"}, {"message", message}}, "main",
                                          responder};
        pelora_lib::commands::dispatch_command(app, inv);
        auto [ok, text] = responder->wait();
        if (!ok) throw std::runtime_error("send_message: " + text);
    };

    // The raw client's bytes: what the command builds, built once outside the timing.
    kavrin_core::compose::OutgoingMessage m;
    // These fields repeat the JSON message above and must be changed along with it, or the two
    // sides would send different bytes.
    m.to = {{"Bob", "bob@example.org"}};
    m.subject = "Quarterly report";
    m.html = "<p>The report is attached.</p>";
    m.attachments = {{"report.bin", "application/octet-stream", std::nullopt, path}};
    auto built = kavrin_core::compose::build_outgoing_message(receipt_fields(account), m, "bench@example.org", false,
                                                              attachment_build_options(*state));
    if (!built.ok()) throw std::runtime_error(built.error().text);

    send();  // the pooled session opened, the folder list cached: what every later send finds
    raw_send(smtp, dovecot, user, password, *built);

    std::vector<double> ours, raw;
    std::size_t peak = 0;
    for (int i = 0; i < kRounds; ++i) {
        // Whatever is already live, the built message included, is taken off the peak. With 40 MB
        // live before and a peak of 100 MB, the send counts for 60 MB.
        const std::size_t before = bench::heap_live();
        bench::reset_peak();
        auto t = Clock::now();
        send();
        ours.push_back(ms_since(t));
        // Read before raw_send runs, since its stripped and dot-stuffed copies would raise the
        // peak too. The largest round is kept, not the median, because the goal is an upper bound.
        peak = std::max(peak, bench::heap_peak() - before);
        t = Clock::now();
        raw_send(smtp, dovecot, user, password, *built);
        raw.push_back(ms_since(t));
    }
    const double a = median(ours), b = median(raw);
    std::printf("send_message, 25 MB attachment: %.0f ms (median of %d); raw client: %.0f ms\n", a, kRounds, b);
    std::printf("send_message / raw client: %.2f (goal at most 1.3)\n", a / b);
    std::printf("peak heap of send_message: %.1f MB = %.2f x the attachment (goal at most 3)\n", peak / 1e6,
                static_cast<double>(peak) / kAttachment);
    rt.stop();
    return 0;
}
