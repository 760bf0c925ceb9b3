// The account-service client against the stub on loopback: statuses, bodies, the request bytes,
// TLS trust, the proxy variables and the time limits.

#include <cstdlib>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "account_service_stub.hpp"
#include "server/account_service.hpp"
#include "support/async_run.hpp"

namespace pelora_lib {
namespace {

namespace hv = velomir_harness;
using hv::StubReply;
using namespace std::chrono_literals;
using pelora_test::run_to_end;

// Its values must match the `accepted` object of the first test field for field, so change the two
// together. The time-limit test also sends it as a body that stalls.
const std::string kAccepted =
    R"({"status":"accepted","provider":{"id":"p1","name":"Provider"},)"
    R"("imap":{"host":"127.0.0.1","port":993,"security":"tls"},"smtp":{"host":"127.0.0.1","port":465,"security":"tls"}})";

// The proxy variables of the machine must not reach the stub; tests set their own.
void clear_proxy_env() {
    // Both spellings are cleared because HTTP clients commonly read either one. Unsetting a name
    // that is not set succeeds and changes nothing.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                          "no_proxy", "NO_PROXY"})
        ::unsetenv(v);
}

// gtest builds a new fixture for each test, so the stub starts with no recorded requests and the
// counts below concern one test alone.
class ServiceClient : public ::testing::Test {
protected:
    ServiceClient() { clear_proxy_env(); }
    // Joining here lets work already queued on the pool finish while `io` and `stub` still exist.
    // Left to its own destructor, the pool would be stopped first and queued handlers could be
    // dropped.
    ~ServiceClient() override { pool.join(); }

    // A new HttpClient is built on each call, so limits and trust are not shared between services.
    // The service holds an executor of `pool` and must not outlive the fixture.
    AccountService service(std::string base, HttpLimits limits = {}, bool trust_harness = false) {
        HttpClientOptions o;
        o.user_agent = std::string(service_user_agent);
        o.limits = limits;
        if (trust_harness) o.test_trust_anchor_pem = hv::test_ca().ca_pem;
        return AccountService(std::move(base), std::make_shared<HttpClient>(std::move(o)), pool.get_executor());
    }
    // Blocks until the coroutine has finished. A temporary service passed as the argument is fine,
    // since it lives until the full expression ends, and by then the result is back.
    CommandResult<Resolve> resolve(const AccountService& s, std::string email = "u@example.org") {
        return run_to_end(io, resolve_address(s, std::move(email)));
    }
    // The address and the device id are fixed here; the request-bytes test expects these same two
    // values in the event body.
    CommandResult<bool> event(const AccountService& s, std::string type = "login") {
        return run_to_end(io, post_usage_event(s, "u@example.org", std::move(type), "dev-1"));
    }
    CommandResult<nlohmann::json> news(const AccountService& s, std::string locale = "ar") {
        return run_to_end(io, fetch_announcements(s, std::move(locale)));
    }

