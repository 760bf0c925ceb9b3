#pragma once
// Test harness: real and fake servers on loopback for GoogleTest fixtures. Everything stops by itself:
// each server is a script child that ends (and removes its folder) when its object is destroyed, when
// the test process closes its stdin or dies. All files of a process live under one temporary folder.
// Failures to start throw std::runtime_error (with the script's error output).
//
//   Dovecot& d = Dovecot::shared();                 one per option set per test binary, started lazily
//   Dovecot d{DovecotOptions{...}};                 a private instance (about 0.3 s to start, stops at once)
//     d.host() d.imap_port() d.imaps_port() d.sieve_port() d.lmtp_port()   STARTTLS is on imap_port()
//     d.ca_pem_path() d.ca_pem()                    the harness CA (same for every server of the process)
//     d.create_user("alice") -> MailUser{name, password}   fresh unique mailbox; special-use folders exist
//     d.append(user, "Sent", raw_message)           doveadm save; returns nothing, throws on failure
//     d.create_mailbox(user, "Work/Old")  d.kick(user)  d.who()  d.doveadm({"mailbox","list","-u",n})
//     d.fill_maildir(user, "INBOX", 100000, [](size_t i) { return raw_message(i); })   bulk, for big folders
//     d.deliver(user, raw_message)                  LMTP delivery (runs the user's Sieve script); needs .lmtp
//   class MyTest : public DovecotTest {}           fixture: server (shared instance) and a fresh user per test
//   DovecotOptions::login_disabled()               127.0.0.2, plaintext refused: LOGINDISABLED, TLS required
//   dovecot_config::capabilities("IMAP4rev1 IDLE") / add_capabilities("APPENDLIMIT=1000")
//     / inbox_dot_namespace() / quota(max_mail_size)
//                                                  snippets for DovecotOptions::extra_config
//   FakeImapServer f{FakeScript().greet("IMAP4rev1 IDLE").answer("^\\S+ LOGIN ", "$tag OK\r\n").stall()};
//     steps: greet send expect answer read wait starttls stall close; "$tag" = tag of the last expected line;
//     starttls() as the first step makes an implicit-TLS server
//     f.port() f.received(conn) f.wait_received("x", conn) f.silent_after("a3 LOGOUT\r\n") f.wait_closed(conn)
//     f.wait_done(conn) f.failures() (check it is empty) f.connections()
//   SplitProxy p{ProxyOptions{.target_port = d.imap_port(), .chunk = 1}};
//     p.port() p.to_client(conn) p.to_server(conn)  (faults: stall_after, cut_after, cut_at_line, rewrite {old, new})
//   Keyring& k = Keyring::shared();                private session bus + unlocked keyring; sets this process's
//                                                  DBUS_SESSION_BUS_ADDRESS (use shared() with in-process libsecret)
//     k.store(label, {{"service","imap"}}, secret)  seeds an entry with secret-tool
//     k.lookup(attrs) / k.lookup_in_process(attrs) -> optional secret (secret-tool / libsecret)
//   SmtpServer s{SmtpOptions{.users = {{"u", "pw"}}}};  s.port() (STARTTLS) s.tls_port() (implicit TLS)
//     s.silent_port()  s.messages() -> [SmtpMessage{mail_from, rcpt_to, mail_options, auth_user, tls, data, wire}]
//     s.wait_messages(n)  s.transcripts()  s.wait_transcript(conn)   variants: size, fail, stall, ... (SmtpOptions)
//   DovecotOptions{.submission_relay_port = s.port()}: submission on d.submission_port() relaying to s
//     (needs submission_available(); s with .auth_required = false, .plain_auth = true)
//   run({"openssl", ...}, input) -> RunResult{status, out, err}
//   RawClient c{host, port}; c.read_until("\r\n"); c.command("a1", "NOOP") -> lines up to "a1 OK ...\r\n"
//     c.send(bytes) c.read_until(needle) c.read_tagged(tag) c.start_tls(ca_pem_path, host)
//                                                  blocking test client (plain or TLS) for driving servers

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velomir_harness {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

// ---- processes and files ----

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs a program to completion (killed after the limit), feeding input to its stdin.
RunResult run(const std::vector<std::string>& argv, std::string_view input = {}, Millis limit = 30s);

std::string read_file(const std::string& path);
std::string base64(std::string_view bytes);
// Debian's /usr/bin/python3 (the scripts need its packages) and the path of a script of the harness.
std::string python3();
std::string harness_script(const std::string& name);
// The process's harness folder (made on first use, removed at exit).
const std::string& harness_root();

// A harness script as a child: waits for its one JSON ready line; stops it when destroyed.
class ScriptProcess {
public:
    ScriptProcess(const std::string& script, std::vector<std::string> args, Millis limit = 30s);
    ~ScriptProcess();
    ScriptProcess(const ScriptProcess&) = delete;
    ScriptProcess& operator=(const ScriptProcess&) = delete;

    const nlohmann::json& info() const { return info_; }
    const std::string& dir() const { return dir_; }  // the script's own folder
    // Stops the script and waits for it (bounded); called by the destructor.
    void stop();
    // The first half of stop(): lets several scripts wind down at the same time.
    void begin_stop();

private:
    int pid_ = -1;
    int stdin_fd_ = -1;
    std::string dir_;
    nlohmann::json info_;
};

// A blocking TCP client with an optional TLS layer (verifying the peer against one CA file).
class RawClient {
public:
    RawClient(const std::string& host, std::uint16_t port, Millis limit = 5s);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    void send(std::string_view bytes);
    // Reads until the received bytes contain needle; returns everything read so far (and consumes it).
    // Throws on time-out or end of stream.
    std::string read_until(std::string_view needle, Millis limit = 5s);
    // Reads whole lines until one starts with "<tag> "; returns them all.
    std::string read_tagged(std::string_view tag, Millis limit = 5s);
    // Sends "<tag> <command>\r\n" and returns read_tagged(tag).
    std::string command(std::string_view tag, std::string_view command, Millis limit = 5s);
    // Whatever arrives within the limit (empty on silence); false in closed() after end of stream.
    std::string read_some(Millis limit);
    bool closed() const { return eof_; }
    // TLS handshake with peer verification of host (IP literal or DNS name). Throws with OpenSSL's reason.
    void start_tls(const std::string& ca_pem_path, const std::string& host);
    // Subject of the verified server certificate, after start_tls.
    std::string peer_subject() const;

private:
    bool fill(Millis limit);
    int fd_ = -1;
    void* ssl_ctx_ = nullptr;
    void* ssl_ = nullptr;
    std::string buf_;
    bool eof_ = false;
};

// ---- the test CA ----

struct TestCa {
    std::string dir;           // ca.pem, server.pem, server-key.pem
    std::string ca_pem_path;
    std::string ca_pem;        // text of ca.pem
};
const TestCa& test_ca();  // made once per process

// ---- Dovecot ----

struct DovecotOptions {
    std::string address = "127.0.0.1";
    bool plaintext_auth = true;  // false: disable_plaintext_auth = yes (shows only off 127.0.0.1)
    bool tls_required = false;   // ssl = required as well
    bool lmtp = false;
    std::uint16_t submission_relay_port = 0;  // a submission service relaying to this local SMTP port
    std::string extra_config;    // appended to the generated configuration; later settings win

    // The second address, so the server does not count the client as local: LOGINDISABLED, TLS required.
    static DovecotOptions login_disabled();
    std::string key() const;
};

namespace dovecot_config {
// Replaces the announced capability list, e.g. "IMAP4rev1 IDLE NAMESPACE".
std::string capabilities(std::string_view list);
// Adds capabilities to the default list after login, e.g. "APPENDLIMIT=10485760".
std::string add_capabilities(std::string_view list);
// Personal namespace "INBOX." with separator "."
std::string inbox_dot_namespace();
// Quota plugin: an APPEND above max_mail_size bytes gets NO [LIMIT].
std::string quota(std::size_t max_mail_size);
}  // namespace dovecot_config

struct MailUser {
    std::string name;
    std::string password;
};

class Dovecot {
public:
    explicit Dovecot(DovecotOptions options = {});
    static Dovecot& shared(const DovecotOptions& options = {});

    const std::string& host() const { return host_; }
    std::uint16_t imap_port() const { return imap_; }
    std::uint16_t imaps_port() const { return imaps_; }
    std::uint16_t sieve_port() const { return sieve_; }
    std::uint16_t lmtp_port() const { return lmtp_; }
    std::uint16_t submission_port() const { return submission_; }  // STARTTLS; 0 without submission
    const std::string& ca_pem_path() const { return test_ca().ca_pem_path; }
    const std::string& ca_pem() const { return test_ca().ca_pem; }
    const std::string& dir() const { return proc_->dir(); }
    const std::string& config_path() const { return config_; }

    // A fresh user "<prefix>-<n>" with a random password (thread-safe).
    MailUser create_user(std::string_view prefix = "user");
    void add_user(const std::string& name, const std::string& password);
    // Stores a raw message (CRLF or LF) into folder; creates nothing.
    void append(const MailUser& user, const std::string& folder, std::string_view message);
    void create_mailbox(const MailUser& user, const std::string& folder);
    // Writes n messages straight into an existing Maildir folder (100,000 in seconds); Dovecot indexes
    // them on the next access. message(i) gives the i-th raw message. Not for an sdbox variant.
    void fill_maildir(const MailUser& user, const std::string& folder, std::size_t n,
                      const std::function<std::string(std::size_t)>& message);
    // Delivers through LMTP, so the user's active Sieve script runs (needs DovecotOptions::lmtp).
    void deliver(const MailUser& user, std::string_view message);
    // Ends every session of the user.
    void kick(const MailUser& user);
    // `doveadm who` output.
    std::string who();
    // Any doveadm command with this instance's configuration.
    RunResult doveadm(const std::vector<std::string>& args, std::string_view input = {});
    std::string log() const;

private:
    friend struct SharedDovecots;
    std::unique_ptr<ScriptProcess> proc_;
    std::string host_, config_, users_;
    std::uint16_t imap_ = 0, imaps_ = 0, sieve_ = 0, lmtp_ = 0, submission_ = 0;
};

// Whether Dovecot's submission service (dovecot-submissiond) is installed.
bool submission_available();

// Fixture base: the shared default Dovecot and a fresh user for each test.
class DovecotTest : public ::testing::Test {
protected:
    Dovecot& server = Dovecot::shared();
    MailUser user = server.create_user();
};

// ---- scripted fake servers (fake_imap.py, fake_sieve.py) ----

// One "send" step: the script file carries bytes as the code points U+0000-U+00FF.
nlohmann::json send_step(std::string_view bytes);

// The steps both scripted servers run, in order for one connection; each returns the script for chaining.
template <class Script>
class ScriptSteps {
public:
    Script& send(std::string_view bytes) { return add(send_step(bytes)); }
    // Reads one line from the client (CRLF removed) and searches it for the regular expression (Python re).
    Script& expect(std::string regex) { return add({{"expect", std::move(regex)}}); }
    Script& answer(std::string regex, std::string_view reply) { return expect(std::move(regex)).send(reply); }
    // Reads exactly n bytes (literal data).
    Script& read(std::size_t n) { return add({{"read", n}}); }
    Script& wait(Millis ms) { return add({{"wait_ms", ms.count()}}); }
    // TLS handshake as server with the harness certificate (after the protocol's go-ahead).
    Script& starttls() { return add({{"starttls", true}}); }
    // Stops answering; the connection stays open and the client's bytes are still recorded.
    Script& stall() { return add({{"stall", true}}); }
    // Reads nothing more: a TLS close-notify stays unanswered.
    Script& freeze() { return add({{"freeze", true}}); }
    Script& close() { return add({{"close", true}}); }
    const nlohmann::json& steps() const { return steps_; }

protected:
    Script& add(nlohmann::json step) {
        steps_.push_back(std::move(step));
        return static_cast<Script&>(*this);
    }

private:
    nlohmann::json steps_ = nlohmann::json::array();
};

// A scripted server child and what it recorded: the client's bytes and the script's events.
class ScriptedServer {
public:
    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }
    const std::string& ca_pem_path() const { return test_ca().ca_pem_path; }

    std::size_t connections() const;
    // Bytes the client sent so far on connection conn (after TLS: the decrypted bytes).
    std::string received(std::size_t conn = 0) const;
    // Polls until received(conn) contains needle; false after the limit.
    bool wait_received(std::string_view needle, std::size_t conn = 0, Millis limit = 5s) const;
    // Polls until the client closed connection conn.
    bool wait_closed(std::size_t conn = 0, Millis limit = 5s) const;
    // Asserting the silence: waits the window, then true when the client's bytes end with needle
    // (it was sent and nothing came after it).
    bool silent_after(std::string_view needle, Millis window = 200ms, std::size_t conn = 0) const;
    // Until the script of connection conn ran its last step.
    bool wait_done(std::size_t conn = 0, Millis limit = 5s) const;
    // Expectations that did not hold ("conn 0 failed at step 3: expected ..., got ...").
    std::vector<std::string> failures() const;

protected:
    // One script for every connection, or one per connection in order (the last one repeats).
    template <class Script>
    ScriptedServer(const char* program, const std::vector<Script>& per_connection)
        : ScriptedServer(program, steps_of(per_connection)) {}

private:
    template <class Script>
    static std::vector<nlohmann::json> steps_of(const std::vector<Script>& scripts) {
        std::vector<nlohmann::json> out;
        for (const auto& s : scripts) out.push_back(s.steps());
        return out;
    }
    ScriptedServer(const char* program, std::vector<nlohmann::json> per_connection);
    std::vector<nlohmann::json> events() const;
    std::unique_ptr<ScriptProcess> proc_;
    std::string host_;
    std::uint16_t port_ = 0;
};

