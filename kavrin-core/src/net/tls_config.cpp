/*
 * Builds the TLS client settings that connections share, checks host names and words handshake
 * errors for the user. The context trusts only the compiled-in roots, not the certificate store of
 * the system. It is built on the first call of shared_tls_config, and a failure there ends the
 * process, so callers never see a half-built context.
 */
#include "net/tls_config.hpp"

#include <cstdio>
#include <cstdlib>

#include <asio/ip/address.hpp>
#include <asio/ssl/error.hpp>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "net/trust_roots.hpp"

namespace kavrin_core::net {

namespace {

// Aborts instead of returning an error: without its roots and protocol floor the context must not
// be used.
[[noreturn]] void config_failed(const char* what) {
    std::fprintf(stderr, "cannot build the TLS client configuration: %s\n", what);
    std::abort();
}

// Adds one PEM certificate to the store. The BIO reads pem in place without copying it, and only
// the first certificate in the text is read, so each root needs its own entry.
void add_root(X509_STORE* store, std::string_view pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) config_failed("out of memory");
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert) config_failed("a compiled-in root certificate does not parse");
    const int added = X509_STORE_add_cert(store, cert);
    // The store holds its own reference by now, so ours is released whether or not the add worked.
    X509_free(cert);
    if (added != 1) config_failed("a compiled-in root certificate was refused");
}

// Letters, digits and hyphen, plus the underscore, which some real host names contain.
bool is_ldh(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::shared_ptr<asio::ssl::context> build_tls_client_config() {
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX* native = ctx->native_handle();
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1) config_failed("minimum protocol version");
    SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    // On a client this ends the handshake when the server's chain does not verify; with no
    // callback, nothing overrides that result.
    SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
    // A fresh store: never set_default_verify_paths(), so SSL_CERT_FILE/SSL_CERT_DIR play no part.
    X509_STORE* store = X509_STORE_new();
    if (!store) config_failed("out of memory");
    // The context takes ownership of the store and frees it later, so it must not be freed here.
    // Roots can still be added through the pointer.
    SSL_CTX_set_cert_store(native, store);
    const auto roots = mozilla_trust_roots();
    // With an empty store no server could be verified, so this stops at once instead of failing on
    // every connection.
    if (roots.empty()) config_failed("no compiled-in root certificates");
    for (std::string_view pem : roots) add_root(store, pem);
    return ctx;
}

std::shared_ptr<asio::ssl::context> shared_tls_config() {
    // A static local is initialised once even when several threads arrive together; later calls
    // return the same context.
    static const std::shared_ptr<asio::ssl::context> config = build_tls_client_config();
    return config;
}

bool is_ip_literal(std::string_view host) {
    if (host.empty() || host.find('%') != std::string_view::npos) return false;
    asio::error_code ec;
    (void)asio::ip::make_address(std::string(host), ec);
    return !ec;
}

bool is_valid_dns_name(std::string_view host) {
    // One trailing dot, the mark of a fully qualified name, is allowed and does not count towards
    // the 253.
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (host.empty() || host.size() > 253) return false;
    bool all_digits_last = true;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = host.find('.', start);
        const std::string_view label = host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        // Reset for each label, so after the loop it speaks of the last one only: "1.example"
        // passes, "example.1" does not.
        all_digits_last = true;
        for (char c : label) {
            if (!is_ldh(c)) return false;
            if (c < '0' || c > '9') all_digits_last = false;
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // A numeric last label would make it look like (a malformed) address.
    return !all_digits_last;
}

std::string tls_failure_text(const asio::error_code& ec, long verify_result) {
    if (ec.category() == asio::error::get_ssl_category()) {
        // Going through unsigned int keeps a negative value from being sign-extended into the
        // upper bits of a 64-bit long, which would upset the library and reason lookups.
        const auto code = static_cast<unsigned long>(static_cast<unsigned int>(ec.value()));
        // Reason numbers have meaning only within their own library, so the library is checked
        // first.
        if (ERR_GET_LIB(code) == ERR_LIB_SSL) {
            switch (ERR_GET_REASON(code)) {
                // The record layer saw bytes that are no TLS record: a plain IMAP greeting, most likely.
                case SSL_R_WRONG_VERSION_NUMBER:
                case SSL_R_UNKNOWN_PROTOCOL:
                case SSL_R_PACKET_LENGTH_TOO_LONG:
                case SSL_R_RECORD_LENGTH_MISMATCH:
                case SSL_R_HTTP_REQUEST:
                case SSL_R_HTTPS_PROXY_REQUEST:
                case SSL_R_WRONG_SSL_VERSION:
                case SSL_R_BAD_PACKET_LENGTH:
                    return fmt::format("{} (does the port expect STARTTLS or plain instead of TLS?)", ec.message());
                case SSL_R_CERTIFICATE_VERIFY_FAILED:
                    // The verify result names the actual cause, such as an expired certificate;
                    // when it holds none, the general message below is used.
                    if (verify_result != X509_V_OK)
                        return fmt::format("certificate verify failed: {}", X509_verify_cert_error_string(verify_result));
                    break;
                default: break;
            }
        }
    }
    return ec.message();
}

}  // namespace kavrin_core::net
