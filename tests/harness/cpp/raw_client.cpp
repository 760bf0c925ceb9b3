// Blocking test client over POSIX sockets and OpenSSL.
#include "harness.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velomir_harness {
namespace {

using Clock = std::chrono::steady_clock;

// Runs one blocking IPv4 TCP connection that can switch to TLS midway. Received bytes pass through
// fill() into buf_, and the readers take them from its front, so whatever follows a match waits
// there for the next call. Once start_tls() has set ssl_, send() and fill() go through OpenSSL on
// the same descriptor. A lost stream is recorded in eof_, and read_until() turns that or a passed
// deadline into an exception that quotes the unread bytes.
std::string ssl_errors() {
    std::string out;
    // ERR_get_error removes the entry it returns, so the loop also empties this thread's queue and
    // the next failure reports only its own errors.
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!out.empty()) out += "; ";
        out += buf;
    }
    return out;
}

SSL* as_ssl(void* p) { return static_cast<SSL*>(p); }

}  // namespace

std::string base64(std::string_view bytes) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock appends. Five bytes give 4 * 2 + 1 = 9; the call returns 8 and the resize
    // drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

RawClient::RawClient(const std::string& host, std::uint16_t port, Millis limit) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // inet_pton parses numeric addresses and looks up no names, so "localhost" is mapped by hand
    // and any other name throws before a socket exists.
    if (inet_pton(AF_INET, host == "localhost" ? "127.0.0.1" : host.c_str(), &addr.sin_addr) != 1)
        throw std::invalid_argument("harness: RawClient takes an IPv4 loopback address");
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Short commands leave at once instead of waiting for the peer to acknowledge earlier data.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Splits the limit into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. On Linux
    // the send timeout bounds connect() as well, so it has to be set before that call.
    timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // close() may overwrite errno, so it is saved first. The destructor does not run when a
        // constructor throws, which is why the descriptor is closed here.
        int e = errno;
        ::close(fd_);
        fd_ = -1;
        throw std::runtime_error("harness: connect to " + host + ":" + std::to_string(port) + ": " + std::strerror(e));
    }
}

