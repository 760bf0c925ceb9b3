// export_folder of a 10,000-message folder (about 4 KiB each, plus one of 20 MiB) next to mbsync pulling
// the same folder in the same run; import_mail of the written mbox next to a minimal raw client that
// APPENDs the same messages one by one; and the peak memory of importing a synthetic 512 MiB mbox.
// Prints times, ratios and memory; never run as a test.
//
// Goals: export at most 1.2x mbsync, import at most 1.15x the raw client, the 512 MiB import at most
// 32 MiB (4 batches) above the idle process.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "files/picked_files.hpp"
#include "mail_io/mail_job_control.hpp"
#include "mbox/mbox.hpp"
#include "support/command_bench.hpp"

namespace {

namespace hv = velomir_harness;
namespace fs = std::filesystem;
using nlohmann::json;
using velomir_bench::Clock;
using velomir_bench::median;
using velomir_bench::ms_since;

std::string message(std::size_t n, std::size_t size) {
    std::string m = fmt::format(
        "From: Sender {} <s{}@example.org>\r\nTo: reader@example.org\r\nSubject: Message number {}\r\n"
        "Date: Mon, 01 Jan 2024 10:00:00 +0000\r\nMessage-ID: <m{}@example.org>\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\n",
        n % 97, n % 97, n, n);
    while (m.size() < size) m += "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod.\r\n";
    return m;
}

long rss_kb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

struct Jobs : velomir_bench::CommandBench {
    Jobs(const hv::Dovecot& d, const hv::MailUser& u) : CommandBench(d, u) {
        app.states.manage(std::make_shared<pelora_lib::MailJobControl>());
        app.states.manage(std::make_shared<pelora_lib::PickedMailFiles>());
    }
    void export_to(const fs::path& file) {
        shell.save_answers.push_back(file.string());
        call("export_folder", {{"folder", "INBOX"}, {"format", "mbox"}});
    }
    std::string import(const fs::path& file) {
        shell.open_answers.push_back(std::vector<std::string>{file.string()});
        call("pick_mail_files", json::object());
        return call("import_mail", {{"folder", "INBOX"}, {"paths", {file.string()}}});
    }
};

double mbsync_pull(const hv::Dovecot& d, const hv::MailUser& u, const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir / "local");
    const fs::path rc = dir / "mbsyncrc";
    std::ofstream(rc) << fmt::format(
        // one fsync per run, as the export does, not one per message
        "FSync no\n\nIMAPAccount bench\nHost {}\nPort {}\nUser {}\nPass {}\nSSLType None\nAuthMechs LOGIN\n\n"
        "IMAPStore remote\nAccount bench\n\nMaildirStore local\nPath {}/\nInbox {}/INBOX\n\n"
        "Channel pull\nFar :remote:INBOX\nNear :local:INBOX\nSync Pull\nCreate Near\nSyncState *\n",
        d.host(), d.imap_port(), u.name, u.password, (dir / "local").string(), (dir / "local").string());
    const auto t0 = Clock::now();
    const auto r = hv::run({VELOMIR_BENCH_MBSYNC, "-q", "-c", rc.string(), "-a"}, {}, std::chrono::minutes(10));
    const double ms = ms_since(t0);
    if (r.status != 0) throw std::runtime_error("mbsync: " + r.err);
    return ms;
}

// SELECT-free APPENDs, one at a time, each waiting for its tagged answer.
double raw_appends(const hv::Dovecot& d, const hv::MailUser& u, const std::vector<std::string>& messages) {
    hv::RawClient c(d.host(), d.imap_port(), std::chrono::seconds(60));
    c.read_until("\r\n");
    c.command("r0", "LOGIN " + u.name + " " + u.password);
    const auto t0 = Clock::now();
    int tag = 0;
    for (const auto& m : messages) {
        const std::string t = fmt::format("a{}", ++tag);
        c.send(fmt::format("{} APPEND INBOX (\\Seen) \"01-Jan-2024 10:00:00 +0000\" {{{}+}}\r\n", t, m.size()));
        c.send(m);
        c.send("\r\n");
        const std::string answer = c.read_tagged(t, std::chrono::seconds(60));
        if (answer.find(t + " OK") == std::string::npos) throw std::runtime_error("raw APPEND: " + answer);
    }
    return ms_since(t0);
}

}  // namespace

