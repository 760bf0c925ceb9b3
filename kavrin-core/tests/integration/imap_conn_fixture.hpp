#pragma once
// Shared set-up of the IMAP connection tests: the harness CA trusted, a coroutine runner, small limits.

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "imap/conn/connect.hpp"
#include "imap/conn/execution.hpp"
#include "imap/conn/login.hpp"
#include "imap/conn/pipeline.hpp"
#include "support/co_run.hpp"
#include "support/test_trust.hpp"

namespace imap_conn_test {

namespace kc = kavrin_core;
namespace im = kavrin_core::imap;
namespace hv = velomir_harness;
using namespace std::chrono_literals;

inline const char* kLoginCaps = nullptr;  // Dovecot's own list: LOGIN
inline const char* kPlainIrCaps = "IMAP4rev1 SASL-IR LOGINDISABLED AUTH=PLAIN";
inline const char* kPlainNoIrCaps = "IMAP4rev1 LOGINDISABLED AUTH=PLAIN";

inline hv::Dovecot& dovecot(const char* caps = nullptr) {
    hv::DovecotOptions o;
    if (caps) o.extra_config = hv::dovecot_config::capabilities(caps);
    return hv::Dovecot::shared(o);
}

// Dovecot looks at its passwd file at most once a second, so a user added in the second of the
// last look stays unknown for a while. Users are therefore made in batches, each batch waited for once.
inline hv::MailUser fresh_user(hv::Dovecot& d, std::string_view prefix, const std::string& password = {}) {
    static std::mutex m;
    static std::map<const hv::Dovecot*, std::vector<hv::MailUser>> pools;
    static std::atomic<int> n{0};
    std::lock_guard lock(m);
    if (!password.empty()) {
        hv::MailUser u{std::string(prefix) + "-" + std::to_string(n++), password};
        d.add_user(u.name, u.password);
        std::this_thread::sleep_for(1100ms);
        return u;
    }
    auto& pool = pools[&d];
    if (pool.empty()) {
        for (int i = 0; i < 16; ++i) pool.push_back(d.create_user("pool"));
        std::this_thread::sleep_for(1100ms);
    }
    hv::MailUser u = pool.back();
    pool.pop_back();
    return u;
}

// Limits that let the time-out paths run in milliseconds.
inline im::ConnectOptions quick_options() {
    im::ConnectOptions o;
    o.connect_timeout = 2s;
    o.tls_timeout = 2s;
    o.greeting_timeout = 2s;
    // Dovecot delays logins from an address that failed one by a few seconds.
    o.limits.read_timeout = 10s;
    o.limits.write_timeout = 10s;
    return o;
}

struct ImapTest : ::testing::Test {
    static void SetUpTestSuite() { kc::testing::add_test_trust_anchor(hv::test_ca().ca_pem); }

    kc::testing::CoRunner co;

    kc::Result<im::ImapConnection> connect(kc::Endpoint ep, im::ConnectOptions o = quick_options()) {
        return co.run(im::imap_connect(std::move(ep), o));
    }
    kc::Status login(im::ImapConnection& c, const std::string& user, const std::string& pw) {
        return co.run(im::imap_login(c, user, pw));
    }
    kc::Result<im::Completion> command(im::ImapConnection& c, im::ImapCommand cmd) {
        return co.run(im::run_command(c, std::move(cmd)));
    }
    kc::Result<im::Completion> command(im::ImapConnection& c, std::string_view text) {
        return command(c, im::command_from_str(text));
    }
    // Connected and logged in, or the test fails.
    im::ImapConnection session(hv::Dovecot& d, const hv::MailUser& u, kc::Security sec = kc::Security::Plain,
                               im::ConnectOptions o = quick_options()) {
        const std::uint16_t port = sec == kc::Security::Tls ? d.imaps_port() : d.imap_port();
        auto c = connect({d.host(), port, sec}, o);
        if (!c.ok()) throw std::runtime_error(c.error().display());
        auto st = login(*c, u.name, u.password);
        if (!st.ok()) throw std::runtime_error(st.error().display());
        return std::move(c).value();
    }
};

}  // namespace imap_conn_test