RawClient::~RawClient() {
    if (ssl_) SSL_free(as_ssl(ssl_));
    if (ssl_ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
    // SSL_set_fd leaves ownership of the descriptor with the caller, so SSL_free does not close
    // it.
    if (fd_ >= 0) ::close(fd_);
}

void RawClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n;
        if (ssl_) {
            n = SSL_write(as_ssl(ssl_), bytes.data(), static_cast<int>(bytes.size()));
            if (n <= 0) throw std::runtime_error("harness: TLS write failed: " + ssl_errors());
        } else {
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
            // that would end the test process.
            n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0) throw std::runtime_error(std::string("harness: send: ") + std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

// Waits for input once and appends what one read yields. False means time-out, poll error or end
// of stream, and only the last of these sets eof_; true may also mean that nothing was appended
// yet, so callers loop and look at buf_ again.
bool RawClient::fill(Millis limit) {
    if (eof_) return false;
    // Bytes that OpenSSL has already decrypted no longer show on the socket. Polling for them
    // could time out with data at hand.
    if (!ssl_ || SSL_pending(as_ssl(ssl_)) == 0) {
        pollfd p{fd_, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(limit.count()));
        if (r <= 0) return false;
    }
    char tmp[16384];
    ssize_t n;
    if (ssl_) {
        n = SSL_read(as_ssl(ssl_), tmp, sizeof tmp);
        if (n <= 0) {
            int e = SSL_get_error(as_ssl(ssl_), static_cast<int>(n));
            if (e == SSL_ERROR_WANT_READ) return true;  // a record still in progress
            // Drops the errors of the failed read so that a later ssl_errors() does not report
            // them.
            ERR_clear_error();
            eof_ = true;
            return false;
        }
    } else {
        n = ::recv(fd_, tmp, sizeof tmp, 0);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
    }
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
}

std::string RawClient::read_until(std::string_view needle, Millis limit) {
    auto deadline = Clock::now() + limit;
    for (;;) {
        // The buffer is searched before the deadline and eof_ are checked, so text that has
        // already arrived is returned even after either. With "a\r\nb" buffered and "\r\n" wanted,
        // the result is "a\r\n" and "b" stays.
        if (auto pos = buf_.find(needle); pos != std::string::npos) {
            std::string out = buf_.substr(0, pos + needle.size());
            buf_.erase(0, pos + needle.size());
            return out;
        }
        auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
        if (left.count() <= 0 || eof_)
            throw std::runtime_error("harness: no \"" + std::string(needle) + "\" (" +
                                     (eof_ ? "end of stream" : "time-out") + "); got: " + buf_);
        fill(left);
    }
}

std::string RawClient::read_tagged(std::string_view tag, Millis limit) {
    auto deadline = Clock::now() + limit;
    std::string out;
    // The trailing space keeps tag "a1" from matching a line that starts with "a10 ".
    std::string prefix = std::string(tag) + " ";
    for (;;) {
        auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
        // Each line gets what is left of the common limit, but at least 1 ms, so lines already
        // buffered are still consumed after the deadline.
        std::string line = read_until("\r\n", left.count() > 0 ? left : Millis(1));
        out += line;
        if (line.compare(0, prefix.size(), prefix) == 0) return out;
    }
}

std::string RawClient::command(std::string_view tag, std::string_view command, Millis limit) {
    send(std::string(tag) + " " + std::string(command) + "\r\n");
    return read_tagged(tag, limit);
}

// Returns buffered bytes at once and waits only when there are none. An empty result means
// time-out or end of stream.
std::string RawClient::read_some(Millis limit) {
    auto deadline = Clock::now() + limit;
    while (buf_.empty() && !eof_) {
        auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
        if (left.count() <= 0) break;
        fill(left);
    }
    return std::exchange(buf_, {});
}

void RawClient::start_tls(const std::string& ca_pem_path, const std::string& host) {
    // Plaintext left in buf_ would later be read as if it had come through TLS, so the buffer must
    // be fully consumed before the switch.
    if (!buf_.empty()) throw std::runtime_error("harness: bytes after the TLS go-ahead: " + buf_);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    // Stored at once, like ssl_ below, so that the destructor frees it if a later step throws.
    ssl_ctx_ = ctx;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(ctx, ca_pem_path.c_str(), nullptr) != 1)
        throw std::runtime_error("harness: cannot load " + ca_pem_path + ": " + ssl_errors());
    SSL* ssl = SSL_new(ctx);
    ssl_ = ssl;
    in6_addr ip6;
    in_addr ip4;
    // An address is checked against the certificate's IP entries and a name against its DNS names.
    // SNI carries host names only, so it is not sent for an address.
    bool is_ip = inet_pton(AF_INET, host.c_str(), &ip4) == 1 || inet_pton(AF_INET6, host.c_str(), &ip6) == 1;
    if (is_ip) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        SSL_set1_host(ssl, host.c_str());
    }
    SSL_set_fd(ssl, fd_);
    if (SSL_connect(ssl) != 1) {
        std::string why = ssl_errors();
        // The error queue says little more than that verification failed; the verify result adds
        // the reason, such as an expired certificate.
        long v = SSL_get_verify_result(ssl);
        if (v != X509_V_OK) why += std::string(" (") + X509_verify_cert_error_string(v) + ")";
        throw std::runtime_error("harness: TLS handshake failed: " + why);
    }
}

std::string RawClient::peer_subject() const {
    if (!ssl_) return {};
    // get1 hands over a reference that X509_free must release. The subject name belongs to the
    // certificate, so it is copied into buf before that.
    X509* cert = SSL_get1_peer_certificate(as_ssl(ssl_));
    if (!cert) return {};
    char buf[512];
    X509_NAME_oneline(X509_get_subject_name(cert), buf, sizeof buf);
    X509_free(cert);
    return buf;
}

}  // namespace velomir_harness
