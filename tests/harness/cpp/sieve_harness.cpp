// ManageSieve, LMTP and Sieve oracles of the harness.
#include "sieve_harness.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velomir_harness {
namespace {

// Prepares directories and configuration for Sieve tests and turns what the servers and tools
// leave behind into plain values. The process-wide counter numbers each directory, so runs of the
// oracles and outboxes of different servers do not mix. For the oracles, oracle_dir() lays out
// scripts and a configuration, and sievec() or sieve_test() runs the tool on them. For a live
// server, options() writes the settings, and messages_in() and outbox() later read back what was
// delivered or sent.
std::atomic<int> counter{0};

std::string fresh_dir(const std::string& stem) {
    // All stems share the counter: sieve-oracle-0 may be followed by sieve-outbox-1.
    std::string dir = harness_root() + "/" + stem + "-" + std::to_string(counter.fetch_add(1));
    std::filesystem::create_directories(dir);
    return dir;
}

void write_file(const std::string& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // A failed open leaves the stream in a failed state too, so one check after the write covers
    // both.
    if (!out) throw std::runtime_error("harness: cannot write " + path);
}

// The mail user of the oracles' configuration must be able to read and write there.
void give_to_nobody(const std::string& dir) {
    const passwd* pw = getpwnam("nobody");
    const group* gr = getgrnam("nogroup");
    if (!pw || !gr) throw std::runtime_error("harness: no nobody:nogroup");
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (::chown(e.path().c_str(), pw->pw_uid, gr->gr_gid) != 0) throw std::runtime_error("harness: chown failed");
    // The recursive iterator yields the contents but not the directory itself, so that one is
    // changed separately. Giving files to another user needs privilege; without it the call
    // throws.
    if (::chown(dir.c_str(), pw->pw_uid, gr->gr_gid) != 0) throw std::runtime_error("harness: chown failed");
}

std::string oracle_dir(const std::string& script, const std::map<std::string, std::string>& personal) {
    std::string dir = fresh_dir("sieve-oracle");
    std::filesystem::create_directories(dir + "/store");
    // The map key becomes the script's name: "kept" is stored as store/kept.sieve, where an
    // include of the personal script "kept" finds it.
    for (const auto& [name, text] : personal) write_file(dir + "/store/" + name + ".sieve", text);
    write_file(dir + "/script.sieve", script);
    write_file(dir + "/oracle.conf",
               "mail_uid = nobody\nmail_gid = nogroup\nfirst_valid_uid = 1\n"
               "mail_location = maildir:" + dir + "/Maildir\n"
               "plugin {\n  sieve = file:" + dir + "/store;active=" + dir + "/active.sieve\n}\n");
    // Must come last, because it changes only files that already exist.
    give_to_nobody(dir);
    return dir;
}

}  // namespace

namespace sieve_config {
DovecotOptions options(const SieveVariant& v) {
    DovecotOptions o;
    o.lmtp = true;
    std::string plugin;
    if (!v.include) plugin += "  sieve_extensions = -include\n";
    if (v.max_script_size) plugin += "  sieve_max_script_size = " + std::to_string(v.max_script_size) + "\n";
    // The settings gather in one string so that a single plugin block is written, and none when
    // the variant keeps the defaults.
    if (!plugin.empty()) o.extra_config += "plugin {\n" + plugin + "}\n";
    if (!v.starttls) o.extra_config += "protocol sieve {\n  ssl = no\n}\n";
    if (v.outbox) {
        // Mode 01777 lets whichever user the mail script runs as add files here, while the sticky
        // bit stops users from removing each other's.
        std::string dir = fresh_dir("sieve-outbox");
        ::chmod(dir.c_str(), 01777);
        // The directory must stay the last word of this line and contain no space, since outbox()
        // recovers it as the text after the last space.
        o.extra_config += "sendmail_path = " + harness_script("sendmail_outbox.sh") + " " + dir + "\n";
    }
    return o;
}
}  // namespace sieve_config