    // Members are destroyed in reverse order, so the stub, declared first, goes last and outlasts
    // the pool and the io context that talk to it.
    hv::AccountServiceStub stub;
    asio::io_context io;
    asio::thread_pool pool{2};
};

CommandError server(std::string text) { return {"server", std::move(text)}; }

TEST_F(ServiceClient, ResolveAnswersByStatusAndBody) {
    const ResolveAccepted accepted{{"p1", "Provider"}, {"127.0.0.1", 993, Security::Tls}, {"127.0.0.1", 465, Security::Tls}};
    auto reasoned = StubReply::json(500, "{}");
    reasoned.reason = "Kaputt";  // the phrase comes from the table, never from the server
    auto redirect = StubReply::empty(302);
    redirect.headers = {{"Location", "/elsewhere"}};
    const std::string decode = "error decoding response body";
    // The alternative held by `expected` picks the branch in the loop: a Resolve means the call
    // must succeed, a CommandError means it must fail with that code and text.
    struct Case {
        StubReply reply;
        std::variant<Resolve, CommandError> expected;
    };
    // The status is judged before the body: 429 with a valid accepted body and 403 with a valid
    // rejection are both errors. For 2xx the body decides, so 201 passes and an empty 204 fails to
    // decode. The array form gives the status first and the reason second. A byte order mark, a
    // repeated key and a reason of the wrong type all count as decoding errors.
    const std::vector<Case> cases = {
        {StubReply::json(200, kAccepted), Resolve(accepted)},
        {StubReply::json(201, R"({"status":"rejected","reason":"blocked"})"), Resolve(ResolveRejected{"blocked"})},
        {StubReply::json(200, R"(["rejected","noMailServer"])"), Resolve(ResolveRejected{"noMailServer"})},
        {StubReply::json(429, kAccepted), server("Too many attempts, try again in a minute")},
        {StubReply::empty(429), server("Too many attempts, try again in a minute")},
        {reasoned, server("HTTP 500 Internal Server Error")},
        {StubReply::json(403, R"({"status":"rejected","reason":"blocked"})"), server("HTTP 403 Forbidden")},
        {redirect, server("HTTP 302 Found")},
        {StubReply::empty(599), server("HTTP 599 <unknown status code>")},
        {StubReply::json(200, ""), server(decode)},
        {StubReply::empty(204), server(decode)},
        {StubReply::json(200, "\xEF\xBB\xBF" + kAccepted), server(decode)},
        {StubReply::json(200, R"({"status":"rejected","reason":"a","reason":"b"})"), server(decode)},
        {StubReply::json(200, R"({"status":"rejected","reason":true})"), server(decode)},
        {StubReply::json(200, "<html>busy</html>"), server(decode)},
    };
    auto s = service(stub.url());
    for (const auto& k : cases) {
        // The route is set anew for each row with a single reply, so the answer under test is that
        // row's. The request log is not reset and keeps growing, which the count after the loop
        // relies on: 15 rows, 15 requests.
        stub.on("POST", "/api/v1/resolve", {k.reply});
        auto r = resolve(s);
        if (auto* want = std::get_if<Resolve>(&k.expected)) {
            // ASSERT rather than EXPECT, because the next line dereferences the result. The
            // streamed error text is evaluated only when the assertion fails, so `error()` is not
            // called on a success.
            ASSERT_TRUE(r.ok()) << k.reply.status << " " << r.error().message;
            EXPECT_EQ(*r, *want);
        } else {
            ASSERT_FALSE(r.ok()) << k.reply.status << " " << k.reply.body;
            EXPECT_EQ(r.error(), std::get<CommandError>(k.expected)) << k.reply.body;
        }
    }
    // one request per call: no retry, and the redirect was not followed
    EXPECT_EQ(stub.requests().size(), cases.size());
}

TEST_F(ServiceClient, UsageEventsTellOnlyBlockedApart) {
    struct Case {
        StubReply reply;
        std::variant<bool, CommandError> expected;
    };
    // Here true stands for blocked and comes from 403 whatever the body holds; the 2xx rows give
    // false even with an undecodable body. Other statuses are errors with the bare number: "HTTP
    // 500" without the phrase that resolve adds, and no special text for 429.
    const std::vector<Case> cases = {
        {StubReply::empty(403), true},
        {StubReply::json(403, "not json at all"), true},
        {StubReply::empty(200), false},
        {StubReply::json(201, "garbage"), false},
        {StubReply::empty(204), false},
        {StubReply::json(500, "{}"), server("HTTP 500")},
        {StubReply::empty(429), server("HTTP 429")},
    };
    auto s = service(stub.url());
    for (const auto& k : cases) {
        stub.on("POST", "/api/v1/events", {k.reply});
        auto r = event(s);
        // The condition tests the pointer, not the bool behind it. A row expecting false still
        // yields a non-null pointer and is checked in this branch.
        if (auto* want = std::get_if<bool>(&k.expected)) {
            ASSERT_TRUE(r.ok()) << k.reply.status << " " << r.error().message;
            EXPECT_EQ(*r, *want) << k.reply.status;
        } else {
            ASSERT_FALSE(r.ok()) << k.reply.status;
            EXPECT_EQ(r.error(), std::get<CommandError>(k.expected));
        }
    }
}

TEST_F(ServiceClient, RequestBytesAreExactlyTheRecord) {
    stub.on("POST", "/base/api/v1/resolve", {StubReply::json(200, R"({"status":"rejected","reason":"x"})")});
    stub.on("POST", "/base/api/v1/events", {StubReply::empty(204)});
    stub.on("GET", "/base/api/v1/announcements", {StubReply::json(200, "[]")});
    auto s = service(stub.url() + "/base");
    // The port belongs in the Host header because the stub does not listen on the default one.
    const std::string host = "Host: " + stub.host() + ":" + std::to_string(stub.port()) + "\r\n";

    const std::string email = "q\"uo\\te@bücher.example";
    ASSERT_TRUE(resolve(s, email).ok());
    ASSERT_TRUE(event(s, "heartbeat").ok());
    ASSERT_TRUE(news(s, "en US&x").ok());
    // a body well above the size at which some clients start asking "Expect: 100-continue"
    const std::string long_email(4000, 'a');
    ASSERT_TRUE(resolve(s, long_email).ok());

    // The calls ran one after another, so the indices follow the call order: 0 is the first
    // resolve, 1 the event, 2 the announcements and 3 the long resolve.
    auto reqs = stub.requests();
    ASSERT_EQ(reqs.size(), 4u);
    const std::string body0 = R"({"email":"q\"uo\\te@bücher.example"})";
    // Comparing the raw text pins the order of the headers and rules out extra ones.
    // Content-Length counts bytes: `body0` has 36 characters but 37 bytes, since the ü takes two.
    EXPECT_EQ(reqs[0].raw, "POST /base/api/v1/resolve HTTP/1.1\r\n" + host +
                               "User-Agent: Velomir/0.1.0\r\nAccept: */*\r\nContent-Type: application/json\r\n"
                               "Content-Length: " + std::to_string(body0.size()) + "\r\n\r\n" + body0);
    // Compared as text, so the order of the keys is part of the expectation. The version must
    // agree with the one in the User-Agent header.
    const std::string body1 =
        R"({"email":"u@example.org","type":"heartbeat","platform":"linux","appVersion":"0.1.0","deviceId":"dev-1"})";
    EXPECT_EQ(reqs[1].path, "/base/api/v1/events");
    EXPECT_EQ(reqs[1].body, body1);
    // In the query a space becomes "+" and "&" becomes "%26"; left bare, the "&" would start a new
    // parameter. A GET carries neither Content-Type nor Content-Length.
    EXPECT_EQ(reqs[2].raw, "GET /base/api/v1/announcements?locale=en+US%26x HTTP/1.1\r\n" + host +
                               "User-Agent: Velomir/0.1.0\r\nAccept: */*\r\n\r\n");
    EXPECT_EQ(reqs[3].header("Expect"), std::nullopt);
    EXPECT_EQ(reqs[3].body, R"({"email":")" + long_email + "\"}");
    // Requests 1 and 3 are not compared as raw text, so this loop is what covers their headers.
    for (const auto& r : reqs) {
        EXPECT_EQ(r.header("Cookie"), std::nullopt);
        EXPECT_EQ(r.header("Authorization"), std::nullopt);
    }
}

