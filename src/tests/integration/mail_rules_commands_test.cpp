// get_mail_rules and save_mail_rules through the dispatcher against Dovecot's managesieved (STARTTLS
// with the harness CA), with the port from the environment as the program reads it; installed rules
// then act on mail delivered over LMTP.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "mail_fixture.hpp"
#include "sieve/client/commands.hpp"
#include "sieve/client/connect.hpp"
#include "sieve/script/generate.hpp"
#include "sieve/script/rules.hpp"
#include "sieve_harness.hpp"
#include "test_trust.hpp"

namespace mail_test {
namespace {

namespace sv = kavrin_core::sieve;

// The outbox option lets the tests read forwarded mail and automatic replies back through
// hv::outbox.
hv::Dovecot& rules_server() {
    static const hv::DovecotOptions options = hv::sieve_config::options({.outbox = true});
    return hv::Dovecot::shared(options);
}
hv::Dovecot& no_starttls_server() {
    static const hv::DovecotOptions options = hv::sieve_config::options({.starttls = false});
    return hv::Dovecot::shared(options);
}
// Without "include" the rules script cannot run another script beside it, which is the refusal
// tested last.
hv::Dovecot& no_include_server() {
    static const hv::DovecotOptions options = hv::sieve_config::options({.include = false});
    return hv::Dovecot::shared(options);
}

// Dovecot reads new users at most once a second: made in batches.
hv::MailUser fresh_user(hv::Dovecot& d) {
    // The pools are kept per server, because a user exists only on the server that made it. The
    // lock is held through the wait as well, so a second caller cannot take a user that Dovecot
    // has not read yet.
    static std::mutex m;
    static std::map<const hv::Dovecot*, std::vector<hv::MailUser>> pools;
    std::lock_guard lock(m);
    auto& pool = pools[&d];
    if (pool.empty()) {
        // Twelve users share one wait of 1.1 seconds, just over Dovecot's one-second interval.
        // Each is handed out once, so a test starts with no scripts or mail of another test.
        for (int i = 0; i < 12; ++i) pool.push_back(d.create_user("rules"));
        std::this_thread::sleep_for(1100ms);
    }
    hv::MailUser u = pool.back();
    pool.pop_back();
    return u;
}

// A port on this machine that nothing listens on.
std::uint16_t closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so bind lets the system choose a free one and getsockname reads it
    // back. The socket never listens and is closed, so connecting to that port is refused unless
    // another program takes it in the meantime.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Compared as text, so the order of the members counts, as does the interval of 1 day that stands
// even while the reply is off.
constexpr std::string_view kDefaultRules =
    R"({"autoReply":{"enabled":false,"subject":"","message":"","start":null,"end":null,"zone":null,"days":1},"rules":[]})";

// get_mail_rules' answer with the default rules, as compact text.
std::string default_info(bool supported, std::optional<std::string> reason = std::nullopt) {
    // Doubled braces are literal ones for fmt. The reason goes through json to be quoted and
    // escaped, and without one a bare null is written.
    return fmt::format(R"({{"supported":{},"rules":{},"reason":{}}})", supported, kDefaultRules,
                       reason ? json(*reason).dump() : "null");
}

class RulesCommands : public ::testing::Test {
protected:
    // Must come before the first STARTTLS connection: the servers' certificates come from the
    // harness CA, which the client would not accept otherwise.
    static void SetUpTestSuite() { kavrin_core::testing::add_test_trust_anchor(hv::test_ca().ca_pem); }
    // The environment belongs to the whole process, so a port left set would reach the next test.
    void TearDown() override { ::unsetenv("KAVRIN_SIEVE_PORT"); }

    // An account whose IMAP side is STARTTLS, so the rules go over STARTTLS too.
    std::unique_ptr<MailFixture> fixture(hv::Dovecot& d, const hv::MailUser& u, std::uint16_t sieve_port = 0) {
        // The security is set both in the fixture's copy of the account and in the state's store,
        // so that the two agree. The variable holds one port at a time and the fixture built last
        // decides it, so a test with two servers finishes its commands on the first before it
        // builds the second.
        auto m = std::make_unique<MailFixture>(d, u);
        m->account.imap.security = kavrin_core::Security::StartTls;
        m->state->store().accounts.front().imap.security = kavrin_core::Security::StartTls;
        ::setenv("KAVRIN_SIEVE_PORT", std::to_string(sieve_port ? sieve_port : d.sieve_port()).c_str(), 1);
        return m;
    }

