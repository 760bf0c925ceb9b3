// The account service's wire records, its URL rules and the account patch, without a network.

#include <gtest/gtest.h>

#include "commands/accounts/account_writes.hpp"
#include "server/account_service.hpp"
#include "server/http_client.hpp"
#include "server/records.hpp"

namespace pelora_lib {
namespace {

const std::string kAccepted =
    R"({"status":"accepted","provider":{"id":"p1","name":"Provider"},)"
    R"("imap":{"host":"imap.example.org","port":993,"security":"tls"},)"
    R"("smtp":{"host":"smtp.example.org","port":587,"security":"starttls"}})";

TEST(ResolveReply, AcceptedAndRejectedForms) {
    const ResolveAccepted accepted{{"p1", "Provider"},
                                   {"imap.example.org", 993, Security::Tls},
                                   {"smtp.example.org", 587, Security::StartTls}};
    struct Case {
        std::string body;
        Resolve expected;
    };
    const std::vector<Case> cases = {
        {kAccepted, accepted},
        {R"({"status":"rejected","reason":"blocked"})", ResolveRejected{"blocked"}},
        {R"({"status":"rejected","reason":"blocked","message":"x"})", ResolveRejected{"blocked"}},
        {R"({"reason":"notAllowed","status":"rejected"})", ResolveRejected{"notAllowed"}},
        {" \r\n\t" + kAccepted + "\n ", accepted},
        // members in any order, unknown ones skipped, "Provider" is just another unknown member
        {R"({"smtp":{"security":"starttls","port":587,"host":"smtp.example.org","x":1},"Provider":0,)"
         R"("imap":["imap.example.org",993,"tls"],"provider":["p1","Provider"],"status":"accepted"})",
         accepted},
        // the array form throughout
        {R"(["accepted",["p1","Provider"],["imap.example.org",993,"tls"],["smtp.example.org",587,"starttls"]])",
         accepted},
        {R"(["rejected","dnsError"])", ResolveRejected{"dnsError"}},
        {R"({"status":"accepted","provider":{"id":"p","name":"n"},"imap":{"host":"h","port":0,"security":"plain"},)"
         R"("smtp":{"host":"h","port":65535,"security":"tls"}})",
         ResolveAccepted{{"p", "n"}, {"h", 0, Security::Plain}, {"h", 65535, Security::Tls}}},
    };
    for (const auto& k : cases) {
        auto r = deserialize_resolve(k.body);
        ASSERT_TRUE(r.ok()) << k.body << ": " << r.error().text();
        EXPECT_EQ(*r, k.expected) << k.body;
    }
}

TEST(ResolveReply, EverythingElseIsUnreadable) {
    auto with_imap = [](std::string imap) {
        return R"({"status":"accepted","provider":{"id":"p","name":"n"},"imap":)" + imap +
               R"(,"smtp":{"host":"h","port":1,"security":"tls"}})";
    };
    const std::vector<std::string> bodies = {
        "",
        "\xEF\xBB\xBF" + kAccepted,                              // byte-order mark
        kAccepted + " x",                                        // trailing text
        kAccepted + kAccepted,                                   // two documents
        "\f" + kAccepted,                                        // not JSON white space
        R"({"status":"pending"})",
        R"({"status":"Accepted"})",
        R"({"status":7,"reason":"x"})",
        R"({"reason":"blocked"})",
        R"({"status":"rejected","status":"rejected","reason":"x"})",
        R"({"status":"rejected","reason":"a","reason":"b"})",
        R"({"status":"rejected","reason":5})",
        R"({"status":"rejected"})",
        R"({"status":"accepted","provider":{"id":"p","name":"n"},"imap":{"host":"h","port":1,"security":"tls"}})",
        with_imap(R"({"host":"h","port":70000,"security":"tls"})"),
        with_imap(R"({"host":"h","port":"993","security":"tls"})"),
        with_imap(R"({"host":"h","port":993.5,"security":"tls"})"),
        with_imap(R"({"host":"h","port":-1,"security":"tls"})"),
        with_imap(R"({"host":"h","port":993,"security":"TLS"})"),
        with_imap(R"({"host":"h","port":993,"security":"tls","port":993})"),
        with_imap(R"({"host":7,"port":993,"security":"tls"})"),
        with_imap(R"(["h",993])"),
        with_imap(R"(["h",993,"tls","extra"])"),
        R"(["rejected"])",
        R"(["rejected","a","b"])",
        R"([])",
        R"("accepted")",
        "null",
        R"({"status":"rejected","reason":"\ud800"})",  // a lone surrogate is not UTF-8
        std::string(R"({"status":"rejected","reason":")") + "\xC3\x28" + "\"}",
        std::string(200, '[') + std::string(200, ']'),
    };
    for (const auto& b : bodies) EXPECT_FALSE(deserialize_resolve(b).ok()) << b;
}

TEST(WireBodies, MembersInOrderAndTextsEscaped) {
    EXPECT_EQ(resolve_request_body("a\"b\\c@exämple.org"), R"({"email":"a\"b\\c@exämple.org"})");
    UsageEvent e;
    e.email = "u@example.org";
    e.type = "login";
    e.device_id = "dev-1";
    EXPECT_EQ(usage_event_body(e),
              R"({"email":"u@example.org","type":"login","platform":"linux","appVersion":"0.1.0","deviceId":"dev-1"})");
}

TEST(ServiceUrl, HttpsOrLoopbackHttpOnly) {
    for (std::string ok : {"https://account-service.invalid", "https://svc.example.org:8443/base", "HTTPS://x.org",
                           "http://127.0.0.1:8080", "http://127.9.9.9", "http://localhost:1/p", "http://LocalHost",
                           "http://[::1]:80", "https://x.org/api?x=1"})
        EXPECT_EQ(service_url_problem(ok), std::nullopt) << ok;
    for (std::string bad : {"", "account-service.invalid", "svc.example.org/api", "//svc.example.org",
                            "http://svc.example.org", "http://10.0.0.1", "http://128.0.0.1", "http://localhost.evil.org",
                            "ftp://svc.example.org", "file:///etc/passwd", "gopher://127.0.0.1", "https://",
                            "https://user:pw@svc.example.org", "http://127.0.0.1@evil.org", "ws://127.0.0.1",
                            "https ://x.org", "http://[::2]"})
        EXPECT_NE(service_url_problem(bad), std::nullopt) << bad;
    // the refusal never repeats a password given in the URL
    auto text = service_url_problem("https://user:hunter2@svc.example.org");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("hunter2"), std::string::npos);
}