TEST_F(ServiceClient, AnnouncementsPassTheJsonOnAndErrorStatusesAreEmpty) {
    auto s = service(stub.url());
    // Were the client to read the body of an error status, this row would hang until a time limit;
    // the 3 s check in the loop guards against that.
    auto slow_error = StubReply::json(503, "never");
    slow_error.stall_body = true;  // the head alone decides
    struct Case {
        StubReply reply;
        std::variant<nlohmann::json, CommandError> expected;
    };
    // On 200 any single JSON value is passed on, even null or a bare string. A repeated key keeps
    // its last value, so b is 3, where resolve refuses such a body. Key order does not matter,
    // since nlohmann::json sorts object keys. A second value after the first is a decoding error.
    // Statuses 404, 429 and 503 give an empty array and not an error.
    const std::vector<Case> cases = {
        {StubReply::json(200, "[]"), nlohmann::json::array()},
        {StubReply::json(200, R"([{"id":"1","title":"T","body":"B"}])"),
         nlohmann::json::parse(R"([{"body":"B","id":"1","title":"T"}])")},
        {StubReply::json(200, R"({"b":1,"a":2,"b":3})"), nlohmann::json::parse(R"({"a":2,"b":3})")},
        {StubReply::json(200, " \"text\" "), "text"},
        {StubReply::json(200, "null"), nullptr},
        {StubReply::empty(204), server("error decoding response body")},
        {StubReply::json(200, "\xEF\xBB\xBF[]"), server("error decoding response body")},
        {StubReply::json(200, "[] []"), server("error decoding response body")},
        {StubReply::json(404, "[1]"), nlohmann::json::array()},
        {StubReply::json(429, "[1]"), nlohmann::json::array()},
        {slow_error, nlohmann::json::array()},
    };
    for (const auto& k : cases) {
        stub.on("GET", "/api/v1/announcements", {k.reply});
        auto start = std::chrono::steady_clock::now();
        auto r = news(s);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << k.reply.status;
        if (auto* want = std::get_if<nlohmann::json>(&k.expected)) {
            ASSERT_TRUE(r.ok()) << k.reply.body << " " << r.error().message;
            EXPECT_EQ(*r, *want);
        } else {
            ASSERT_FALSE(r.ok()) << k.reply.body;
            EXPECT_EQ(r.error(), std::get<CommandError>(k.expected));
        }
    }
    // a base URL that carries a query keeps it
    stub.on("GET", "/api/v1/announcements", {StubReply::json(200, "[]")});
    ASSERT_TRUE(news(service(stub.url() + "/?tenant=x"), "ar").ok());
    // The endpoint path is joined to the base as text and lands behind the existing query. As a
    // "?" is already present, the locale is added with "&". `back()` is needed because the rows
    // above are still in the log.
    EXPECT_EQ(stub.requests().back().target, "/?tenant=x/api/v1/announcements&locale=ar");
}