    // The server's own view, over a connection of the library's.
    template <class T>
    T on_server(MailFixture& m, hv::Dovecot& d, const hv::MailUser& u,
                std::function<asio::awaitable<kavrin_core::Result<T>>(sv::SieveSession&)> op) {
        // Empty until the coroutine stores a result, which lets the end of the method tell "no
        // answer" from an error.
        std::optional<kavrin_core::Result<T>> out;
        // Named first: g++ 12 frees a braced temporary handed to a coroutine twice.
        const kavrin_core::Endpoint plain{d.host(), d.sieve_port(), kavrin_core::Security::Plain};
        // The lambda is a temporary and the coroutine reads its captures through it, so the
        // coroutine has to end within this statement.
        m.run([&]() -> asio::awaitable<void> {
            auto s = co_await sv::sieve_connect(plain, u.name, u.password);
            if (!s) {
                out.emplace(std::move(s).error());
                co_return;
            }
            // The result is stored before the logout, whose own outcome is not looked at.
            out.emplace(co_await op(*s));
            co_await sv::sieve_logout(std::move(*s));
        }());
        // Failures of this side connection become exceptions, so a broken setup fails the test at
        // once and cannot pass for an empty listing.
        if (!out || !out->ok()) throw std::runtime_error(out ? out->error().display() : "no answer");
        return std::move(**out);
    }
    std::vector<sv::SieveScriptEntry> listing(MailFixture& m, hv::Dovecot& d, const hv::MailUser& u) {
        // T is written out because it cannot be deduced from a lambda passed as a std::function.
        auto list = on_server<std::vector<sv::SieveScriptEntry>>(m, d, u, [](sv::SieveSession& s) {
            return sv::sieve_list_scripts(s);
        });
        // The protocol promises no order of scripts, so they are sorted by name to compare with
        // fixed lists.
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        return list;
    }
    void seed(MailFixture& m, hv::Dovecot& d, const hv::MailUser& u, std::string name, std::string text, bool active) {
        // The script is stored first, since only an existing one can be made active. With active
        // false nothing is deactivated: the script that was active stays so. The bool is there
        // only because on_server has to return a value.
        on_server<bool>(m, d, u, [&](sv::SieveSession& s) -> asio::awaitable<kavrin_core::Result<bool>> {
            KC_CO_TRY_VOID(co_await sv::sieve_put_script(s, name, text));
            if (active) KC_CO_TRY_VOID(co_await sv::sieve_set_active(s, name));
            co_return true;
        });
    }
};

TEST_F(RulesCommands, SavedRulesReadBackAndActOnDeliveredMail) {
    hv::Dovecot& d = rules_server();
    const auto u = fresh_user(d);
    auto m = fixture(d, u);
    // What was active before keeps running next to the rules.
    seed(*m, d, u, "old", "require [\"imap4flags\"];\nif header :contains \"subject\" \"old\" { addflag \"$old\"; }\n",
         true);

    // Rules 1 to 4 each look for a different word and stop, so each mail sets off one of them.
    // They leave out "enabled" and rule 5 leaves out "stop", which brings the defaults into the
    // read-back below.
    const json rules = json::parse(R"({
      "autoReply": {"enabled": true, "subject": "Away", "message": "Back \"soon\".", "start": null, "end": null,
                    "zone": null, "days": 1},
      "rules": [
        {"id": "1", "name": "file", "conditions": [{"field": "subject", "op": "contains", "value": "file"}],
         "actions": [{"type": "moveTo", "folder": "Archive"}, {"type": "markRead"}], "stop": true},
        {"id": "2", "name": "copy", "conditions": [{"field": "subject", "op": "contains", "value": "copy"}],
         "actions": [{"type": "copyTo", "folder": "Junk"}, {"type": "flag"}], "stop": true},
        {"id": "3", "name": "fwd", "conditions": [{"field": "subject", "op": "contains", "value": "fwd"}],
         "actions": [{"type": "forward", "to": "elsewhere@example.org", "keepCopy": false}], "stop": true},
        {"id": "4", "name": "both", "conditions": [{"field": "subject", "op": "contains", "value": "both"}],
         "actions": [{"type": "forward", "to": "keeper@example.org", "keepCopy": true}], "stop": true},
        {"id": "5", "name": "off", "enabled": false, "conditions": [{"field": "subject", "op": "contains", "value": "plain"}],
         "actions": [{"type": "flag"}]}
      ]})");
    auto saved = m->call("save_mail_rules", {{"rules", rules}});
    ASSERT_TRUE(saved.ok) << saved.text();
    EXPECT_EQ(saved.text(), "null");
    // Only one script can be active at a time, so "old" is listed as inactive although it still
    // runs through the rules script; the $old flag further down shows that.
    EXPECT_EQ(listing(*m, d, u), (std::vector<sv::SieveScriptEntry>{{"old", false}, {"pelora", true}}));