// "$tag" in sent bytes is the first word of the last expected line.
class FakeScript : public ScriptSteps<FakeScript> {
public:
    // "* OK [CAPABILITY <capabilities>] fake ready\r\n"
    FakeScript& greet(std::string_view capabilities = "IMAP4rev1");
};

class FakeImapServer : public ScriptedServer {
public:
    explicit FakeImapServer(const FakeScript& script) : FakeImapServer(std::vector<FakeScript>{script}) {}
    explicit FakeImapServer(const std::vector<FakeScript>& per_connection)
        : ScriptedServer("fake_imap.py", per_connection) {}
};

// ---- splitting / fault proxy ----

struct ProxyOptions {
    std::string target_host = "127.0.0.1";
    std::uint16_t target_port = 0;
    std::size_t chunk = 1;                  // server-to-client bytes per write
    Millis delay{1};                        // pause between chunks, so each one is read on its own
    bool split_upstream = false;            // chunk client-to-server bytes too
    std::optional<std::size_t> stall_after = std::nullopt; // server-to-client: deliver N bytes, then nothing more
    std::optional<std::size_t> cut_after = std::nullopt;   // server-to-client: deliver N bytes, then close both sides
    // server-to-client: close both sides `offset` bytes (negative: before) from the end of the line holding the
    // count-th `text`; unlike cut_after it stays in the same reply when a server's texts vary in length
    struct LineCut {
        std::string text;
        std::size_t count = 1;
        std::ptrdiff_t offset = 0;
    };
    std::optional<LineCut> cut_at_line = std::nullopt;
    // server-to-client: each old byte string becomes the new one (also across reads; recorded unchanged)
    std::vector<std::pair<std::string, std::string>> rewrite = {};
};

