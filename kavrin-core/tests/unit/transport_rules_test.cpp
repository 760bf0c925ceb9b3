/*
 * Checks what is decided around a connection: which hosts may go unencrypted, which host strings
 * count as DNS names or IP addresses, how a TLS failure is worded and what the TLS context trusts.
 * The host checks are fed literal strings, and the failure texts are built from made-up error
 * codes, so no test opens a connection. The last test inspects real OpenSSL contexts.
 */
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "net/plain_rule.hpp"
#include "net/tls_config.hpp"
#include "net/trust_roots.hpp"

namespace kc = kavrin_core;
using kc::net::check_plain_allowed;

TEST(PlainRule, LocalHostsPassOthersAreRefusedWithTheHostAsConfigured) {
    struct Case {
        const char* host;
        bool allowed;
    };
    const Case cases[] = {
        {"LOCALHOST", true}, {" localhost\t", true}, {"127.0.0.1", true}, {"127.255.255.254", true},
        {"::1", true},       {"[::1]", true},        {"localhost.", false}, {"128.0.0.1", false},
        {"::ffff:127.0.0.1", false}, {"0.0.0.0", false}, {"mail.example.org", false}, {"", false},
        {"127.1", false},    {"::1%lo", false},
    };
    for (const auto& c : cases) {
        const auto st = check_plain_allowed({c.host, 143, kc::Security::Plain});
        EXPECT_EQ(st.ok(), c.allowed) << '"' << c.host << '"';
        if (!st.ok()) {
            EXPECT_EQ(st.error().kind, kc::ErrorKind::Tls);
            EXPECT_EQ(st.error().text,
                      std::string("unencrypted connections are only allowed to localhost, not ") + c.host);
        }
    }
}

TEST(PlainRule, EncryptedEndpointsPassWhateverTheHost) {
    EXPECT_TRUE(check_plain_allowed({"mail.example.org", 993, kc::Security::Tls}).ok());
    // An empty host passes here although the plain rule refuses it: with encryption this check
    // doesn't look at the host.
    EXPECT_TRUE(check_plain_allowed({"", 143, kc::Security::StartTls}).ok());
}

TEST(TlsServerName, DnsNamesAndAddressLiterals) {
    struct Case {
        const char* host;
        bool dns;
        bool ip;
    };
    // A host can be neither kind. Brackets are not stripped here, unlike in the plain rule, so
    // [::1] fails both checks, and 1.2.3 is too short for an address but is not accepted as a name
    // either.
    const Case cases[] = {
        {"imap.example.org", true, false}, {"localhost", true, false}, {"a_b.example", true, false},
        {"example.org.", true, false},     {"127.0.0.1", false, true}, {"::1", false, true},
        {"[::1]", false, false},           {"", false, false},         {"-bad.example", false, false},
        {"a..b", false, false},            {"exa mple.org", false, false}, {"mail.bücher.de", false, false},
        {"1.2.3", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kc::net::is_valid_dns_name(c.host), c.dns) << c.host;
        EXPECT_EQ(kc::net::is_ip_literal(c.host), c.ip) << c.host;
    }
    // A DNS label may have at most 63 bytes.
    EXPECT_FALSE(kc::net::is_valid_dns_name(std::string(64, 'a') + ".org"));
}

namespace {
// OpenSSL packs the library number and the reason into one code, so the bare reason would not be
// recognised as an SSL error.
asio::error_code ssl_error(int reason) {
    return {static_cast<int>(ERR_PACK(ERR_LIB_SSL, 0, reason)), asio::error::get_ssl_category()};
}
}  // namespace

TEST(TlsFailureText, RecordLayerFailuresGetTheHintOthersKeepOpenSslsText) {
    (void)kc::net::shared_tls_config();  // loads OpenSSL's error strings
    for (int reason : {SSL_R_WRONG_VERSION_NUMBER, SSL_R_PACKET_LENGTH_TOO_LONG, SSL_R_UNKNOWN_PROTOCOL}) {
        const std::string t = kc::net::tls_failure_text(ssl_error(reason), X509_V_OK);
        EXPECT_TRUE(t.ends_with(" (does the port expect STARTTLS or plain instead of TLS?)")) << t;
        // The hint is added to OpenSSL's own reason and does not replace it.
        EXPECT_NE(t.find(ERR_reason_error_string(ERR_PACK(ERR_LIB_SSL, 0, reason))), std::string::npos) << t;
    }
    // For a failed verification the second argument supplies the detail after the colon.
    EXPECT_EQ(kc::net::tls_failure_text(ssl_error(SSL_R_CERTIFICATE_VERIFY_FAILED),
                                        X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT),
              "certificate verify failed: self-signed certificate");
    // A peer that sends a TLS alert does speak TLS, so the hint about the port would mislead.
    const std::string alert = kc::net::tls_failure_text(ssl_error(SSL_R_TLSV1_ALERT_PROTOCOL_VERSION), X509_V_OK);
    EXPECT_EQ(alert.find("does the port expect"), std::string::npos);
    // An error from outside OpenSSL keeps the message of its own category.
    EXPECT_EQ(kc::net::tls_failure_text(asio::error::connection_reset, X509_V_OK),
              asio::error_code(asio::error::connection_reset).message());
}

TEST(TlsConfig, SharedOnceWithTheCompiledInRootsOnly) {
    const auto a = kc::net::shared_tls_config();
    // Both calls must return the same object, not just equal settings.
    EXPECT_EQ(a, kc::net::shared_tls_config());
    SSL_CTX* ctx = a->native_handle();
    EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx), TLS1_2_VERSION);
    // The mode is a set of flags, so it is masked to test the peer bit alone.
    EXPECT_EQ(SSL_CTX_get_verify_mode(ctx) & SSL_VERIFY_PEER, SSL_VERIFY_PEER);
    // The store holds exactly the compiled-in anchors: nothing from the system's paths.
    const auto fresh = kc::net::build_tls_client_config();
    // The list is borrowed from the store, so fresh must outlive its use.
    STACK_OF(X509_OBJECT)* objs = X509_STORE_get0_objects(SSL_CTX_get_cert_store(fresh->native_handle()));
    EXPECT_EQ(static_cast<std::size_t>(sk_X509_OBJECT_num(objs)), kc::net::mozilla_trust_roots().size());
    // Without this, an empty root list would satisfy the comparison above with zero on both sides.
    EXPECT_GT(kc::net::mozilla_trust_roots().size(), 100u);
}
