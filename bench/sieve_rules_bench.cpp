// Saving 200 rules (about 1 MiB of script) as save_mail_rules does, against managesieved, next to a
// minimal raw ManageSieve client that sends the same script with STARTTLS, AUTHENTICATE, PUTSCRIPT
// and SETACTIVE in the same run; and GETSCRIPT of a 4 MiB script through the reader against the
// same bytes read raw from the socket. Prints times and the ratios; never run as a test.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "base/json_reader.hpp"
#include "harness.hpp"
#include "net/tls_config.hpp"
#include "sieve/client/apply_rules.hpp"
#include "sieve/client/connect.hpp"
#include "sieve/script/generate.hpp"
#include "sieve/script/read_back.hpp"
#include "sieve/script/validate.hpp"
#include "sieve_harness.hpp"

namespace {

namespace kc = kavrin_core;
namespace sv = kavrin_core::sieve;
namespace hv = velomir_harness;
using Clock = std::chrono::steady_clock;

// Spawns the operation on a strand of io and drives io on the calling thread until it has
// finished, then hands back its result. The spawned lambda refers to out, done and op on this
// stack frame, which is sound only because the function does not return before done is set.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> op) {
    // The optional lets T be a type without a default constructor; it is filled before done turns
    // true, so leaving the loop means a value is there.
    std::optional<T> out;
    bool done = false;
    asio::co_spawn(asio::make_strand(io), [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(op)); done = true; },
                   asio::detached);
    // An io_context that ran out of work in an earlier call stays stopped, and run_one would then
    // return at once without running anything; restart clears that state.
    io.restart();
    while (!done) io.run_one();
    return std::move(*out);
}

// The same loop for operations without a result, since an optional<void> cannot exist.
void run_void(asio::io_context& io, asio::awaitable<void> op) {
    bool done = false;
    asio::co_spawn(asio::make_strand(io), [&]() -> asio::awaitable<void> { co_await std::move(op); done = true; }, asio::detached);
    io.restart();
    while (!done) io.run_one();
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Sorts its own copy, so the caller's run order is kept. v must hold at least one value; 7 times
// give index 3, the fourth smallest, and an even count gives the upper of the two middle ones.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Adds the harness CA to the certificate store behind the shared TLS config, so it has to run
// before the first STARTTLS connection that is to accept the harness's certificate.
void trust_harness_ca() {
    const std::string& pem = hv::test_ca().ca_pem;
    // The BIO reads straight from pem without copying it, so the string has to live until
    // BIO_free.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(kc::net::shared_tls_config()->native_handle()), cert);
    // The store took its own reference to the certificate, so this drops only the one the PEM
    // reader returned.
    X509_free(cert);
}

sv::MailRules two_hundred_rules() {
    sv::MailRules rules;
    for (int i = 0; i < 200; ++i) {
        sv::MailRule r;
        r.id = std::to_string(i);
        r.name = fmt::format("rule {}", i);
        // The x before > is the fill character, not a hex format: rule 7 looks for 299 x's
        // followed by 7.
        r.conditions = {{sv::ConditionField::Subject, sv::ConditionOp::Contains, fmt::format("{:x>300}", i)}};
        // The number i * 4 + k runs from 0 to 799, so no two folders are alike. With 300
        // characters of condition and 4 times 450 of folder name, a rule carries 2,100 characters
        // of padding, 420,000 over the whole set.
        for (int k = 0; k < 4; ++k) r.actions.push_back(sv::CopyTo{fmt::format("{:f>450}", i * 4 + k)});
        rules.rules.push_back(std::move(r));
    }
    return rules;
}

// Builds a command that ends in a non-synchronizing literal: CHECKSCRIPT with a 5-byte script
// becomes CHECKSCRIPT {5+}, CRLF, the 5 bytes, CRLF. The plus means the server sends no go-ahead,
// so command and script leave in one send.
std::string literal_line(const std::string& word, const std::string& script) {
    return fmt::format("{} {{{}+}}\r\n", word, script.size()) + script + "\r\n";
}

// STARTTLS, AUTHENTICATE, PUTSCRIPT, SETACTIVE, LOGOUT as plainly as they can be written; with_check
// adds the server's syntax check the library makes first (a second upload and compile of the script).
void raw_save(hv::Dovecot& d, const hv::MailUser& u, const std::string& script, bool with_check) {
    hv::RawClient c(d.host(), d.sieve_port());
    // The greeting is several capability lines closed by an OK line; the first read stops inside
    // that last line and the second takes the rest of it.
    c.read_until("\r\nOK");
    c.read_until("\r\n");
    c.send("STARTTLS\r\n");
    c.read_until("\r\n");
    c.start_tls(d.ca_pem_path(), d.host());
    // After the handshake the server sends its capabilities again unasked; left unread, they would
    // be taken for the answer to AUTHENTICATE.
    c.read_until("\r\nOK");
    c.read_until("\r\n");
    // PLAIN wants NUL, name, NUL, password in base64. The first NUL is built as a one-character
    // string because a "\0" literal would convert to an empty one.
    c.send("AUTHENTICATE \"PLAIN\" \"" + hv::base64(std::string(1, '\0') + u.name + '\0' + u.password) + "\"\r\n");
    c.read_until("\r\n");
    if (with_check) {
        c.send(literal_line("CHECKSCRIPT", script));
        c.read_until("\r\n", std::chrono::seconds(30));
    }
    c.send(literal_line("PUTSCRIPT \"pelora\"", script));
    c.read_until("\r\n", std::chrono::seconds(30));
    c.send("SETACTIVE \"pelora\"\r\n");
    c.read_until("\r\n");
    c.send("LOGOUT\r\n");
    c.read_until("\r\n");
}

}  // namespace