std::vector<DeliveredMessage> messages_in(Dovecot& d, const MailUser& user) {
    auto r = d.doveadm({"fetch", "-u", user.name, "mailbox flags hdr.subject", "all"});
    if (r.status != 0) throw std::runtime_error("harness: doveadm fetch failed: " + r.err);
    std::vector<DeliveredMessage> out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        // A mailbox line opens a new record, and the flags and subject lines after it fill the
        // latest one. Such lines before the first mailbox line are ignored.
        if (line.rfind("mailbox: ", 0) == 0) {
            out.push_back({line.substr(9), {}, {}});
        } else if (line.rfind("flags:", 0) == 0 && !out.empty()) {
            // The prefix is matched without a trailing space, so a message with no flags still
            // fits and gets an empty list. \Recent is dropped because it reflects session state,
            // not something the delivery set.
            std::istringstream words(line.substr(6));
            std::string f;
            while (words >> f)
                if (f != "\\Recent") out.back().flags.push_back(f);
        } else if (line.rfind("hdr.subject: ", 0) == 0 && !out.empty()) {
            out.back().subject = line.substr(13);
        }
    }
    return out;
}

std::vector<OutgoingMessage> outbox(const Dovecot& d) {
    // The outbox path is not kept in the Dovecot object's options here but read back from its
    // configuration file; if several sendmail_path lines exist, the last one counts.
    std::istringstream conf(read_file(d.config_path()));
    std::string line, dir;
    while (std::getline(conf, line))
        if (line.rfind("sendmail_path = ", 0) == 0) dir = line.substr(line.rfind(' ') + 1);
    if (dir.empty()) throw std::runtime_error("harness: this Dovecot has no outbox");
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".eml") files.push_back(e.path().string());
    // Directory iteration has no defined order, so the age order of the result rests on the file
    // names sorting by time.
    std::sort(files.begin(), files.end());
    std::vector<OutgoingMessage> out;
    for (const auto& f : files) {
        std::string text = read_file(f);
        const auto eol = text.find('\n');
        OutgoingMessage m;
        // The prefix is 16 characters long. For "X-Harness-Args: -i -- a\nbody" the newline is at
        // 23, so args takes 7 characters, "-i -- a", and data is "body".
        m.args = text.substr(16, eol - 16);  // after "X-Harness-Args: "
        m.data = text.substr(eol + 1);
        out.push_back(std::move(m));
    }
    return out;
}

RunResult sievec(const std::string& script, const std::map<std::string, std::string>& personal,
                 const std::string& extensions) {
    const std::string dir = oracle_dir(script, personal);
    std::vector<std::string> argv{"sievec", "-c", dir + "/oracle.conf"};
    if (!extensions.empty()) argv.insert(argv.end(), {"-x", extensions});
    // The compiled script lands in the same fresh directory, so no earlier binary is reused. A
    // compile error is not thrown but shows in the returned result.
    argv.insert(argv.end(), {dir + "/script.sieve", dir + "/script.svbin"});
    return run(argv);
}

RunResult sieve_test(const std::string& script, std::string_view message,
                     const std::map<std::string, std::string>& personal) {
    const std::string dir = oracle_dir(script, personal);
    write_file(dir + "/message.eml", message);
    // The message was written after oracle_dir() had handed over its files, so ownership is given
    // a second time to include it.
    give_to_nobody(dir);
    return run({"sieve-test", "-c", dir + "/oracle.conf", dir + "/script.sieve", dir + "/message.eml"});
}

FakeSieveScript& FakeSieveScript::greet(std::string_view sieve, std::string_view sasl, bool starttls) {
    std::string g = "\"IMPLEMENTATION\" \"Fake ManageSieve\"\r\n\"SIEVE\" \"" + std::string(sieve) + "\"\r\n";
    g += "\"NOTIFY\" \"mailto\"\r\n\"SASL\" \"" + std::string(sasl) + "\"\r\n";
    if (starttls) g += "\"STARTTLS\"\r\n";
    // The OK line ends the capability list, so a client stops reading there; capabilities must be
    // added before it.
    g += "\"VERSION\" \"1.0\"\r\nOK \"fake ready.\"\r\n";
    return send(g);
}
FakeSieveScript& FakeSieveScript::literal() { return add({{"literal", true}}); }

}  // namespace velomir_harness
