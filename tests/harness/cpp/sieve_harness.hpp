#pragma once
// ManageSieve and Sieve in the harness: Dovecot variants for the rules tests, mail delivered over LMTP
// and read back, the outbox that redirect and vacation write to, Pigeonhole's sievec and sieve-test as
// oracles, and a scripted fake ManageSieve server.
//
//   Dovecot d{sieve_config::options({.outbox = true})};  LMTP, sendmail stand-in, include on, STARTTLS on
//   sieve_config::options({.include = false, .starttls = false, .max_script_size = 8 << 20})
//   d.deliver(user, raw) (LMTP)  messages_in(d, user) -> [DeliveredMessage{folder, subject, flags}]
//   outbox(d) -> [OutgoingMessage{args, data}]   (redirected and vacation mail; needs .outbox)
//   sievec(script, {{"kept", "keep;"}}) -> RunResult   compiles; personal scripts resolve :personal includes
//   sieve_test(script, message) -> RunResult          the actions Pigeonhole would take ("Performed actions:")
//   FakeSieveServer f{FakeSieveScript().greet().answer("^STARTTLS$", "OK\r\n").starttls().greet_tls()...};
//     steps: send expect answer literal read wait starttls stall freeze close (see fake_sieve.py)
//     f.received(conn) f.wait_received(x) f.silent_after(x) f.wait_closed() f.wait_done() f.failures()

#include <map>
#include <string>
#include <vector>

#include "harness.hpp"

namespace velomir_harness {

namespace sieve_config {
struct SieveVariant {
    bool include = true;           // false: the "include" extension is off
    bool starttls = true;          // false: the ManageSieve listener offers no STARTTLS (IMAP keeps it)
    std::size_t max_script_size = 0;  // 0: Dovecot's default (1 MiB)
    bool outbox = false;           // redirect and vacation mail go to outbox(d)
};
// LMTP on, plus the variant's configuration.
DovecotOptions options(const SieveVariant& variant);
}  // namespace sieve_config

struct DeliveredMessage {
    std::string folder;
    std::string subject;
    std::vector<std::string> flags;  // without \Recent
    bool operator==(const DeliveredMessage&) const = default;
};
// Every message of the user, folder by folder (doveadm fetch).
std::vector<DeliveredMessage> messages_in(Dovecot& d, const MailUser& user);

struct OutgoingMessage {
    std::string args;  // sendmail's arguments, e.g. "-i -f sender@x -- target@y"
    std::string data;
};
// What the server's Sieve sent (redirect, vacation) since the instance started, oldest first.
std::vector<OutgoingMessage> outbox(const Dovecot& d);

// sievec with the personal scripts available to :personal includes; extensions as sievec's -x.
RunResult sievec(const std::string& script, const std::map<std::string, std::string>& personal = {},
                 const std::string& extensions = {});
// sieve-test on one message (no action carried out); its standard output lists the actions.
RunResult sieve_test(const std::string& script, std::string_view message,
                     const std::map<std::string, std::string>& personal = {});

class FakeSieveScript : public ScriptSteps<FakeSieveScript> {
public:
    // Dovecot's greeting with these SIEVE extensions and SASL mechanisms; STARTTLS when asked.
    FakeSieveScript& greet(std::string_view sieve = "fileinto vacation include", std::string_view sasl = "PLAIN",
                           bool starttls = true);
    // Reads the "{n+}" literal that the last expected line announced.
    FakeSieveScript& literal();
};

class FakeSieveServer : public ScriptedServer {
public:
    explicit FakeSieveServer(const FakeSieveScript& script) : FakeSieveServer(std::vector<FakeSieveScript>{script}) {}
    explicit FakeSieveServer(const std::vector<FakeSieveScript>& per_connection)
        : ScriptedServer("fake_sieve.py", per_connection) {}
};

}  // namespace velomir_harness