int main() {
    try {
        trust_harness_ca();
        // The limit is 8 MiB, above the 4 MiB script stored further down.
        hv::Dovecot d{hv::sieve_config::options({.max_script_size = 8 << 20})};
        const hv::MailUser u = d.create_user("bench");
        // Dovecot rereads its users at most once a second, so a login right after create_user
        // could still miss the new one.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        asio::io_context io;
        const kc::Endpoint ep{d.host(), d.sieve_port(), kc::Security::StartTls};
        const sv::MailRules rules = two_hundred_rules();
        // Generated once, outside the timed part, so the raw client's times cover only the network
        // and the server.
        const std::string script = sv::generate_sieve_script(rules, u.name, std::nullopt);
        std::printf("script of 200 rules: %zu bytes\n", script.size());

        // What save_mail_rules does with its argument: the page's JSON text parsed, read and checked,
        // then connect, apply and log out.
        const std::string rules_text = sv::mail_rules_to_json(rules);
        std::vector<double> lib, raw, raw_checked;
        for (int i = 0; i < 7; ++i) {
            auto t = Clock::now();
            // Read afresh in each pass, because apply_mail_rules below is given the rules by move.
            auto read = sv::mail_rules_from_value(kc::json::Json::parse(rules_text));
            if (!read.ok()) throw std::runtime_error(read.error().text());
            if (auto valid = sv::validate_mail_rules(*read); !valid.ok()) throw std::runtime_error(valid.error().display());
            auto s = run(io, sv::sieve_connect(ep, u.name, u.password));
            if (!s.ok()) throw std::runtime_error(s.error().display());
            auto st = run(io, sv::apply_mail_rules(*s, std::move(*read), u.name));
            if (!st.ok()) throw std::runtime_error(st.error().display());
            // The logout is inside the timed span because raw_save ends with one as well.
            run_void(io, sv::sieve_logout(std::move(*s)));
            lib.push_back(ms_since(t));
            t = Clock::now();
            raw_save(d, u, script, false);
            raw.push_back(ms_since(t));
            t = Clock::now();
            raw_save(d, u, script, true);
            raw_checked.push_back(ms_since(t));
        }
        std::printf("save 200 rules (argument read and checked, connect, apply, logout): library %.1f ms, raw client %.1f ms, ratio %.2f (goal <= 1.3)\n", median(lib),
                    median(raw), median(lib) / median(raw));
        // The in-process share: the argument read and checked, the script generated, and its marker read
        // back (as the backup step does with the script it replaces).
        std::vector<double> local;
        for (int i = 0; i < 7; ++i) {
            auto t = Clock::now();
            auto read = sv::mail_rules_from_value(kc::json::Json::parse(rules_text));
            if (!read.ok() || !sv::validate_mail_rules(*read).ok()) throw std::runtime_error("rules do not read");
            // Generates from the rules just read, so the marker check below covers the whole way
            // from JSON text to script and back.
            const std::string again = sv::generate_sieve_script(*read, u.name, std::nullopt);
            if (!sv::rules_from_script(again)) throw std::runtime_error("marker does not read back");
            local.push_back(ms_since(t));
        }
        std::printf("  of which in process (read, check, generate, marker read back) %.1f ms\n", median(local));
        std::printf("  raw client with CHECKSCRIPT too %.1f ms, ratio %.2f\n", median(raw_checked),
                    median(lib) / median(raw_checked));

        // "keep;\n" is 6 bytes and the final newline 1, so the fill of kMaxScriptBytes - 7 brings
        // the script to exactly the limit. The # characters form one long comment, which leaves a
        // valid script with a single command.
        std::string big = "keep;\n" + std::string(sv::kMaxScriptBytes - 7, '#') + "\n";
        {
            auto s = run(io, sv::sieve_connect(ep, u.name, u.password));
            if (!s.ok()) throw std::runtime_error(s.error().display());
            auto st = run(io, sv::sieve_put_script(*s, "big", big));
            if (!st.ok()) throw std::runtime_error(st.error().display());
            run_void(io, sv::sieve_logout(std::move(*s)));
        }
        std::vector<double> get_lib, get_raw;
        // Both sides use plain connections here, so the ratio compares reading the reply and not
        // TLS. Login happens once per side, before the timed loop.
        auto s = run(io, sv::sieve_connect({d.host(), d.sieve_port(), kc::Security::Plain}, u.name, u.password));
        if (!s.ok()) throw std::runtime_error(s.error().display());
        hv::RawClient c(d.host(), d.sieve_port());
        c.read_until("\r\nOK");
        c.read_until("\r\n");
        c.send("AUTHENTICATE \"PLAIN\" \"" + hv::base64(std::string(1, '\0') + u.name + '\0' + u.password) + "\"\r\n");
        c.read_until("\r\n");
        for (int i = 0; i < 9; ++i) {
            auto t = Clock::now();
            auto text = run(io, sv::sieve_get_script(*s, "big"));
            // The size check keeps a short or failed read from counting as a fast one.
            if (!text.ok() || text->size() != big.size()) throw std::runtime_error("GETSCRIPT through the library failed");
            get_lib.push_back(ms_since(t));
            t = Clock::now();
            c.send("GETSCRIPT \"big\"\r\n");
            // The script has no CRLF inside it, so the first CRLF followed by OK is the server's
            // closing line and not part of the body.
            c.read_until("\r\nOK", std::chrono::seconds(30));
            c.read_until("\r\n");
            get_raw.push_back(ms_since(t));
        }
        run_void(io, sv::sieve_logout(std::move(*s)));
        std::printf("GETSCRIPT 4 MiB: reader %.1f ms, raw read %.1f ms, ratio %.2f (goal <= 1.2)\n", median(get_lib),
                    median(get_raw), median(get_lib) / median(get_raw));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sieve_rules_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
