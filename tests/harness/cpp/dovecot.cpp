// Dovecot instances of the harness and the helpers that drive them through doveadm.
#include "harness.hpp"

#include <atomic>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>

#include <ctime>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace velomir_harness {
namespace {

// Starts Dovecot servers as script children and prepares users and mail on them. The constructor
// turns the options into arguments and keeps the ports and paths the child reports, which the
// other methods then use to reach it. shared() hands out one server per distinct set of options
// for the life of the process, so tests keep apart by creating their own users. A user must be
// added before mail is stored for it, through doveadm, LMTP or files written straight into the
// maildir. Failed steps are thrown as exceptions.
std::atomic<int> user_counter{0};
std::atomic<int> extra_counter{0};

// The generator changes its state at each call, so the mutex guards it against tests running in
// several threads. The result holds only letters, digits and a dash, so add_user accepts it.
std::string random_password() {
    static std::mutex m;
    static std::mt19937_64 rng{std::random_device{}()};
    std::lock_guard lock(m);
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string pw = "pw-";
    for (int i = 0; i < 12; ++i) pw += digits[rng() % 36];
    return pw;
}

void expect_ok(const RunResult& r, const std::string& what) {
    if (r.status != 0) throw std::runtime_error("harness: " + what + " failed (" + std::to_string(r.status) + "): " + r.err + r.out);
}

}  // namespace

DovecotOptions DovecotOptions::login_disabled() {
    DovecotOptions o;
    o.address = "127.0.0.2";
    o.plaintext_auth = false;
    o.tls_required = true;
    return o;
}

std::string DovecotOptions::key() const {
    return address + "|" + (plaintext_auth ? "p" : "-") + (tls_required ? "t" : "-") + (lmtp ? "l" : "-") + "|" +
           std::to_string(submission_relay_port) + "|" + extra_config;
}

namespace dovecot_config {
// Replaces the whole advertised list, whereas add_capabilities uses Dovecot's "+" form to extend
// the built-in one.
std::string capabilities(std::string_view list) { return "imap_capability = " + std::string(list) + "\n"; }

std::string add_capabilities(std::string_view list) {
    return "protocol imap {\n  imap_capability = +" + std::string(list) + "\n}\n";
}

std::string inbox_dot_namespace() {
    return "namespace inbox {\n  prefix = INBOX.\n  separator = .\n}\n";
}

// The quota plugin is loaded globally first, and the imap block then adds imap_quota to that list.
// The limit is in bytes and applies to a single message, beside the 1 GB for the whole mailbox.
std::string quota(std::size_t max_mail_size) {
    return "mail_plugins = $mail_plugins quota\n"
           "protocol imap {\n  mail_plugins = $mail_plugins imap_quota\n}\n"
           "plugin {\n  quota = count:User quota\n  quota_rule = *:storage=1G\n"
           "  quota_max_mail_size = " + std::to_string(max_mail_size) + "\n  quota_vsizes = yes\n}\n";
}
}  // namespace dovecot_config

Dovecot::Dovecot(DovecotOptions options) {
    std::vector<std::string> args{"--address", options.address};
    args.insert(args.end(), {"--ca-dir", test_ca().dir});
    if (!options.plaintext_auth) args.push_back("--no-plaintext-auth");
    if (options.tls_required) args.push_back("--tls-required");
    if (options.lmtp) args.push_back("--lmtp");
    // Port 0 means no relay, so the argument is left out.
    if (options.submission_relay_port)
        args.insert(args.end(), {"--submission-relay", std::to_string(options.submission_relay_port)});
    if (!options.extra_config.empty()) {
        // The counter gives each server its own file, so one started later does not overwrite the
        // configuration of another.
        std::string path = harness_root() + "/dovecot-extra-" + std::to_string(extra_counter.fetch_add(1)) + ".conf";
        std::ofstream(path) << options.extra_config << "\n";
        args.insert(args.end(), {"--extra", path});
    }
    proc_ = std::make_unique<ScriptProcess>("dovecot.py", args);
    const auto& j = proc_->info();
    host_ = j.at("host").get<std::string>();
    imap_ = j.at("imap").get<std::uint16_t>();
    imaps_ = j.at("imaps").get<std::uint16_t>();
    sieve_ = j.at("sieve").get<std::uint16_t>();
    lmtp_ = j.at("lmtp").get<std::uint16_t>();
    // The submission port may be missing from the child's report and is then 0; the other fields
    // are required and throw when absent.
    submission_ = j.value("submission", std::uint16_t{0});
    config_ = j.at("config").get<std::string>();
    users_ = j.at("users").get<std::string>();
}

bool submission_available() { return ::access("/usr/lib/dovecot/submission", X_OK) == 0; }

struct SharedDovecots {
    std::mutex m;
    std::map<std::string, std::unique_ptr<Dovecot>> instances;
    ~SharedDovecots() {
        // All servers are told to stop before any is destroyed, so their shutdowns overlap instead
        // of adding up.
        for (auto& [key, d] : instances) d->proc_->begin_stop();  // each takes about a second
        instances.clear();
    }
};

Dovecot& Dovecot::shared(const DovecotOptions& options) {
    harness_root();  // the registry must outlive the shared instances
    static SharedDovecots shared;
    // Held while a server starts, so a second caller with the same key waits for it rather than
    // starting another.
    std::lock_guard lock(shared.m);
    auto& slot = shared.instances[options.key()];
    // If the constructor throws, the slot stays null and the next call tries again.
    if (!slot) slot = std::make_unique<Dovecot>(options);
    return *slot;
}