    // Read back exactly as written, the disabled rule and the defaults of missing keys included.
    auto got = m->call("get_mail_rules");
    ASSERT_TRUE(got.ok) << got.text();
    // The input is parsed and written out again, so the expected text has the defaults filled in
    // and the library's order of members.
    const auto expected_rules = sv::mail_rules_to_json(*sv::mail_rules_from_value(rules));
    EXPECT_EQ(got.text(), R"({"supported":true,"rules":)" + expected_rules + R"(,"reason":null})");

    // The To line names the user because an automatic reply is meant only for mail addressed to
    // its owner. The subject goes into the Message-ID, by which forwarded mail is recognised in
    // the outbox.
    const auto mail = [&](std::string subject) {
        return "From: Sender <sender@example.com>\r\nTo: " + u.name + "\r\nSubject: " + subject +
               "\r\nMessage-ID: <" + subject + "@example.com>\r\n\r\nbody\r\n";
    };
    for (const char* subject : {"file this", "copy this", "fwd this", "both this", "old news", "plain"})
        d.deliver(u, mail(subject));
    auto delivered = hv::messages_in(d, u);
    std::sort(delivered.begin(), delivered.end(),
              [](const auto& a, const auto& b) { return a.folder + a.subject < b.folder + b.subject; });
    // "fwd this" is in no folder, because forwarding without a copy drops the local one. Flags
    // hold whatever the order of the actions: "file this" is seen though moveTo comes first, and
    // both copies of "copy this" are flagged. "plain" has no flag, as rule 5 is disabled.
    EXPECT_EQ(delivered, (std::vector<hv::DeliveredMessage>{
                             {"Archive", "file this", {"\\Seen"}},
                             {"INBOX", "both this", {}},
                             {"INBOX", "copy this", {"\\Flagged"}},
                             {"INBOX", "old news", {"$old"}},
                             {"INBOX", "plain", {}},
                             {"Junk", "copy this", {"\\Flagged"}},
                         }));
    std::vector<std::string> sent;
    for (const auto& o : hv::outbox(d)) {
        if (o.data.find("Auto-Submitted: auto-replied") != std::string::npos) {
            EXPECT_NE(o.data.find("Subject: Away"), std::string::npos) << o.data;
            EXPECT_NE(o.data.find("Back \"soon\"."), std::string::npos) << o.data;
            // Pushed once for each reply, so the single "vacation" expected below also shows that
            // six mails from one sender within the interval get one reply.
            sent.push_back("vacation");
        } else if (o.data.find("Message-ID: <fwd this@") != std::string::npos ||
                   o.data.find("Message-ID: <both this@") != std::string::npos) {
            // Takes what follows "-- " in the recorded arguments, which is the address the mail
            // was forwarded to.
            sent.push_back(o.args.substr(o.args.find("-- ") + 3));
        }
    }
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"elsewhere@example.org", "keeper@example.org", "vacation"}));

    // Nothing left to run: the rules script goes and the earlier script is active again.
    auto removed = m->call("save_mail_rules", {{"rules", json::object()}});
    ASSERT_TRUE(removed.ok) << removed.text();
    EXPECT_EQ(listing(*m, d, u), (std::vector<sv::SieveScriptEntry>{{"old", true}}));
    auto after = m->call("get_mail_rules");
    EXPECT_EQ(after.text(), default_info(true));
}

