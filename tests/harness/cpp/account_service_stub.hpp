#pragma once
// The account-service stub (account_service_stub.py): HTTP and HTTPS on loopback, answers scripted per
// route, every request recorded byte for byte, and a CONNECT proxy for the proxy variables.
//
//   AccountServiceStub stub;
//   stub.on("POST", "/api/v1/resolve", {StubReply::json(200, R"({"status":"rejected","reason":"x"})")});
//   stub.url()  stub.tls_url()  stub.proxy_url()     http://, https:// (harness certificate), proxy
//   stub.requests() -> [StubRequest{method, target, path, query, headers, body, raw, listener}]
//   stub.wait_requests(n)  stub.proxy_targets()

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness.hpp"

namespace velomir_harness {

struct StubReply {
    int status = 200;
    std::string reason;  // empty: the standard phrase
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is added unless given
    std::string body;
    bool stall = false;       // read the request, never answer
    bool stall_body = false;  // send the head, then nothing
    std::optional<std::string> raw;  // exact bytes, then close

    static StubReply json(int status, std::string body);
    static StubReply empty(int status);
    static StubReply stalled();
};

struct StubRequest {
    std::string method, target, path, query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string raw;       // head and body as received
    std::string listener;  // "http" or "https"
    // The first header of that name (ASCII case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

class AccountServiceStub {
public:
    AccountServiceStub();

    std::string url() const;
    std::string tls_url() const;
    std::string proxy_url() const;
    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }
    std::uint16_t tls_port() const { return tls_port_; }

    // The replies of one route, in order; the last one repeats. Replaces the route's script.
    void on(const std::string& method, const std::string& path, std::vector<StubReply> replies);
    std::vector<StubRequest> requests() const;
    bool wait_requests(std::size_t n, Millis limit = 5s) const;
    // "host:port" of each CONNECT the proxy saw.
    std::vector<std::string> proxy_targets() const;

private:
    void write_answers() const;
    std::unique_ptr<ScriptProcess> proc_;
    std::string host_;
    std::uint16_t port_ = 0, tls_port_ = 0, proxy_port_ = 0;
    nlohmann::json routes_ = nlohmann::json::object();
};

}  // namespace velomir_harness