int main() {
    constexpr std::size_t kMessages = 10'000;
    constexpr int kRuns = 3;
    constexpr int kImportRuns = 1;  // 10,000 APPENDs each way take a while
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // without the server's fsync per APPEND, which would hide both clients' own cost
    hv::Dovecot d({.extra_config = "mail_fsync = never\n"});
    pelora_test::TempDir dir;

    // memory first, while the process is still small: a 512 MiB mbox of 1,024 messages of 512 KiB
    {
        const hv::MailUser u = d.create_user("big");
        const fs::path big = dir / "big.mbox";
        {
            std::ofstream out(big, std::ios::binary);
            for (std::size_t i = 0; i < 1024; ++i) {
                std::string one;
                kavrin_core::mbox::append_mbox_message(one, std::nullopt, message(i, 512 * 1024 - 600));
                out << one;
            }
        }
        Jobs b(d, u);
        const long idle = rss_kb();
        const auto t0 = Clock::now();
        const std::string answer = b.import(big);
        std::printf("import of a %.0f MiB mbox: %.1f s, peak %.1f MiB above idle (goal 32); %s\n",
                    static_cast<double>(fs::file_size(big)) / 1048576, ms_since(t0) / 1000,
                    static_cast<double>(velomir_bench::peak_kb() - idle) / 1024, answer.substr(0, 40).c_str());
        fs::remove(big);
    }

    const hv::MailUser u = d.create_user("bench");
    d.fill_maildir(u, "INBOX", kMessages, [](std::size_t i) { return message(i, 4096); });
    d.append(u, "INBOX", message(kMessages, 20 * 1048576));
    {
        // the server indexes the folder once, before either client is timed
        hv::RawClient warm(d.host(), d.imap_port(), std::chrono::seconds(120));
        warm.read_until("\r\n");
        warm.command("w0", "LOGIN " + u.name + " " + u.password);
        warm.command("w1", "SELECT INBOX", std::chrono::seconds(120));
        warm.command("w2", "FETCH 1:* (UID RFC822.SIZE)", std::chrono::seconds(120));
    }

    Jobs b(d, u);
    std::vector<double> ours, theirs;
    const fs::path file = dir / "out.mbox";
    for (int r = 0; r < kRuns; ++r) {
        auto t0 = Clock::now();
        b.export_to(file);
        ours.push_back(ms_since(t0));
        theirs.push_back(mbsync_pull(d, u, dir / "mbsync"));
        std::printf("  export run %d: %.0f ms, mbsync %.0f ms\n", r, ours.back(), theirs.back());
    }
    const double eo = median(ours), et = median(theirs);
    std::printf("export of %zu messages + 20 MiB (%.1f MiB file): export_folder %.0f ms, mbsync %.0f ms "
                "(medians of %d); ratio %.2f (goal 1.2)\n",
                kMessages, static_cast<double>(fs::file_size(file)) / 1048576, eo, et, kRuns, eo / et);

    std::ifstream in(file, std::ios::binary);
    const std::string data{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::string> messages = kavrin_core::mbox::read_single_or_mbox("out.mbox", data);
    std::vector<double> imp, raw;
    for (int r = 0; r < kImportRuns; ++r) {
        const hv::MailUser target = d.create_user("into");
        Jobs j(d, target);
        auto t0 = Clock::now();
        j.import(file);
        imp.push_back(ms_since(t0));
        std::printf("  import run %d: %.0f ms\n", r, imp.back());
        raw.push_back(raw_appends(d, d.create_user("raw"), messages));
        std::printf("  raw run %d: %.0f ms\n", r, raw.back());
    }
    const double io = median(imp), ir = median(raw);
    std::printf("import of %zu messages: import_mail %.0f ms, raw APPENDs %.0f ms (medians of %d); ratio %.2f "
                "(goal 1.15); peak memory of the process %ld MiB\n",
                messages.size(), io, ir, kImportRuns, io / ir, velomir_bench::peak_kb() / 1024);
    return 0;
}
