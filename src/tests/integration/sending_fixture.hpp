/*
 * Builds a complete application state for one account in a temporary directory, puts the account's
 * password in the keyring, and runs commands by name through the dispatcher, handing back the
 * responder's flag and JSON answer. Each SendingFixture has its own runtime, app and state, so
 * nothing cached in the state passes from one fixture to the next. The keyring outlives the
 * fixture, which is why the destructor removes the entry that the constructor stored.
 */
#pragma once
// The sending commands end to end: the dispatcher on the program's multi-threaded run time, Dovecot
// for the mailbox, the harness's SMTP server for submission, the keyring for the password.
//
//   SendingFixture f{server, smtp, user};            account: IMAP plain, SMTP STARTTLS on smtp.port()
//   auto [ok, answer] = f.call("send_message", {{"message", ...}});   accountId added

#include <chrono>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "commands/dispatch.hpp"
#include "state/mail_session.hpp"
#include "compose/sending.hpp"
#include "harness.hpp"
#include "lib/runtime.hpp"
#include "net/tls_config.hpp"
#include "state/app_state.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"
#include "support/waiting_responder.hpp"

namespace sending_test {

namespace hv = velomir_harness;
using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// Test binaries only: a fresh configuration for each transport that also trusts the harness's CA.
inline std::shared_ptr<asio::ssl::context> trusting_harness_ca() {
    auto config = kavrin_core::net::build_tls_client_config();
    const std::string& pem = hv::test_ca().ca_pem;
    // The BIO reads pem's bytes in place, so pem has to stay alive until the certificate is
    // parsed.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    if (bio) BIO_free(bio);
    if (cert) {
        // The store takes its own reference to the certificate, so the one held here still has to
        // be released. If the PEM gave no certificate, the context is returned without the extra
        // CA.
        X509_STORE_add_cert(SSL_CTX_get_cert_store(config->native_handle()), cert);
        X509_free(cert);
    }
    return config;
}

// Limits scaled down so that the long paths run in milliseconds.
inline pelora_lib::SmtpSettings quick_smtp() {
    pelora_lib::SmtpSettings s;
    s.client.timeouts.connect = 2s;
    s.client.timeouts.tls_handshake = 5s;
    s.client.timeouts.read = 5s;
    s.client.timeouts.write = 5s;
    s.client.timeouts.final_reply = 10s;
    s.client.client_name = "client.test";
    s.client.tls_config = trusting_harness_ca;
    s.size_query_limit = 10s;
    return s;
}

struct Account {
    std::string email;
    std::string password;
};

class SendingFixture {
public:
    SendingFixture(const std::string& imap_host, std::uint16_t imap_port, kavrin_core::Endpoint smtp, Account user,
                   pelora_lib::SmtpSettings settings = quick_smtp()) {
        hv::Keyring::shared();
        kavrin_core::imap::ConnectOptions quick;
        quick.connect_timeout = 2s;
        quick.greeting_timeout = 5s;
        pelora_lib::AppServices services{rt.blocking().get_executor(), nullptr,
                                         pelora_lib::mailbox_session_backend(quick), nullptr};
        // call() hands the dispatcher nothing but app, so the state has to be registered there.
        // The pointer kept here lets tests look into the state's caches.
        state = app.states.manage(
            std::make_shared<pelora_lib::AppState>(pelora_lib::load_store(dir.path()), "", std::move(services)));
        state->smtp_settings = std::make_shared<pelora_lib::SmtpSettings>(std::move(settings));
        account.id = "acct-send";
        account.email = user.email;
        account.display_name = "Ann Sender";
        account.imap = {imap_host, imap_port, kavrin_core::Security::Plain};
        account.smtp = std::move(smtp);
        state->store().accounts.push_back(account);
        // Service and username together identify the entry; the destructor clears by the same
        // pair, so change both places together.
        hv::Keyring::shared().store("test", {{"service", "Velomir"}, {"username", user.email}}, user.password);
    }
    SendingFixture(hv::Dovecot& d, const hv::SmtpServer& s, Account user)
        : SendingFixture(d.host(), d.imap_port(), {s.host(), s.port(), kavrin_core::Security::StartTls}, std::move(user)) {}
    ~SendingFixture() {
        hv::run({"secret-tool", "clear", "service", "Velomir", "username", account.email});
        // Stops the threads while app and state still exist. Members are destroyed in reverse
        // order, state and app before rt, so work still running could otherwise reach a destroyed
        // state.
        rt.stop();
    }

    std::pair<bool, ordered_json> call(const std::string& name, json args = json::object(),
                                       std::chrono::milliseconds limit = 60s) {
        // An accountId given by the test is kept, which is how a test asks for an unknown account.
        if (!args.contains("accountId")) args["accountId"] = account.id;
        auto responder = std::make_shared<pelora_test::WaitingResponder>();
        pelora_lib::shell::Invocation inv{name, std::move(args), "main", responder};
        EXPECT_TRUE(pelora_lib::commands::dispatch_command(app, inv)) << name;
        return responder->wait(limit);
    }

    pelora_test::TempDir dir;
    pelora_test::RecordingShell shell;
    pelora_lib::Runtime rt{4, 2};
    // app is built from shell and from rt's executors, so both have to be declared above it.
    pelora_lib::App app{shell, rt.io().get_executor(), rt.blocking().get_executor(), {}};
    std::shared_ptr<pelora_lib::AppState> state;
    pelora_lib::AccountRecord account;
};

// ordered_json compares objects in insertion order, so code has to go in before message for the
// result to equal an answer.
inline ordered_json error(const std::string& code, const std::string& message) {
    ordered_json o;
    o["code"] = code;
    o["message"] = message;
    return o;
}

}  // namespace sending_test