TEST_F(RulesCommands, OnlyAScriptNamedExactlyPeloraHoldsTheRules) {
    hv::Dovecot& d = rules_server();
    const auto u = fresh_user(d);
    auto m = fixture(d, u);
    // Made by the library's own generator, so the text is a valid rules script and only its name
    // can decide whether it is read.
    const std::string written = sv::generate_sieve_script(*sv::mail_rules_from_value(json::parse(
        R"({"rules":[{"id":"x","actions":[{"type":"flag"}]}]})")), u.name, std::nullopt);
    seed(*m, d, u, "Pelora", written, true);
    auto r = m->call("get_mail_rules");
    EXPECT_EQ(r.text(), default_info(true));

    // Not active still counts; a foreign one without the marker reads as the defaults.
    seed(*m, d, u, "pelora", written, false);
    r = m->call("get_mail_rules");
    ASSERT_TRUE(r.ok) << r.text();
    // The id "x" can come only from the stored script, as the default rules are empty.
    EXPECT_EQ(r.value["rules"]["rules"][0]["id"], "x");
    // Storing under the same name replaces the generated text.
    seed(*m, d, u, "pelora", "keep;\n", false);
    r = m->call("get_mail_rules");
    EXPECT_EQ(r.text(), default_info(true));
}

TEST_F(RulesCommands, ServersThatCannotKeepRulesAreAnswersNotErrors) {
    struct Case {
        const char* what;
        hv::Dovecot* server;
        bool close_port;
        const char* reason;
    };
    // Building the table already starts both servers. With the closed port the server is still
    // needed, to make the user; only the fixture's port points elsewhere.
    const Case cases[] = {
        {"port closed", &rules_server(), true, "The mail server did not answer on the ManageSieve port."},
        {"no STARTTLS", &no_starttls_server(), false,
         "The mail server does not offer a secure ManageSieve connection."},
    };
    for (const auto& c : cases) {
        const auto u = fresh_user(*c.server);
        auto m = fixture(*c.server, u, c.close_port ? closed_port() : 0);
        auto r = m->call("get_mail_rules");
        ASSERT_TRUE(r.ok) << c.what << ": " << r.text();
        EXPECT_EQ(r.text(), default_info(false, c.reason)) << c.what;
        // Saving on such a server is an error, not a silent success.
        auto s = m->call("save_mail_rules", {{"rules", json::parse(R"({"rules":[{"actions":[{"type":"flag"}]}]})")}});
        EXPECT_FALSE(s.ok) << c.what;
        // The same two causes that reading reports as a reason in an ok answer: no connection is
        // "network", a server without STARTTLS is "tls".
        EXPECT_EQ(s.code(), c.close_port ? "network" : "tls") << c.what << ": " << s.text();
    }
}

TEST_F(RulesCommands, LoginAndAccountFailures) {
    hv::Dovecot& d = rules_server();
    const auto u = fresh_user(d);
    // A wrong password is an error even for get_mail_rules, unlike a server that cannot keep
    // rules, which gives "supported": false.
    auto wrong = fixture(d, {u.name, u.password + "x"});
    for (const char* command : {"get_mail_rules", "save_mail_rules"}) {
        auto r = wrong->call(command, {{"rules", json::object()}});
        EXPECT_FALSE(r.ok) << command;
        EXPECT_EQ(r.code(), "auth") << command << ": " << r.text();
    }
    auto m = fixture(d, u);
    for (const char* command : {"get_mail_rules", "save_mail_rules"}) {
        // The rules value 3 is invalid too, yet the answer names the account, so the account is
        // looked up before the rules are checked.
        auto r = m->call(command, {{"accountId", "nope"}, {"rules", 3}});
        EXPECT_EQ(r.text(), R"({"code":"notFound","message":"Unknown account"})") << command;
    }
}

