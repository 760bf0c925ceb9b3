// The first page of a 100,000-message folder (SELECT, UID SEARCH, summary FETCH of 50, previews)
// through the library, next to the same exchange by a minimal raw client in the same run; and the
// folder list of an account with 1,000 folders. Prints times and the ratio; never run as a test.
//
// The server keeps mail in sdbox (with 100,000 messages a Maildir's own scans hide the client's cost):
// messages are written as a Maildir and imported once; each client keeps one session.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include "harness.hpp"
#include "imap/client/messages.hpp"
#include "imap/client/session.hpp"
#include "imap/conn/execution.hpp"
#include "imap/conn/pipeline.hpp"
#include "imap/folders/folders.hpp"

namespace {

namespace kc = kavrin_core;
namespace im = kavrin_core::imap;
namespace hv = velomir_harness;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

template <class T>
T run(asio::io_context& io, asio::awaitable<T> op) {
    std::optional<T> out;
    bool done = false;
    // on a strand, as the program's tasks run: a race would otherwise hop onto one each time
    asio::co_spawn(asio::make_strand(io), [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(op)); done = true; },
                   asio::detached);
    io.restart();
    while (!done) io.run_one();
    return std::move(*out);
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string message(int n) {
    return "From: Sender " + std::to_string(n % 97) + " <s" + std::to_string(n % 97) +
           "@example.org>\r\nTo: reader@example.org\r\nSubject: Message number " + std::to_string(n) +
           "\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\nMessage-ID: <b" + std::to_string(n) +
           "@example.org>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello, this is the body of message " +
           std::to_string(n) + ".\r\n";
}

void write_maildir(const fs::path& maildir, int count) {
    fs::create_directories(maildir / "cur");
    fs::create_directories(maildir / "new");
    fs::create_directories(maildir / "tmp");
    for (int i = 1; i <= count; ++i) {
        const std::string m = message(i);
        const std::string name = std::to_string(1700000000 + i) + ".M" + std::to_string(i) + "P1.bench,S=" +
                                 std::to_string(m.size()) + ":2,";
        std::ofstream(maildir / "cur" / name, std::ios::binary) << m;
    }
}

const char* kItems =
    "UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (LIST-UNSUBSCRIBE LIST-ID "
    "PRECEDENCE X-PELORA-SEND-AT IMPORTANCE X-PRIORITY PRIORITY REFERENCES IN-REPLY-TO)]";

// The same exchange as plainly as it can be written: four commands, the newest UID read off the answer.
void raw_page(hv::RawClient& c, int& tag) {
    auto t = [&] { return "r" + std::to_string(++tag); };
    c.command(t(), "SELECT INBOX", std::chrono::seconds(30));
    const std::string search = c.command(t(), "UID SEARCH RETURN (ALL) UNDELETED", std::chrono::seconds(30));
    const auto all = search.find(" ALL ");
    if (all == std::string::npos) throw std::runtime_error("no ESEARCH answer");
    std::size_t end = search.find_first_of("\r\n", all + 5);
    std::string set = search.substr(all + 5, end - all - 5);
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
    asio::io_context io;
    auto settings = im::connection_settings(u.name, {d.host(), d.imap_port(), kc::Security::Plain}, {});

    // The folder list first, on an account of 1,000 folders.
    {
        auto s = run(io, im::open_session(settings, u.password));
        if (!s.ok()) throw std::runtime_error(s.error().display());
        run(io, [&]() -> asio::awaitable<int> {
            std::vector<std::string> tags;
            for (int i = 0; i < 1000; ++i) {
                im::ImapCommand cmd = im::command_from_str("CREATE ");
                im::push_mailbox(cmd, "Folder " + std::to_string(i));
                tags.push_back(*co_await im::run_pipelined(s->connection, std::move(cmd)));
            }
            for (auto& t : tags) (void)co_await im::await_completion(s->connection, t, {});
            co_return 0;
        }());
        std::vector<double> times;
        std::uint32_t commands = 0;
        for (int r = 0; r < 5; ++r) {
            auto fresh = run(io, im::open_session(settings, u.password));
            const auto before = fresh->connection.tag_counter;
            const auto t0 = Clock::now();
            auto listed = run(io, im::list_folders_status(*fresh, true));
            times.push_back(ms_since(t0));
            if (!listed.ok()) throw std::runtime_error(listed.error().display());
            commands = fresh->connection.tag_counter - before;
        }
        // STATUS commands are pipelined: NAMESPACE, LIST, one STATUS batch and the INBOX probe wait for answers.
        std::printf("folder list, 1,000 folders: %.1f ms (median of 5), %u commands in 4 round trips\n", median(times),
                    commands);
    }

    const fs::path maildir = fs::path(d.dir()) / "import" / "Maildir";
    const auto w0 = Clock::now();
    write_maildir(maildir, kMessages);
    hv::run({"chown", "-R", "nobody:nogroup", (fs::path(d.dir()) / "import").string()});
    const auto imported = hv::run({"doveadm", "-c", d.config_path(), "import", "-u", u.name, "maildir:" + maildir.string(),
                                   "", "mailbox", "INBOX"},
                                  {}, std::chrono::minutes(5));
    if (imported.status != 0) throw std::runtime_error("doveadm import: " + imported.err);
    std::printf("wrote and imported %d messages in %.1f s\n", kMessages, ms_since(w0) / 1000);

    auto s = run(io, im::open_session(settings, u.password));
    if (!s.ok()) throw std::runtime_error(s.error().display());
    hv::RawClient raw(d.host(), d.imap_port(), std::chrono::seconds(60));
    raw.read_until("\r\n");
    raw.command("r0", "LOGIN " + u.name + " " + u.password);
    int tag = 0;
    std::vector<double> ours, theirs;
    for (int r = 0; r < kRuns + 1; ++r) {
        s->selected.reset();  // so every page sends SELECT, as the raw client does
        auto t0 = Clock::now();
        auto page = run(io, im::list_message_page(*s, "INBOX", std::nullopt, 50));
        const double a = ms_since(t0);
        if (!page.ok() || page->size() != 50) throw std::runtime_error("page failed");
        t0 = Clock::now();
        raw_page(raw, tag);
        const double b = ms_since(t0);
        if (r > 0) {  // the first run of each pays for indexing
            ours.push_back(a);
            theirs.push_back(b);
        }
    }
    const double mo = median(ours), mt = median(theirs);
    std::printf("first page of %d messages: library %.2f ms, raw client %.2f ms (medians of %d); ratio %.2f (goal <= 1.3)\n",
                kMessages, mo, mt, kRuns, mo / mt);
    return 0;
}
