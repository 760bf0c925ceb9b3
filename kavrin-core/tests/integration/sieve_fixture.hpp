#pragma once
// Shared set-up of the ManageSieve tests: the harness CA trusted, coroutines on a strand of a
// multi-threaded run time, small time limits, and users made in batches (Dovecot re-reads its
// passwd files at most once a second).

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "sieve/client/apply_rules.hpp"
#include "sieve/client/commands.hpp"
#include "sieve/client/connect.hpp"
#include "sieve_harness.hpp"
#include "support/strand_run.hpp"
#include "support/test_trust.hpp"

namespace sieve_test {

namespace kc = kavrin_core;
namespace sv = kavrin_core::sieve;
namespace hv = velomir_harness;
using namespace std::chrono_literals;

inline hv::MailUser fresh_user(hv::Dovecot& d) {
    static std::mutex m;
    static std::map<const hv::Dovecot*, std::vector<hv::MailUser>> pools;
    std::lock_guard lock(m);
    auto& pool = pools[&d];
    if (pool.empty()) {
        for (int i = 0; i < 24; ++i) pool.push_back(d.create_user("sieve"));
        std::this_thread::sleep_for(1100ms);
    }
    hv::MailUser u = pool.back();
    pool.pop_back();
    return u;
}

// The system's limits scaled down so that the waiting paths run in a fraction of a second.
inline sv::SieveTimeouts quick() {
    sv::SieveTimeouts t;
    t.connect = 2s;
    t.greeting = 2s;
    t.tls = 2s;
    t.capability_wait = 300ms;
    t.capabilities = 2s;
    t.command = 10s;  // Dovecot delays an answer after a failed login by a few seconds
    t.shutdown = 300ms;
    return t;
}

inline std::optional<kc::CoreError> failure(const kc::Status& s) {
    if (s.ok()) return std::nullopt;
    return s.error();
}

struct SieveTest : ::testing::Test {
    static void SetUpTestSuite() { kc::testing::add_test_trust_anchor(hv::test_ca().ca_pem); }

    kc::testing::StrandRunner rt;

    template <class T>
    T run(asio::awaitable<T> op) {
        return rt.run(std::move(op));
    }
    kc::Result<sv::SieveSession> connect(kc::Endpoint ep, const std::string& user, const std::string& pw,
                                         sv::SieveTimeouts t = quick()) {
        return run(sv::sieve_connect(std::move(ep), user, pw, t));
    }
    void logout(sv::SieveSession s) { run(sv::sieve_logout(std::move(s))); }
};

}  // namespace sieve_test
