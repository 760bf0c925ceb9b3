#pragma once
// The one HTTP client of the process (libcurl), for the account service only.
//
// Every request is bounded (connect and overall limits) and its body capped; the URL must be https,
// or http to the local machine, and is parsed once so that libcurl never guesses a scheme. No
// redirects are followed, no cookies or credentials are sent, and TLS trusts only the compiled-in
// roots. The proxy variables (HTTPS_PROXY, NO_PROXY, ...) are honoured by libcurl itself.
//
// perform() blocks: call it through send(), which runs it on the blocking pool.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "errors/command_error.hpp"

namespace pelora_lib {

struct HttpLimits {
    std::chrono::milliseconds connect{15'000};
    std::chrono::milliseconds total{30'000};
    std::size_t max_body = 4u << 20;
};

struct HttpClientOptions {
    std::string user_agent;
    HttpLimits limits;
    // Test binaries only: one more trusted CA (PEM) beside the compiled-in roots. Nothing in the
    // program sets it; there is no variable, file or flag for it.
    std::string test_trust_anchor_pem;
};

struct HttpRequest {
    std::string method;  // "GET" or "POST"
    std::string url;
    std::optional<std::string> json_body;  // sent with Content-Type "application/json"
    // Read the body of a 2xx answer. Other answers are never read: the exchange ends at their head.
    bool read_body = true;
};

struct HttpResponse {
    long status = 0;
    std::optional<std::string> body;  // only for a 2xx answer with read_body
};

// Why a URL is refused before anything is sent, or none when it may be used.
std::optional<std::string> service_url_problem(std::string_view url);

// application/x-www-form-urlencoded of a text: ASCII letters, digits and "*-._" kept, a blank as
// "+", every other byte as "%" and two upper-case hex digits.
std::string form_urlencode(std::string_view text);

class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    const HttpClientOptions& options() const { return options_; }
    // Blocking. A failure is the client's text for it (never a body, never a password).
    CommandResult<HttpResponse> perform(const HttpRequest& request) const;

private:
    HttpClientOptions options_;
    std::string trust_pem_;  // the roots as one PEM blob
    // Where libcurl's TLS backend takes no blob (GnuTLS builds): the same roots in a private file.
    std::string trust_dir_, trust_file_;
};

// perform() on the blocking pool; resumes on the caller's executor.
asio::awaitable<CommandResult<HttpResponse>> send(std::shared_ptr<const HttpClient> client,
                                                  asio::any_io_executor blocking, HttpRequest request);

}  // namespace pelora_lib