MailUser Dovecot::create_user(std::string_view prefix) {
    // The counter is shared by all servers in the process, so names such as "bob-0" and "bob-1" do
    // not repeat even when tests use the same prefix on a shared server.
    MailUser u{std::string(prefix) + "-" + std::to_string(user_counter.fetch_add(1)), random_password()};
    add_user(u.name, u.password);
    return u;
}

void Dovecot::add_user(const std::string& name, const std::string& password) {
    // A colon separates the fields of the entry and a line break would end it. The name is also a
    // file name, so a slash is refused, and so is a leading dot, which marks the temporary files
    // below.
    if (name.empty() || name.find_first_of(":/\n\r ") != std::string::npos || name[0] == '.' ||
        password.find_first_of(":\n\r") != std::string::npos)
        throw std::invalid_argument("harness: bad user name or password for the passwd file");
    std::string line = name + ":{PLAIN}" + password + "::::::\n";
    // written whole under a temporary name: the server may look the user up at any moment
    std::string tmp = users_ + "/." + name + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A short write counts as a failure, so a cut-off entry is never renamed into place.
    bool ok = fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (fd >= 0) ::close(fd);
    if (!ok || ::rename(tmp.c_str(), (users_ + "/" + name).c_str()) != 0)
        throw std::runtime_error("harness: cannot write the user file of " + name);
}

RunResult Dovecot::doveadm(const std::vector<std::string>& args, std::string_view input) {
    // Naming the configuration points doveadm at this instance instead of the system's own. The
    // exit status is handed back unchecked, and the callers here pass it to expect_ok.
    std::vector<std::string> argv{"doveadm", "-c", config_};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, input);
}

void Dovecot::append(const MailUser& user, const std::string& folder, std::string_view message) {
    expect_ok(doveadm({"save", "-u", user.name, "-m", folder}, message), "doveadm save");
}

void Dovecot::create_mailbox(const MailUser& user, const std::string& folder) {
    expect_ok(doveadm({"mailbox", "create", "-u", user.name, folder}), "doveadm mailbox create");
}

void Dovecot::deliver(const MailUser& user, std::string_view message) {
    RawClient c(host_, lmtp_);
    // Sends one command and reads its full reply, which must start with the wanted code. An empty
    // line sends nothing, which is how the greeting is awaited.
    auto step = [&](const std::string& line, std::string_view want) {
        if (!line.empty()) c.send(line + "\r\n");
        std::string reply;
        for (;;) {  // "NNN-" lines continue the reply
            auto l = c.read_until("\r\n");
            reply += l;
            // "250-" goes on and "250 " ends the reply. A line too short to have a fourth
            // character also ends it, so the index stays in range.
            if (l.size() < 4 || l[3] != '-') break;
        }
        if (reply.compare(0, want.size(), want) != 0)
            throw std::runtime_error("harness: LMTP " + line.substr(0, 4) + " got " + reply);
    };
    step("", "220");
    step("LHLO harness", "250");
    step("MAIL FROM:<harness@localhost>", "250");
    step("RCPT TO:<" + user.name + ">", "250");
    step("DATA", "354");
    std::string body;
    std::size_t start = 0;
    while (start < message.size()) {  // CRLF lines, dot-stuffed
        auto end = message.find('\n', start);
        std::string line(message.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A line starting with a dot gets a second one, which the receiver removes again.
        // Otherwise a line holding only "." would end the message early.
        if (!line.empty() && line[0] == '.') line.insert(0, ".");
        body += line + "\r\n";
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // The added dot, with the CRLF that step appends, ends the data. LMTP answers once per
    // recipient here, and there is one, so a single reply is read.
    step(body + ".", "250");
    c.send("QUIT\r\n");
}

void Dovecot::fill_maildir(const MailUser& user, const std::string& folder, std::size_t n,
                           const std::function<std::string(std::size_t)>& message) {
    // the status call creates the home and the automatic folders, and fails for a missing folder
    expect_ok(doveadm({"mailbox", "status", "-u", user.name, "messages", folder}), "doveadm mailbox status");
    auto path = doveadm({"mailbox", "path", "-u", user.name, folder});
    expect_ok(path, "doveadm mailbox path");
    // Only the first line of the output is the path. Files placed in cur count as already taken in
    // by the server.
    std::string dir = path.out.substr(0, path.out.find('\n')) + "/cur/";
    const passwd* pw = getpwnam("nobody");
    const group* gr = getgrnam("nogroup");
    if (!pw || !gr) throw std::runtime_error("harness: no nobody:nogroup");
    static std::atomic<unsigned> batch{0};
    // Time, process id and batch number make the names differ between calls and processes, while
    // the index separates the messages of one call.
    std::string stem = std::to_string(::time(nullptr)) + ".H" + std::to_string(::getpid()) + "_" +
                       std::to_string(batch.fetch_add(1)) + "_";
    for (std::size_t i = 0; i < n; ++i) {
        std::string data = message(i);
        // Maildir names carry the size so the server need not stat every file
        std::string file = dir + stem + std::to_string(i) + ".harness,S=" + std::to_string(data.size()) + ":2,";
        // O_EXCL turns a name clash into an error instead of overwriting mail. The mode lets only
        // the owner read the file, hence the change of owner below, which needs root.
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) throw std::runtime_error("harness: cannot create " + file);
        bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) &&
                  ::fchown(fd, pw->pw_uid, gr->gr_gid) == 0;
        ::close(fd);
        if (!ok) throw std::runtime_error("harness: cannot write " + file);
    }
}

void Dovecot::kick(const MailUser& user) { expect_ok(doveadm({"kick", user.name}), "doveadm kick"); }

std::string Dovecot::who() {
    auto r = doveadm({"who"});
    expect_ok(r, "doveadm who");
    return r.out;
}

std::string Dovecot::log() const { return read_file(dir() + "/dovecot.log"); }

}  // namespace velomir_harness
