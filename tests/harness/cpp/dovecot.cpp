// Dovecot instances of the harness and the helpers that drive them through doveadm.
#include "harness.hpp"

#include <atomic>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace velomir_harness {
namespace {

std::mutex passwd_mutex;
std::atomic<int> user_counter{0};
std::atomic<int> extra_counter{0};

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
    return address + "|" + (plaintext_auth ? "p" : "-") + (tls_required ? "t" : "-") + (lmtp ? "l" : "-") + "|" + extra_config;
}

namespace dovecot_config {
std::string capabilities(std::string_view list) { return "imap_capability = " + std::string(list) + "\n"; }

std::string inbox_dot_namespace() {
    return "namespace inbox {\n  prefix = INBOX.\n  separator = .\n}\n";
}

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
    if (!options.extra_config.empty()) {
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
    config_ = j.at("config").get<std::string>();
    passwd_ = j.at("passwd").get<std::string>();
}

struct SharedDovecots {
    std::mutex m;
    std::map<std::string, std::unique_ptr<Dovecot>> instances;
    ~SharedDovecots() {
        for (auto& [key, d] : instances) d->proc_->begin_stop();  // each takes about a second
        instances.clear();
    }
};

Dovecot& Dovecot::shared(const DovecotOptions& options) {
    harness_root();  // the registry must outlive the shared instances
    static SharedDovecots shared;
    std::lock_guard lock(shared.m);
    auto& slot = shared.instances[options.key()];
    if (!slot) slot = std::make_unique<Dovecot>(options);
    return *slot;
}

MailUser Dovecot::create_user(std::string_view prefix) {
    MailUser u{std::string(prefix) + "-" + std::to_string(user_counter.fetch_add(1)), random_password()};
    add_user(u.name, u.password);
    return u;
}

void Dovecot::add_user(const std::string& name, const std::string& password) {
    if (name.find_first_of(":\n") != std::string::npos || password.find_first_of(":\n") != std::string::npos)
        throw std::invalid_argument("harness: user name and password may not hold ':' or a line break");
    std::lock_guard lock(passwd_mutex);
    std::string line = name + ":{PLAIN}" + password + "::::::\n";
    int fd = ::open(passwd_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("harness: cannot write " + passwd_);
    ::close(fd);
}

RunResult Dovecot::doveadm(const std::vector<std::string>& args, std::string_view input) {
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
    auto step = [&](const std::string& line, std::string_view want) {
        if (!line.empty()) c.send(line + "\r\n");
        std::string reply;
        for (;;) {  // "NNN-" lines continue the reply
            auto l = c.read_until("\r\n");
            reply += l;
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
        if (!line.empty() && line[0] == '.') line.insert(0, ".");
        body += line + "\r\n";
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    step(body + ".", "250");
    c.send("QUIT\r\n");
}

void Dovecot::kick(const MailUser& user) { expect_ok(doveadm({"kick", user.name}), "doveadm kick"); }

std::string Dovecot::who() {
    auto r = doveadm({"who"});
    expect_ok(r, "doveadm who");
    return r.out;
}

std::string Dovecot::log() const { return read_file(dir() + "/dovecot.log"); }

}  // namespace velomir_harness