TEST(ServiceUrl, FormEncodingOfTheLocale) {
    EXPECT_EQ(form_urlencode("ar"), "ar");
    EXPECT_EQ(form_urlencode("en US&x=1"), "en+US%26x%3D1");
    EXPECT_EQ(form_urlencode("*-._~/"), "*-._%7E%2F");
    EXPECT_EQ(form_urlencode("é"), "%C3%A9");
}

TEST(StatusText, StandardPhraseOrUnknown) {
    EXPECT_EQ(status_with_reason(500), "HTTP 500 Internal Server Error");
    EXPECT_EQ(status_with_reason(403), "HTTP 403 Forbidden");
    EXPECT_EQ(status_with_reason(302), "HTTP 302 Found");
    EXPECT_EQ(status_with_reason(599), "HTTP 599 <unknown status code>");
}

// --- the account patch ---

std::optional<CommandError> check(const nlohmann::json& patch) {
    auto p = read_account_patch(patch);
    if (!p) return CommandError{"unreadable", p.error().text()};
    return check_account_patch(*p);
}

TEST(AccountPatch, ReadingRules) {
    auto p = read_account_patch(nlohmann::json::parse(R"({"displayName":null,"color":"blue","templates":null,"email":"x"})"));
    ASSERT_TRUE(p.ok());
    EXPECT_FALSE(p->display_name);
    EXPECT_EQ(p->color, "blue");
    ASSERT_TRUE(p->templates);
    EXPECT_FALSE(*p->templates);  // null clears
    EXPECT_FALSE(p->categories);  // absent keeps
    auto arr = read_account_patch(nlohmann::json::parse(R"(["N",null,"#000000",{"a":1}])"));
    ASSERT_TRUE(arr.ok());
    EXPECT_EQ(arr->display_name, "N");
    EXPECT_EQ(**arr->signatures, nlohmann::json::parse(R"({"a":1})"));
    for (auto bad : {R"({"color":5})", R"({"displayName":[]})", R"(["a","b"])", R"([1,2,3])",
                     R"(["a","b","c",1,[],[],7])", R"("x")", "7"})
        EXPECT_FALSE(read_account_patch(nlohmann::json::parse(bad)).ok()) << bad;
}

TEST(AccountPatch, SizeAndShapeChecksInOrder) {
    using nlohmann::json;
    // compact JSON of exactly n bytes: ["xxxx"]
    auto array_of = [](std::size_t n) { return json::array({std::string(n - 4, 'x')}); };
    const std::vector<std::pair<json, std::optional<CommandError>>> cases = {
        {json::object(), std::nullopt},
        {{{"signatures", json::object()}}, std::nullopt},
        {{{"signatures", array_of(max_signatures_bytes)}}, std::nullopt},
        {{{"signatures", array_of(max_signatures_bytes + 1)}}, CommandError{"tooLarge", "The signatures are too large"}},
        {{{"templates", json::object()}}, CommandError{"badRequest", "templates must be an array or null"}},
        {{{"templates", array_of(max_templates_bytes)}}, std::nullopt},
        {{{"templates", array_of(max_templates_bytes + 1)}}, CommandError{"tooLarge", "The templates are too large"}},
        {{{"categories", "x"}}, CommandError{"badRequest", "categories must be an array or null"}},
        {{{"categories", array_of(max_categories_bytes)}}, std::nullopt},
        {{{"categories", array_of(max_categories_bytes + 1)}}, CommandError{"tooLarge", "The categories are too large"}},
        // non-ASCII counts in UTF-8 bytes
        {{{"categories", json::array({std::string(max_categories_bytes / 2 - 2, 'x') + "é"})}}, std::nullopt},
        {{{"categories", json::object()}, {"templates", json::object()}},
         CommandError{"badRequest", "templates must be an array or null"}},
    };
    for (const auto& [patch, expected] : cases) EXPECT_EQ(check(patch), expected) << patch.dump().substr(0, 80);
}

}  // namespace
}  // namespace pelora_lib
