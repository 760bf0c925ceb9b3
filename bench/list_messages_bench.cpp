// list_messages through the dispatcher (first page of 50 of a 100,000-message folder, JSON answer
// included) next to the same exchange by a raw client in the same run; get_message of 1 MB and
// 20 MB messages: time and the growth of peak memory. Prints times and ratios; never run as a test.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/command_bench.hpp"

namespace {

namespace hv = velomir_harness;
namespace fs = std::filesystem;
using nlohmann::json;
using velomir_bench::Clock;
using velomir_bench::median;
using velomir_bench::ms_since;
using velomir_bench::peak_kb;
using Bench = velomir_bench::CommandBench;

std::string message(int n, std::size_t body_bytes = 0) {
    std::string body = "Hello, this is the body of message " + std::to_string(n) + ".\r\n";
    while (body.size() < body_bytes) body += "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod.\r\n";
    return "From: Sender " + std::to_string(n % 97) + " <s" + std::to_string(n % 97) +
           "@example.org>\r\nTo: reader@example.org\r\nSubject: Message number " + std::to_string(n) +
           "\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\nMessage-ID: <b" + std::to_string(n) +
           "@example.org>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

void write_maildir(const fs::path& maildir, int count) {
    for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(maildir / sub);
    for (int i = 1; i <= count; ++i) {
        const std::string m = message(i);
        std::ofstream(maildir / "cur" / (std::to_string(1700000000 + i) + ".M" + std::to_string(i) + "P1.bench,S=" +
                                         std::to_string(m.size()) + ":2,"),
                      std::ios::binary)
            << m;
    }
}

const char* kItems =
    "UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (LIST-UNSUBSCRIBE LIST-ID "
    "PRECEDENCE X-PELORA-SEND-AT IMPORTANCE X-PRIORITY PRIORITY REFERENCES IN-REPLY-TO)]";

// What the command asks of a session that has the folder selected already, as plainly as it goes.
void raw_page(hv::RawClient& c, int& tag) {
    auto t = [&] { return "r" + std::to_string(++tag); };
    c.command(t(), "NOOP", std::chrono::seconds(30));
    const std::string search = c.command(t(), "UID SEARCH RETURN (ALL) UNDELETED", std::chrono::seconds(30));
    const auto all = search.find(" ALL ");
    if (all == std::string::npos) throw std::runtime_error("no ESEARCH answer");
    const std::string set = search.substr(all + 5, search.find_first_of("\r\n", all + 5) - all - 5);
    const auto colon = set.rfind(':');
    const unsigned long top = std::stoul(set.substr(colon == std::string::npos ? set.rfind(',') + 1 : colon + 1));
    const std::string range = std::to_string(top - 49) + ":" + std::to_string(top);
    c.command(t(), "UID FETCH " + range + " (" + kItems + ")", std::chrono::seconds(30));
    c.command(t(), "UID FETCH " + range + " (UID BODY.PEEK[TEXT]<0.2048>)", std::chrono::seconds(30));
}

}  // namespace

int main() {
    constexpr int kMessages = 100'000;
    constexpr int kRuns = 15;
    hv::DovecotOptions options;
    options.extra_config = "mail_location = sdbox:~/mail\n";
    hv::Dovecot d{options};
    const hv::MailUser u = d.create_user("bench");

    const fs::path maildir = fs::path(d.dir()) / "import" / "Maildir";
    const auto w0 = Clock::now();
    write_maildir(maildir, kMessages);
    hv::run({"chown", "-R", "nobody:nogroup", (fs::path(d.dir()) / "import").string()});
    const auto imported = hv::run({"doveadm", "-c", d.config_path(), "import", "-u", u.name,
                                   "maildir:" + maildir.string(), "", "mailbox", "INBOX"},
                                  {}, std::chrono::minutes(5));
    if (imported.status != 0) throw std::runtime_error("doveadm import: " + imported.err);
    d.append(u, "Archive", message(1, 1 << 20));
    d.append(u, "Archive", message(2, 20 << 20));
    std::printf("wrote and imported %d messages in %.1f s\n", kMessages, ms_since(w0) / 1000);

    Bench b(d, u);
    hv::RawClient raw(d.host(), d.imap_port(), std::chrono::seconds(60));
    raw.read_until("\r\n");
    raw.command("r0", "LOGIN " + u.name + " " + u.password);
    raw.command("r00", "SELECT INBOX", std::chrono::seconds(60));
    int tag = 0;
    std::vector<double> ours, theirs;
    std::size_t answer_bytes = 0;
    for (int r = 0; r < kRuns + 1; ++r) {
        auto t0 = Clock::now();
        answer_bytes = b.call("list_messages", {{"folder", "INBOX"}, {"limit", 50}}).size();
        const double a = ms_since(t0);
        t0 = Clock::now();
        raw_page(raw, tag);
        const double c = ms_since(t0);
        if (r > 0) {  // the first run connects and pays for indexing
            ours.push_back(a);
            theirs.push_back(c);
        }
    }
    const double mo = median(ours), mt = median(theirs);
    std::printf("list_messages, first page of 50 of %d (answer %zu bytes): command %.2f ms, raw exchange %.2f ms "
                "(medians of %d); ratio %.2f\n",
                kMessages, answer_bytes, mo, mt, kRuns, mo / mt);

    for (std::uint32_t uid : {1u, 2u}) {
        const long before = peak_kb();
        const auto t0 = Clock::now();
        const std::size_t bytes = b.call("get_message", {{"folder", "Archive"}, {"uid", uid}}).size();
        const double a = ms_since(t0);
        const auto t1 = Clock::now();
        raw.command("g" + std::to_string(uid), "SELECT Archive", std::chrono::seconds(60));
        raw.command("h" + std::to_string(uid), "UID FETCH " + std::to_string(uid) + " BODY.PEEK[]", std::chrono::seconds(120));
        const double c = ms_since(t1);
        std::printf("get_message of %s (answer %zu bytes): command %.1f ms, raw fetch %.1f ms, peak memory +%ld MB\n",
                    uid == 1 ? "1 MB" : "20 MB", bytes, a, c, (peak_kb() - before) / 1024);
    }
    return 0;
}
