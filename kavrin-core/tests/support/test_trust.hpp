#pragma once
// Test binaries only: makes the shared TLS configuration trust one more CA (the harness's).
// The release program has no such path: no variable, file or flag adds a trust anchor there.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "net/tls_config.hpp"

namespace kavrin_core::testing {

// A fresh configuration that trusts the compiled-in roots and one more CA (the SMTP client builds one
// for each transport).
inline std::shared_ptr<asio::ssl::context> tls_config_trusting(std::string_view pem) {
    auto config = net::build_tls_client_config();
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    if (bio) BIO_free(bio);
    if (!cert) throw std::runtime_error("test trust anchor does not parse");
    const int added = X509_STORE_add_cert(SSL_CTX_get_cert_store(config->native_handle()), cert);
    X509_free(cert);
    if (added != 1) throw std::runtime_error("test trust anchor was refused");
    return config;
}

// Call before the first handshake of the process; idempotent for the same certificate.
inline void add_test_trust_anchor(std::string_view pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    if (bio) BIO_free(bio);
    if (!cert) throw std::runtime_error("test trust anchor does not parse");
    X509_STORE* store = SSL_CTX_get_cert_store(net::shared_tls_config()->native_handle());
    const int added = X509_STORE_add_cert(store, cert);
    X509_free(cert);
    if (added != 1) throw std::runtime_error("test trust anchor was refused");
}

}  // namespace kavrin_core::testing