class SplitProxy {
public:
    explicit SplitProxy(ProxyOptions options);
    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }
    std::size_t connections() const;
    std::string to_client(std::size_t conn = 0) const;  // what the server sent (all of it, also past a fault)
    std::string to_server(std::size_t conn = 0) const;  // what the client sent

private:
    std::unique_ptr<ScriptProcess> proc_;
    std::string host_;
    std::uint16_t port_ = 0;
};

// ---- keyring ----

// A private session bus with an unlocked keyring (no display needed). While it lives, this process's
// DBUS_SESSION_BUS_ADDRESS points at it, so libsecret calls made after that reach it.
// Pitfall: GLib keeps one session-bus connection per process and ends the process (SIGTERM) when that
// bus goes away. Tests that call libsecret in-process use Keyring::shared(), which lives until exit;
// create it before the first libsecret call.
class Keyring {
public:
    Keyring();
    ~Keyring();  // restores the previous DBUS_SESSION_BUS_ADDRESS
    Keyring(const Keyring&) = delete;
    Keyring& operator=(const Keyring&) = delete;
    static Keyring& shared();  // never stopped before the process ends

    const std::string& bus_address() const { return address_; }
    // Seeds an entry as another program would (secret-tool store).
    void store(const std::string& label, const std::map<std::string, std::string>& attributes,
               const std::string& secret);
    // secret-tool lookup: the secret of an item matching every attribute.
    std::optional<std::string> lookup(const std::map<std::string, std::string>& attributes);
    // The same through libsecret in this process (any schema name matches).
    std::optional<std::string> lookup_in_process(const std::map<std::string, std::string>& attributes);

private:
    std::unique_ptr<ScriptProcess> proc_;
    std::string address_;
    std::optional<std::string> previous_;
};

