// list_messages through the dispatcher (first page of 50 of a 100,000-message folder, JSON answer
// included) next to the same exchange by a raw client in the same run; get_message of 1 MB and
// 20 MB messages next to the raw fetch of the same message, and the peak heap of the command against
// the message's size. Prints times and ratios; never run as a test.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <malloc.h>
#include <netdb.h>
#include <new>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "commands/dispatch.hpp"
#include "state/mail_session.hpp"
#include "harness.hpp"
#include "state/app_state.hpp"
#include "support/fake_imap.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

// Every allocation of the process through operator new, counted by its usable size: the bytes in
// use and their peak since the last reset.
namespace heap {
std::atomic<long> live{0}, peak{0};
void note(long delta) {
    const long now = live.fetch_add(delta, std::memory_order_relaxed) + delta;
    long seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}
void* take(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    note(static_cast<long>(::malloc_usable_size(p)));
    return p;
}
void give(void* p) noexcept {
    if (!p) return;
    note(-static_cast<long>(::malloc_usable_size(p)));
    std::free(p);
}
// The peak from here on starts at what is in use now.
long reset() {
    const long now = live.load();
    peak.store(now);
    return now;
}
}  // namespace heap

void* operator new(std::size_t n) { return heap::take(n); }
void* operator new[](std::size_t n) { return heap::take(n); }
void operator delete(void* p) noexcept { heap::give(p); }
void operator delete[](void* p) noexcept { heap::give(p); }
void operator delete(void* p, std::size_t) noexcept { heap::give(p); }
void operator delete[](void* p, std::size_t) noexcept { heap::give(p); }

namespace {

namespace hv = velomir_harness;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
long peak_kb() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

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

// The plainest IMAP client there is, for the baseline of a whole-message fetch: one blocking socket,
// large reads into one buffer, and a scan of the line ends outside literals for the tagged reply.
class PlainImap {
public:
    PlainImap(const std::string& host, std::uint16_t port) {
        addrinfo hints{}, *found = nullptr;
        hints.ai_socktype = SOCK_STREAM;
        if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
            throw std::runtime_error("plain client: cannot resolve " + host);
        fd_ = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
        const int connected = ::connect(fd_, found->ai_addr, found->ai_addrlen);
        ::freeaddrinfo(found);
        if (fd_ < 0 || connected != 0) throw std::runtime_error("plain client: cannot connect");
        read_reply("*");  // the greeting
    }
    ~PlainImap() { ::close(fd_); }
    PlainImap(const PlainImap&) = delete;
    PlainImap& operator=(const PlainImap&) = delete;

    // Sends "<tag> <command>" and answers the number of bytes of the whole reply.
    std::size_t command(const std::string& tag, const std::string& command) {
        const std::string line = tag + " " + command + "\r\n";
        if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("plain client: send failed");
        return read_reply(tag);
    }

private:
    std::size_t read_reply(const std::string& tag) {
        std::string buf;
        std::size_t pos = 0;  // start of the next line outside a literal
        for (;;) {
            for (;;) {
                const auto eol = buf.find("\r\n", pos);
                if (eol == std::string::npos) break;
                if (buf.compare(pos, tag.size() + 1, tag + " ") == 0) return eol + 2;
                std::size_t next = eol + 2;
                if (eol > pos && buf[eol - 1] == '}') {
                    const auto open = buf.rfind('{', eol);
                    if (open != std::string::npos && open >= pos)
                        next += std::stoul(buf.substr(open + 1, eol - 1 - open - 1));
                }
                if (next > buf.size()) break;  // inside a literal: read on
                pos = next;
            }
            const ssize_t n = ::recv(fd_, chunk_.data(), chunk_.size(), 0);
            if (n <= 0) throw std::runtime_error("plain client: end of stream");
            buf.append(chunk_.data(), static_cast<std::size_t>(n));
        }
    }