TEST_F(RulesCommands, RefusedRulesAreAnsweredBeforeThePasswordOrTheServer) {
    hv::Dovecot& d = rules_server();
    const auto u = fresh_user(d);
    auto m = fixture(d, u, closed_port());
    // No password stored and no server listening: each refusal below comes before either is needed.
    std::dynamic_pointer_cast<pelora_test::MemorySecrets>(m->state->services().secrets)->entries.clear();
    // The cases go from the outside in: a value that is no object (an array, then a plain string),
    // an unknown action type, where case matters, and rules that parse but break a limit. Rules
    // are counted from 1 in messages, and 31 days is just above the highest interval.
    const struct {
        json rules;
        std::string message;
    } cases[] = {
        {json::array(), "The rules must be a JSON object"},
        {"rules", "The rules must be a JSON object"},
        {json::parse(R"({"rules":[{"actions":[{"type":"Flag"}]}]})"),
         "These rules are not valid: unknown variant `Flag`, expected one of `moveTo`, `copyTo`, `markRead`, `flag`, "
         "`forward`"},
        {json::parse(R"({"rules":[{"actions":[]}]})"), "rule 1: the rule has no action"},
        {json::parse(R"({"autoReply":{"enabled":true,"message":"x","days":31}})"),
         "the automatic reply interval must be between 1 and 30 days"},
    };
    for (const auto& c : cases) {
        auto r = m->call("save_mail_rules", {{"rules", c.rules}});
        EXPECT_EQ(r.code(), "parse") << c.rules.dump();
        EXPECT_EQ(r.message(), c.message) << c.rules.dump();
    }
    // These rules are valid, so the call gets past the checks and stops at the password. "auth"
    // where the closed port would give "network" shows the order: rules, password, server.
    auto r = m->call("save_mail_rules", {{"rules", json::object()}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code(), "auth") << r.text();
    // The password comes before the server: no "supported false" for a closed port without one.
    auto got = m->call("get_mail_rules");
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.code(), "auth") << got.text();
}

TEST_F(RulesCommands, ServerRefusalsChangeNothing) {
    // Another script active on a server without "include": the protocol text, and nothing changed.
    hv::Dovecot& d = no_include_server();
    const auto u = fresh_user(d);
    auto m = fixture(d, u);
    seed(*m, d, u, "mine", "keep;\n", true);
    auto r = m->call("save_mail_rules", {{"rules", json::parse(R"({"rules":[{"actions":[{"type":"flag"}]}]})")}});
    EXPECT_EQ(r.code(), "protocol");
    EXPECT_EQ(r.message(), "the server does not support the Sieve \"include\" extension, so the active script "
                           "\"mine\" cannot keep running next to the rules; it was left unchanged");
    // "mine" is still active and there is no "pelora" beside it, so the refusal left no
    // half-finished change.
    EXPECT_EQ(listing(*m, d, u), (std::vector<sv::SieveScriptEntry>{{"mine", true}}));

    // Valid rules whose script is above the server's 1 MiB limit: CHECKSCRIPT refuses it with its
    // own text, and nothing is stored.
    hv::Dovecot& strict = rules_server();
    const auto v = fresh_user(strict);
    auto n = fixture(strict, v);
    seed(*n, strict, v, "S", "keep;\n", true);
    json big = json::object();
    big["rules"] = json::array();
    // 200 rules with 10 folders of 500 characters make 1,000,000 bytes of names alone, and the
    // Sieve text around them takes the script past 1,048,576. The number is padded with zeros on
    // the left, so all 2000 names differ: i = 3 and k = 7 give 37 after 498 zeros.
    for (int i = 0; i < 200; ++i) {
        json actions = json::array();
        for (int k = 0; k < 10; ++k) actions.push_back({{"type", "copyTo"}, {"folder", fmt::format("{:0>500}", i * 10 + k)}});
        big["rules"].push_back({{"id", std::to_string(i)}, {"actions", actions}});
    }
    auto refused = n->call("save_mail_rules", {{"rules", big}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.code(), "protocol") << refused.text();
    // The wording is the server's own, so the test asks only that there is some.
    EXPECT_FALSE(refused.message().empty());
    EXPECT_EQ(listing(*n, strict, v), (std::vector<sv::SieveScriptEntry>{{"S", true}}));
}

}  // namespace
}  // namespace mail_test