TEST_F(ServiceClient, EveryWaitIsBounded) {
    // The first two values bound the waiting, the third the size of a body. They are short so that
    // the stalled replies below end quickly.
    const HttpLimits quick{300ms, 400ms, 1000};
    auto s = service(stub.url(), quick);
    auto late_body = StubReply::json(200, kAccepted);
    late_body.stall_body = true;
    struct Case {
        std::string what;
        StubReply reply;
    };
    for (const auto& k : std::vector<Case>{{"no answer", StubReply::stalled()}, {"no body", late_body}}) {
        stub.on("POST", "/api/v1/resolve", {k.reply});
        stub.on("POST", "/api/v1/events", {k.reply});
        stub.on("GET", "/api/v1/announcements", {k.reply});
        // One clock covers three calls in a row. Even if each used up both limits, that would be 3
        // × 700 ms = 2.1 s, still under the 3 s allowed.
        auto start = std::chrono::steady_clock::now();
        auto r = resolve(s);
        auto n = news(s);
        auto e = event(s);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << k.what;
        ASSERT_FALSE(r.ok()) << k.what;
        EXPECT_EQ(r.error().code, "server");
        EXPECT_NE(r.error().message.find("timed out"), std::string::npos) << r.error().message;
        // A timeout is an error for announcements too; only an answered error status turns into an
        // empty list, and the late body comes with status 200.
        EXPECT_FALSE(n.ok()) << k.what;
        // an event never reads a body: its head is the whole answer
        if (k.what == "no body") EXPECT_TRUE(e.ok());
        else EXPECT_FALSE(e.ok());
    }
    // and a body beyond the cap is refused rather than kept
    stub.on("POST", "/api/v1/resolve", {StubReply::json(200, R"({"status":"rejected","reason":")" + std::string(2000, 'x') + "\"}")});
    // The body is 2033 bytes, 31 before the reason, 2000 of "x" and 2 to close, against a cap of
    // 1000. It is valid JSON, so its size is the sole ground for refusal.
    auto big = resolve(s);
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().code, "server");
}