    int fd_ = -1;
    std::vector<char> chunk_ = std::vector<char>(1 << 20);
};

struct Bench {
    pelora_test::TempDir dir;
    pelora_test::RecordingShell shell;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
    asio::thread_pool pool{2};
    pelora_lib::App app{shell, io.get_executor(), pool.get_executor(), {}};
    std::shared_ptr<pelora_test::MemorySecrets> secrets = std::make_shared<pelora_test::MemorySecrets>();
    std::shared_ptr<pelora_lib::AppState> state;

    Bench(const hv::Dovecot& d, const hv::MailUser& u) {
        state = app.states.manage(std::make_shared<pelora_lib::AppState>(
            pelora_lib::load_store(dir.path()), "",
            pelora_lib::AppServices{pool.get_executor(), secrets, pelora_lib::mailbox_session_backend(), nullptr}));
        pelora_lib::AccountRecord a;
        a.id = "bench";
        a.email = u.name;
        a.imap = {d.host(), d.imap_port(), kavrin_core::Security::Plain};
        a.smtp = a.imap;
        state->store().accounts.push_back(a);
        secrets->entries[{"Velomir", u.name}] = u.password;
    }
    // The answer's compact text, as the page would receive it.
    std::string call(const std::string& name, json args) {
        args["accountId"] = "bench";
        auto responder = std::make_shared<pelora_test::RecordingResponder>();
        pelora_lib::shell::Invocation inv{name, std::move(args), "main", responder};
        pelora_lib::commands::dispatch_command(app, inv);
        while (responder->calls == 0) io.run_one();
        if (!responder->ok) throw std::runtime_error(name + ": " + responder->text);
        return std::move(responder->text);
    }
};

}  // namespace

// The folder's size may be given (at least 50), so a loaded machine can import it in time.
int main(int argc, char** argv) {
    const int kMessages = argc > 1 ? std::max(50, std::atoi(argv[1])) : 100'000;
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
    const std::size_t sizes[] = {message(1, 1 << 20).size(), message(2, 20 << 20).size()};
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

    constexpr int kGetRuns = 5;
    PlainImap plain(d.host(), d.imap_port());
    plain.command("p0", "LOGIN " + u.name + " " + u.password);
    // selected once, as the command's pooled session keeps it (a new SELECT drops the server's caches)
    plain.command("p1", "SELECT Archive");
    for (std::uint32_t uid : {1u, 2u}) {
        const double mb = static_cast<double>(sizes[uid - 1]) / (1 << 20);
        std::vector<double> command_ms, raw_ms;
        long peak_heap = 0;
        std::size_t bytes = 0;
        const long rss_before = peak_kb();
        for (int r = 0; r < kGetRuns + 1; ++r) {
            const long in_use = heap::reset();
            const auto t0 = Clock::now();
            bytes = b.call("get_message", {{"folder", "Archive"}, {"uid", uid}}).size();
            const double a = ms_since(t0);
            peak_heap = std::max(peak_heap, heap::peak.load() - in_use);
            const auto t1 = Clock::now();
            plain.command("h" + std::to_string(r), "UID FETCH " + std::to_string(uid) + " BODY.PEEK[]");
            const double c = ms_since(t1);
            if (r > 0) {  // the first run selects the folder and warms the server's cache
                command_ms.push_back(a);
                raw_ms.push_back(c);
            }
        }
        const double mc = median(command_ms), mr = median(raw_ms);
        std::printf("get_message of %.1f MB (answer %zu bytes): command %.1f ms, raw fetch %.1f ms (medians of %d); "
                    "ratio %.2f; peak heap +%.1f MB = %.2f x the message; peak RSS +%ld MB\n",
                    mb, bytes, mc, mr, kGetRuns, mc / mr, static_cast<double>(peak_heap) / (1 << 20),
                    static_cast<double>(peak_heap) / static_cast<double>(sizes[uid - 1]), (peak_kb() - rss_before) / 1024);
    }
    return 0;
}