// ---- SMTP submission server ----

struct SmtpOptions {
    std::map<std::string, std::string> users = {{"sender", "secret"}};
    bool require_starttls = true;       // plain port: AUTH only after STARTTLS
    std::size_t size_limit = 10 << 20;  // SIZE announced; larger messages get 552
    std::string size = "on";            // "on", "off" (no SIZE, no limit), "after-auth" (SIZE only once logged in)
    bool eight_bit_mime = true;
    bool smtputf8 = true;
    std::string auth_mechanisms = "PLAIN,LOGIN";
    bool plain_auth = false;            // AUTH without TLS on the plain port
    bool starttls = true;               // the plain port offers STARTTLS
    bool auth_required = true;          // false: a relay target that takes mail without AUTH
    // step ("ehlo", "starttls", "auth", "mail", "rcpt", "data", "dot") -> the reply it gets instead, "454 4.7.0 later"
    std::map<std::string, std::string> fail = {};
    std::vector<std::string> stall = {};  // "ehlo", "dot": the reply never comes
};

struct SmtpMessage {
    std::string mail_from;
    std::vector<std::string> rcpt_to;
    std::vector<std::string> mail_options;  // "BODY=8BITMIME", "SMTPUTF8", upper case
    std::string auth_user;
    bool tls = false;
    std::string data;  // as received, dot-stuffing undone
    std::string wire;  // the DATA bytes as sent, the final ".\r\n" included
};

class SmtpServer {
public:
    explicit SmtpServer(SmtpOptions options = {});
    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }      // STARTTLS (or plain, see the options)
    std::uint16_t tls_port() const { return tls_port_; }  // implicit TLS
    std::uint16_t silent_port() const { return silent_port_; }  // accepts and never says a word
    const std::string& ca_pem_path() const { return test_ca().ca_pem_path; }
    std::vector<SmtpMessage> messages() const;
    bool wait_messages(std::size_t n, Millis limit = 5s) const;
    // One transcript per connection, in order: "C: EHLO x" and "S: 250 ..." lines (AUTH included,
    // DATA lines left out), "-: closed" once the connection ended.
    std::vector<std::string> transcripts() const;
    // Polls until connection conn's transcript ends with "-: closed"; its text, or "" after the limit.
    std::string wait_transcript(std::size_t conn, Millis limit = 5s) const;

private:
    std::unique_ptr<ScriptProcess> proc_;
    std::string host_;
    std::uint16_t port_ = 0, tls_port_ = 0, silent_port_ = 0;
};

}  // namespace velomir_harness