TEST_F(ServiceClient, UrlsAreCheckedBeforeAnythingIsSent) {
    const std::string hostport = stub.host() + ":" + std::to_string(stub.port());
    // In order: no scheme, a scheme-relative form, a foreign scheme, credentials in the URL, plain
    // http to a host that is not loopback, and an empty base.
    for (std::string base : {hostport, "//" + hostport, "ftp://" + hostport, "http://user:pw@" + hostport,
                             "http://192.0.2.1:" + std::to_string(stub.port()), std::string()}) {
        auto s = service(base);
        auto r = resolve(s);
        ASSERT_FALSE(r.ok()) << base;
        EXPECT_EQ(r.error().code, "server");
        // An error may reach the user or a log, so it must not repeat the password from the base
        // URL.
        EXPECT_EQ(r.error().message.find("pw@"), std::string::npos);
        EXPECT_FALSE(event(s).ok());
        EXPECT_FALSE(news(s).ok());
    }
    // Several of the bases name the stub's own host and port, so a request let through would have
    // been recorded here.
    EXPECT_TRUE(stub.requests().empty());
    // nobody listening
    auto refused = resolve(service("http://127.0.0.1:1"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, "server");
}

TEST_F(ServiceClient, TlsTrustsOnlyTheBuiltInRootsUnlessATestAddsOne) {
    stub.on("POST", "/api/v1/resolve", {StubReply::json(200, R"({"status":"rejected","reason":"x"})")});
    // the system's variables do not make the harness CA trusted
    ::setenv("SSL_CERT_FILE", hv::test_ca().ca_pem_path.c_str(), 1);
    ::setenv("SSL_CERT_DIR", hv::test_ca().dir.c_str(), 1);
    ::setenv("CURL_CA_BUNDLE", hv::test_ca().ca_pem_path.c_str(), 1);
    // The service is built and used while the variables are set, so reading them at either moment
    // would be caught. They are unset before the first ASSERT, since a failing one returns at once
    // and would leave them for later tests.
    auto untrusted = resolve(service(stub.tls_url()));
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
    ::unsetenv("CURL_CA_BUNDLE");
    ASSERT_FALSE(untrusted.ok());
    EXPECT_EQ(untrusted.error().code, "server");
    // The handshake fails before any HTTP is sent, so the stub has no request to record.
    EXPECT_TRUE(stub.requests().empty());

    // The stub and its certificate are unchanged; the added trust anchor alone turns the failure
    // into a success. The `{}` keeps the default limits and is there to reach the third argument.
    auto trusted = resolve(service(stub.tls_url(), {}, true));
    ASSERT_TRUE(trusted.ok()) << trusted.error().message;
    EXPECT_EQ(stub.requests().at(0).listener, "https");
}

TEST_F(ServiceClient, HttpsProxyFromTheEnvironmentIsUsed) {
    stub.on("POST", "/api/v1/resolve", {StubReply::json(200, R"({"status":"rejected","reason":"viaProxy"})")});
    ::setenv("HTTPS_PROXY", stub.proxy_url().c_str(), 1);
    // Building the service and sending both happen between setting and unsetting the variable, so
    // the proxy is seen whichever of the two reads it.
    auto r = resolve(service(stub.tls_url(), {}, true));
    ::unsetenv("HTTPS_PROXY");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, Resolve(ResolveRejected{"viaProxy"}));
    // The stub is both proxy and destination, so the reply alone would not prove the route. The
    // recorded target does: one tunnel was asked for, to the TLS listener.
    EXPECT_EQ(stub.proxy_targets(), std::vector<std::string>{stub.host() + ":" + std::to_string(stub.tls_port())});
    EXPECT_EQ(stub.requests().size(), 1u);
}

}  // namespace
}  // namespace pelora_lib
