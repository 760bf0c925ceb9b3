/*
 * Turns the SMTP client's coroutines into blocking calls whose result a test body can check.
 * `quick_client()` supplies the limits, the client name and the trust in the test CA,
 * `quick_send()` wraps them for a submission, and the fixture runs the send or the size query on
 * its runner and hands back the result. A test that needs other limits changes its own copy of the
 * options before the call.
 */
#pragma once
// Shared set-up of the SMTP tests: the harness CA trusted by each fresh TLS configuration, a
// multi-threaded runner with strands, short limits and a few message shapes.

#include <string>

#include <gtest/gtest.h>

#include "compose/records.hpp"
#include "harness.hpp"
#include "smtp/send.hpp"
#include "smtp/size.hpp"
#include "support/strand_run.hpp"
#include "support/test_trust.hpp"

namespace smtp_test {

namespace kc = kavrin_core;
namespace sm = kavrin_core::smtp;
namespace hv = velomir_harness;
using namespace std::chrono_literals;

inline sm::ClientOptions quick_client() {
    sm::ClientOptions o;
    o.timeouts.connect = 2s;
    o.timeouts.tls_handshake = 2s;
    o.timeouts.read = 5s;
    o.timeouts.write = 5s;
    o.timeouts.final_reply = 5s;
    o.client_name = "client.test";
    // A factory and not a finished configuration: the CA is fetched when the function is called. A
    // test can set it to null to do without the test CA.
    o.tls_config = [] { return kc::testing::tls_config_trusting(hv::test_ca().ca_pem); };
    return o;
}

inline kc::compose::OutgoingMessage message_to(std::vector<kc::Address> to, std::string text = "hello\n") {
    kc::compose::OutgoingMessage m;
    m.to = std::move(to);
    m.subject = "Test";
    m.text = std::move(text);
    return m;
}

struct SmtpTest : ::testing::Test {
    kc::testing::StrandRunner runner;

    // Static because `send()` uses it as a default argument, where a non-static member function
    // could not be called.
    static sm::SendOptions quick_send() {
        sm::SendOptions o;
        o.client = quick_client();
        return o;
    }
    kc::Result<std::string> send(kc::Endpoint ep, const std::string& user, const std::string& pw,
                                 kc::compose::OutgoingMessage m, sm::SendOptions o = quick_send(),
                                 kc::Address from = {"Sender", "sender@example.org"}) {
        // `user` and `pw` are passed on as references, which holds because `run` returns the
        // finished result while the caller's strings still exist.
        return runner.run(sm::send_outgoing_message(std::move(ep), user, pw, std::move(from), std::move(m), std::move(o)));
    }
    kc::Result<std::optional<std::uint64_t>> size(kc::Endpoint ep, const std::string& user, const std::string& pw,
                                                  std::chrono::milliseconds limit = 10s,
                                                  sm::ClientOptions o = quick_client()) {
        return runner.run(sm::query_smtp_size(std::move(ep), user, pw, limit, std::move(o)));
    }
};

}  // namespace smtp_test
