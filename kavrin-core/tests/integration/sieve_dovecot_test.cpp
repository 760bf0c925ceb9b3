// The ManageSieve client and the rules against Dovecot's managesieved, LMTP delivery and Pigeonhole's
// own compiler and tester. Command sequences are read from a recording proxy (plain, to this machine).
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/log.hpp"
#include "sieve/client/read_rules.hpp"
#include "sieve/script/generate.hpp"
#include "sieve/script/read_back.hpp"
#include "sieve/script/validate.hpp"
#include "sieve_fixture.hpp"

namespace sieve_test {
namespace {

// The options are built once, on the first call, and each call hands the same object to shared.
// Tests may meet on one server, so each of them works with a user of its own.
hv::Dovecot& rules_server() {
    static const hv::DovecotOptions options = hv::sieve_config::options({.outbox = true});
    return hv::Dovecot::shared(options);
}
hv::Dovecot& no_include_server() {
    static const hv::DovecotOptions options = hv::sieve_config::options({.include = false});
    return hv::Dovecot::shared(options);
}
hv::Dovecot& no_starttls_server() {
    static const hv::DovecotOptions options = hv::sieve_config::options({.starttls = false});
    return hv::Dovecot::shared(options);
}
hv::Dovecot& big_script_server() {
    // 8 << 20 is 8 MiB, room for scripts that the other servers here refuse.
    static const hv::DovecotOptions options = hv::sieve_config::options({.max_script_size = 8 << 20});
    return hv::Dovecot::shared(options);
}

// The commands in what a client sent: one entry per command line, literal contents left out, the
// literal announcement cut off; the AUTHENTICATE line (with the password) as its first word only.
std::vector<std::string> commands_in(std::string_view sent) {
    std::vector<std::string> out;
    while (!sent.empty()) {
        const auto eol = sent.find("\r\n");
        std::string line(sent.substr(0, eol));
        // Without a line end the rest is taken as one unfinished command. Callers therefore parse
        // the whole recording again until LOGOUT is the last entry.
        sent.remove_prefix(eol == std::string_view::npos ? sent.size() : eol + 2);
        if (line.size() > 3 && line.back() == '}') {
            const auto open = line.rfind(" {");
            // stoul stops at the first character that is not a digit, so "{6+}" and "{6}" both
            // give 6.
            const std::size_t n = std::stoul(line.substr(open + 2));
            // Skips the literal and the CR LF after it: for "keep;\n" that is 6 + 2 bytes. The
            // minimum covers a literal that has not fully arrived, as remove_prefix must not go
            // past the end.
            sent.remove_prefix(std::min(sent.size(), n + 2));
            line.resize(open);
        }
        if (line.rfind("AUTHENTICATE", 0) == 0) line = "AUTHENTICATE";
        out.push_back(line);
    }
    return out;
}

// The smallest rule set that counts as something to install; a default MailRules stands for
// removal in the tests below.
sv::MailRules flag_rule() {
    sv::MailRules r;
    sv::MailRule rule;
    rule.id = "f";
    rule.conditions = {{sv::ConditionField::Subject, sv::ConditionOp::Contains, "urgent"}};
    rule.actions = {sv::Flag{}};
    r.rules = {rule};
    return r;
}

// Steps of set-up and inspection, each on a session of its own that is logged out before the
// helper returns. They report failure by throwing, because most of them return values and cannot
// use ASSERT.
struct DovecotSieveTest : SieveTest {
    kc::Endpoint starttls_of(hv::Dovecot& d) { return {d.host(), d.sieve_port(), kc::Security::StartTls}; }
    sv::SieveSession session(hv::Dovecot& d, const hv::MailUser& u, kc::Security sec = kc::Security::StartTls) {
        auto s = connect({d.host(), d.sieve_port(), sec}, u.name, u.password);
        if (!s.ok()) throw std::runtime_error(s.error().display());
        return std::move(s).value();
    }
    // Unwraps a result whose failure would make the rest of the test meaningless; the exception
    // carries the error's text.
    template <class T>
    T must(kc::Result<T> r) {
        if (!r.ok()) throw std::runtime_error(r.error().display());
        return std::move(r).value();
    }
    void must(kc::Status st) {
        if (!st.ok()) throw std::runtime_error(st.error().display());
    }
    // Scripts stored (and one activated) before the case runs.
    void seed(hv::Dovecot& d, const hv::MailUser& u, const std::vector<std::pair<std::string, std::string>>& scripts,
              const std::string& active) {
        auto s = session(d, u);
        for (const auto& [name, text] : scripts) must(run(sv::sieve_put_script(s, name, text)));
        // An empty name here means that no script is activated, so a case can start with scripts
        // stored but none running.
        if (!active.empty()) must(run(sv::sieve_set_active(s, active)));
        logout(std::move(s));
    }
    std::vector<sv::SieveScriptEntry> listing(hv::Dovecot& d, const hv::MailUser& u) {
        auto s = session(d, u);
        auto list = must(run(sv::sieve_list_scripts(s)));
        logout(std::move(s));
        // Sorted by bytes, so that expectations do not depend on the server's order. Capitals come
        // first: "S" stands before "pelora".
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        return list;
    }
    std::string script_of(hv::Dovecot& d, const hv::MailUser& u, const std::string& name) {
        auto s = session(d, u);
        auto text = must(run(sv::sieve_get_script(s, name)));
        logout(std::move(s));
        return text;
    }
    // apply_mail_rules through a recording proxy; answers its result and the commands after LISTSCRIPTS.
    std::pair<kc::Status, std::vector<std::string>> apply_recorded(hv::Dovecot& d, const hv::MailUser& u,
                                                                   const sv::MailRules& rules) {
        // The proxy is created after the set-up sessions have ended, so the recording holds the
        // commands of this one session.
        hv::SplitProxy proxy{hv::ProxyOptions{.target_port = d.sieve_port(), .chunk = 0, .delay = 0ms}};
        // Plain, because commands inside TLS could not be read from the recording.
        auto s = connect({proxy.host(), proxy.port(), kc::Security::Plain}, u.name, u.password);
        if (!s.ok()) throw std::runtime_error(s.error().display());
        kc::Status st = run(sv::apply_mail_rules(*s, rules, u.name + "@example.org"));
        logout(std::move(*s));
        std::vector<std::string> cmds;
        // The last bytes may reach the recording only after the logout has returned, so it is
        // polled, up to 50 times with 20 ms between. If LOGOUT never shows, the loop still ends
        // and the caller's comparison displays what did arrive.
        for (std::size_t i = 0; i < 50 && (cmds.empty() || cmds.back() != "LOGOUT"); ++i) {
            cmds = commands_in(proxy.to_server());
            if (cmds.empty() || cmds.back() != "LOGOUT") std::this_thread::sleep_for(20ms);
        }
        EXPECT_GE(cmds.size(), 3u);
        EXPECT_EQ(cmds.front(), "AUTHENTICATE");
        EXPECT_EQ(cmds.at(1), "LISTSCRIPTS");
        // The first two commands are the same in each run and are checked above; cutting them off
        // leaves the part that depends on the server's state.
        return {st, std::vector<std::string>(cmds.begin() + 2, cmds.end())};
    }
};

TEST_F(DovecotSieveTest, StartTlsLoginAndCapabilitiesOverTls) {
    hv::Dovecot& d = rules_server();
    const auto u = fresh_user(d);
    auto s = connect(starttls_of(d), u.name, u.password);
    ASSERT_TRUE(s.ok()) << s.error().display();
    EXPECT_TRUE(s->stream.is_tls());
    EXPECT_TRUE(sv::has_sieve_include(s->capabilities));
    EXPECT_NE(std::find(s->capabilities.sieve.begin(), s->capabilities.sieve.end(), "vacation"), s->capabilities.sieve.end());
    EXPECT_EQ(s->capabilities.sasl, (std::vector<std::string>{"PLAIN", "LOGIN"}));
    EXPECT_FALSE(s->capabilities.starttls);  // the listing after TLS no longer offers it
    logout(std::move(*s));
    // Plain is allowed to this machine.
    auto plain = connect({d.host(), d.sieve_port(), kc::Security::Plain}, u.name, u.password);
    ASSERT_TRUE(plain.ok()) << plain.error().display();
    // The counterpart of the check above: before TLS the listing still offers STARTTLS.
    EXPECT_TRUE(plain->capabilities.starttls);
    logout(std::move(*plain));
}

TEST_F(DovecotSieveTest, ConnectFailures) {
    hv::Dovecot& d = rules_server();
    const auto u = fresh_user(d);
    // The prefix guarantees a password that differs from the real one. The kind of the error
    // matters: a refused login must not look like a network fault.
    auto wrong = connect(starttls_of(d), u.name, "not-" + u.password);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().kind, kc::ErrorKind::Auth) << wrong.error().display();

    // A port where nothing listens.
    std::uint16_t closed = 0;
    {
        asio::io_context io;
        // Port 0 lets the system choose a free port. The acceptor closes at the end of the block,
        // and after that a connection to the port is refused.
        asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
        closed = a.local_endpoint().port();
    }
    auto refused = connect({"127.0.0.1", closed, kc::Security::StartTls}, u.name, u.password);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, kc::ErrorKind::Network);
    // Only the beginning is compared, as the reason after the colon comes from the system.
    EXPECT_EQ(refused.error().text.rfind(fmt::format("cannot connect to 127.0.0.1:{}: ", closed), 0), 0u) << refused.error().text;

    // A listener without STARTTLS: refused before anything is written, so the password never leaves.
    hv::Dovecot& bare = no_starttls_server();
    // The proxy stands in front so that the test can see what the client wrote, not only which
    // error it reported.
    hv::SplitProxy proxy{hv::ProxyOptions{.target_port = bare.sieve_port(), .chunk = 0, .delay = 0ms}};
    auto unsafe = connect({proxy.host(), proxy.port(), kc::Security::StartTls}, u.name, u.password);
    ASSERT_FALSE(unsafe.ok());
    EXPECT_EQ(unsafe.error(), kc::CoreError::tls_unavailable(
                                  "127.0.0.1 does not offer STARTTLS; the password is not sent over an unencrypted connection"));
    // Gives stray bytes time to reach the recording; an empty recording read at once would prove
    // little.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(proxy.to_server(), "");
}

TEST_F(DovecotSieveTest, TheClientWritesNoLogLines) {
    hv::Dovecot& d = rules_server();
    const auto u = fresh_user(d);
    // Starts before the first connection, so login, installation, logout and the failed login
    // below are all covered.
    kc::log::Capture capture;
    auto s = session(d, u);
    ASSERT_TRUE(run(sv::apply_mail_rules(s, flag_rule(), u.name)).ok());
    logout(std::move(s));
    // A refused login belongs to the check because error paths have to stay silent too.
    EXPECT_FALSE(connect(starttls_of(d), u.name, "wrong-" + u.password).ok());
    EXPECT_EQ(capture.lines(), std::vector<std::string>{});
}

TEST_F(DovecotSieveTest, ReadingTheRulesBack) {
    hv::Dovecot& d = rules_server();
    sv::MailRules saved = flag_rule();
    saved.rules.push_back(saved.rules[0]);
    // A switched-off rule, and below it a switched-off automatic reply with its fields filled in,
    // must come back complete, although neither is in force.
    saved.rules[1].enabled = false;
    saved.auto_reply = {false, "s", "m", "2024-01-01", std::nullopt, "+0100", 0};
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> scripts;
        std::string active;
        sv::MailRules expected;
        std::vector<std::string> commands;
    };
    const std::string ours = sv::generate_sieve_script(saved, "", std::nullopt);
    // The name is compared with its case, so "Pelora" is not even fetched. Our script is read
    // whether or not it is active, and a script under our name without our rules reads as an empty
    // set, not as an error.
    const std::vector<Case> cases = {
        {"no script", {}, "", sv::MailRules{}, {"LISTSCRIPTS", "LOGOUT"}},
        {"only others", {{"S", "keep;\n"}}, "S", sv::MailRules{}, {"LISTSCRIPTS", "LOGOUT"}},
        {"other case", {{"Pelora", ours}}, "Pelora", sv::MailRules{}, {"LISTSCRIPTS", "LOGOUT"}},
        {"ours, not active", {{"pelora", ours}}, "", saved, {"LISTSCRIPTS", "GETSCRIPT \"pelora\"", "LOGOUT"}},
        {"ours, active", {{"pelora", ours}}, "pelora", saved, {"LISTSCRIPTS", "GETSCRIPT \"pelora\"", "LOGOUT"}},
        {"foreign", {{"pelora", "keep;\n"}}, "pelora", sv::MailRules{}, {"LISTSCRIPTS", "GETSCRIPT \"pelora\"", "LOGOUT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new user per case, or the scripts of the previous row would still be there.
        const auto u = fresh_user(d);
        seed(d, u, c.scripts, c.active);
        hv::SplitProxy proxy{hv::ProxyOptions{.target_port = d.sieve_port(), .chunk = 0, .delay = 0ms}};
        auto s = connect({proxy.host(), proxy.port(), kc::Security::Plain}, u.name, u.password);
        ASSERT_TRUE(s.ok()) << s.error().display();
        auto rules = run(sv::read_mail_rules(*s));
        logout(std::move(*s));
        ASSERT_TRUE(rules.ok()) << rules.error().display();
        EXPECT_EQ(*rules, c.expected);
        std::vector<std::string> cmds;
        for (int i = 0; i < 50 && (cmds.empty() || cmds.back() != "LOGOUT"); ++i) {
            std::this_thread::sleep_for(20ms);
            cmds = commands_in(proxy.to_server());
        }
        // Only AUTHENTICATE is dropped here, so the expected lists begin with LISTSCRIPTS.
        EXPECT_EQ(std::vector<std::string>(cmds.begin() + 1, cmds.end()), c.commands);
    }
}

TEST_F(DovecotSieveTest, ScriptCommands) {
    hv::Dovecot& d = rules_server();
    const auto u = fresh_user(d);
    auto s = session(d, u);
    EXPECT_EQ(must(run(sv::sieve_list_scripts(s))), std::vector<sv::SieveScriptEntry>{});
    // Quotes and the backslash must be escaped on the way out and restored when the listing is
    // read.
    const std::string name = "a \"quoted\" \\ name";
    must(run(sv::sieve_put_script(s, name, "keep;\r\n")));
    must(run(sv::sieve_put_script(s, "other", "discard;\n")));
    must(run(sv::sieve_set_active(s, name)));
    auto list = must(run(sv::sieve_list_scripts(s)));
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    EXPECT_EQ(list, (std::vector<sv::SieveScriptEntry>{{name, true}, {"other", false}}));
    // The line end comes back as CR LF, exactly as it was sent.
    EXPECT_EQ(must(run(sv::sieve_get_script(s, name))), "keep;\r\n");
    EXPECT_EQ(run(sv::sieve_get_script(s, "missing")).error().kind, kc::ErrorKind::NotFound);
    // The server's refusal comes as a literal; its text is the error.
    auto bad = run(sv::sieve_check_script(s, "frobnicate;\n"));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind, kc::ErrorKind::Protocol);
    // A search, not a comparison, because the server puts words of its own around this part.
    EXPECT_NE(bad.error().text.find("unknown command 'frobnicate'"), std::string::npos) << bad.error().text;
    must(run(sv::sieve_check_script(s, "keep;\n")));
    // An empty name deactivates the running script without deleting it, so the last listing shows
    // the first script with false.
    must(run(sv::sieve_set_active(s, "")));
    must(run(sv::sieve_delete_script(s, "other")));
    EXPECT_EQ(must(run(sv::sieve_list_scripts(s))), (std::vector<sv::SieveScriptEntry>{{name, false}}));
    // The refused commands above were ordinary answers and must not have marked the session as
    // broken.
    EXPECT_FALSE(s.unusable);
    logout(std::move(s));
}

TEST_F(DovecotSieveTest, FourMebibyteScriptsGoOutWhole) {
    hv::Dovecot& d = big_script_server();
    const auto u = fresh_user(d);
    auto s = session(d, u);
    std::string script = "keep;\n";
    // 6 bytes are there already, the fill takes the limit less 7, and the line feed adds the last
    // one, so the script meets the limit exactly.
    script += std::string(sv::kMaxScriptBytes - script.size() - 1, '#') + "\n";  // one comment line
    script.replace(6, 1, "#");
    ASSERT_EQ(script.size(), sv::kMaxScriptBytes);
    must(run(sv::sieve_put_script(s, "big", script)));
    EXPECT_EQ(must(run(sv::sieve_get_script(s, "big"))), script);
    // One byte over the limit is refused, and the session must remain usable for the logout that
    // follows.
    EXPECT_EQ(run(sv::sieve_put_script(s, "big", script + "#")).ok(), false);
    EXPECT_FALSE(s.unusable);
    logout(std::move(s));
}

TEST_F(DovecotSieveTest, EveryServerStateInstallsAndRemovesWithTheExpectedCommands) {
    hv::Dovecot& d = rules_server();
    const sv::MailRules install = flag_rule();
    const sv::MailRules remove;
    // A "pelora" that this system wrote (its marker reads), as a previous save left it.
    const std::string ours = sv::generate_sieve_script(install, "x@example.org", std::nullopt);
    // A script of ours that also runs the user's script "S"; the row that uses it checks that this
    // link survives a new save and is handed back on removal.
    const std::string ours_with_s = sv::generate_sieve_script(install, "x@example.org", std::string("S"));
    using Seeds = std::vector<std::pair<std::string, std::string>>;
    // Each row gives a state of the server, the commands expected after LISTSCRIPTS for both
    // directions, and the state left behind.
    struct Case {
        const char* name;
        Seeds scripts;
        std::string active;
        std::vector<std::string> install_cmds, remove_cmds;
        std::optional<std::string> kept;  // what the installed script includes
        std::string active_after_remove;
    };
    const std::string put = "PUTSCRIPT \"pelora\"", set = "SETACTIVE \"pelora\"", del = "DELETESCRIPT \"pelora\"",
                      get = "GETSCRIPT \"pelora\"";
    // An active "pelora" is fetched before CHECKSCRIPT, since the script it includes has to go
    // into the new one; an inactive one is fetched only before it is overwritten. On removal the
    // activation moves away first, because ManageSieve does not delete an active script. Where no
    // "pelora" is listed, removal sends nothing but LOGOUT.
    const std::vector<Case> cases = {
        {"no script", {}, "", {"CHECKSCRIPT", put, set, "LOGOUT"}, {"LOGOUT"}, std::nullopt, ""},
        {"scripts, none active", {{"a", "keep;\n"}}, "", {"CHECKSCRIPT", put, set, "LOGOUT"}, {"LOGOUT"}, std::nullopt, ""},
        {"another active", {{"S", "keep;\n"}}, "S", {"CHECKSCRIPT", put, set, "LOGOUT"}, {"LOGOUT"}, "S", "S"},
        {"pelora listed, another active", {{"S", "keep;\n"}, {"pelora", ours}}, "S",
         {"CHECKSCRIPT", get, put, set, "LOGOUT"}, {get, del, "LOGOUT"}, "S", "S"},
        {"pelora listed, none active", {{"pelora", ours}}, "", {"CHECKSCRIPT", get, put, set, "LOGOUT"}, {get, del, "LOGOUT"},
         std::nullopt, ""},
        {"pelora active including S", {{"S", "keep;\n"}, {"pelora", ours_with_s}}, "pelora",
         {get, "CHECKSCRIPT", put, set, "LOGOUT"}, {get, "SETACTIVE \"S\"", del, "LOGOUT"}, "S", "S"},
        {"pelora active, no include", {{"S", "keep;\n"}, {"pelora", ours}}, "pelora",
         {get, "CHECKSCRIPT", put, set, "LOGOUT"}, {get, "SETACTIVE \"\"", del, "LOGOUT"}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // Both directions start from the same seeded state, each with a new user, so removal never
        // sees what the installation left.
        for (bool installing : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (installing ? " (install)" : " (remove)"));
            const auto u = fresh_user(d);
            seed(d, u, c.scripts, c.active);
            auto [st, cmds] = apply_recorded(d, u, installing ? install : remove);
            ASSERT_TRUE(st.ok()) << st.error().display();
            EXPECT_EQ(cmds, installing ? c.install_cmds : c.remove_cmds);
            const auto after = listing(d, u);
            const bool has_pelora =
                std::any_of(after.begin(), after.end(), [](const auto& e) { return e.name == "pelora"; });
            const bool has_bak = std::any_of(after.begin(), after.end(), [](const auto& e) { return e.name == "pelora.bak"; });
            EXPECT_FALSE(has_bak);  // our own script is never copied
            // Stays empty when no script is active, which matches the empty names in the table.
            std::string active;
            for (const auto& e : after)
                if (e.active) active = e.name;
            if (installing) {
                EXPECT_EQ(active, "pelora");
                const std::string text = script_of(d, u, "pelora");
                // Reading the stored text back shows that a later session would find the same
                // rules.
                EXPECT_EQ(sv::rules_from_script(text), install);
                EXPECT_EQ(sv::included_script_name(text), c.kept);
            } else {
                // Holds for each row, including those where "pelora" was never stored.
                EXPECT_EQ(has_pelora, false);
                EXPECT_EQ(active, c.active_after_remove);
            }
        }
    }
}

TEST_F(DovecotSieveTest, ForeignRulesScriptIsCopiedFirstOurOwnIsNot) {
    hv::Dovecot& d = rules_server();
    const std::string foreign = "# someone else's\nif header :contains \"subject\" \"x\" { discard; }\n";
    struct Case {
        const char* name;
        std::string existing;
        bool copied;
    };
    // What counts is whether the existing text would be lost. A marker that does not decode makes
    // the script foreign, for "*" is no base64 character. Blank lines hold nothing worth keeping,
    // and our own script is recognised even with an empty rule set.
    const std::vector<Case> cases = {
        {"foreign", foreign, true},
        {"marker that does not decode", "# pelora-rules-v1: not*base64\nkeep;\n", true},
        {"blank lines only", "\n  \n", false},
        {"ours", sv::generate_sieve_script(sv::MailRules{}, "", std::nullopt), false},
    };
    for (const auto& c : cases) {
        for (bool installing : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (installing ? " (install)" : " (remove)"));
            const auto u = fresh_user(d);
            seed(d, u, {{"pelora", c.existing}}, "pelora");
            auto [st, cmds] = apply_recorded(d, u, installing ? flag_rule() : sv::MailRules{});
            ASSERT_TRUE(st.ok()) << st.error().display();
            // Looked up in the recorded commands, so the expectation of no copy means that none
            // was sent, not just that none is left.
            const bool wrote_bak = std::find(cmds.begin(), cmds.end(), "PUTSCRIPT \"pelora.bak\"") != cmds.end();
            EXPECT_EQ(wrote_bak, c.copied);
            if (c.copied) {
                // The copy must equal the old script byte for byte, after removal as well as after
                // installation.
                EXPECT_EQ(script_of(d, u, "pelora.bak"), c.existing);
            }
        }
    }
}

TEST_F(DovecotSieveTest, WithoutIncludeAnotherActiveScriptStopsTheInstallBeforeAnyChange) {
    hv::Dovecot& d = no_include_server();
    const auto u = fresh_user(d);
    seed(d, u, {{"S", "keep;\n"}}, "S");
    auto [st, cmds] = apply_recorded(d, u, flag_rule());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), kc::CoreError::protocol("the server does not support the Sieve \"include\" extension, so the "
                                                  "active script \"S\" cannot keep running next to the rules; it was left unchanged"));
    // The refusal follows from the listing and the capabilities alone, so nothing comes between
    // LISTSCRIPTS and LOGOUT.
    EXPECT_EQ(cmds, std::vector<std::string>{"LOGOUT"});
    EXPECT_EQ(listing(d, u), (std::vector<sv::SieveScriptEntry>{{"S", true}}));
    // With nothing else active the same server takes the rules.
    const auto v = fresh_user(d);
    auto [ok, installed] = apply_recorded(d, v, flag_rule());
    EXPECT_TRUE(ok.ok()) << ok.error().display();
    // No GETSCRIPT here, because this user has no "pelora" to look at.
    EXPECT_EQ(installed, (std::vector<std::string>{"CHECKSCRIPT", "PUTSCRIPT \"pelora\"", "SETACTIVE \"pelora\"", "LOGOUT"}));
}

TEST_F(DovecotSieveTest, ScriptRefusedByCheckscriptIsNeverStored) {
    // 200 rules of 10 long folder names: valid rules, but a script above the server's 1 MiB limit.
    sv::MailRules big;
    for (int i = 0; i < 200; ++i) {
        sv::MailRule r;
        r.id = std::to_string(i);
        // Pads the number with zeros to 500 characters, so i = 3 and k = 4 give 498 zeros and
        // "34". The 2000 names differ and take 1000000 bytes; the Sieve text around them carries
        // the script past 1 MiB (1048576).
        for (int k = 0; k < 10; ++k) r.actions.push_back(sv::CopyTo{fmt::format("{:0>500}", i * 10 + k)});
        big.rules.push_back(std::move(r));
    }
    // Shows that our own validation accepts the rules, so the failure below comes from the server.
    ASSERT_TRUE(sv::validate_mail_rules(big).ok());
    hv::Dovecot& d = rules_server();
    const auto u = fresh_user(d);
    seed(d, u, {{"S", "keep;\n"}}, "S");
    auto [st, cmds] = apply_recorded(d, u, big);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind, kc::ErrorKind::Protocol) << st.error().display();
    // The check comes before any storing, so a refusal leaves the account as it was, with "S"
    // still active.
    EXPECT_EQ(cmds, (std::vector<std::string>{"CHECKSCRIPT", "LOGOUT"}));
    EXPECT_EQ(listing(d, u), (std::vector<sv::SieveScriptEntry>{{"S", true}}));
    // A server that takes larger scripts installs the same rules.
    hv::Dovecot& roomy = big_script_server();
    const auto v = fresh_user(roomy);
    auto [ok, installed] = apply_recorded(roomy, v, big);
    EXPECT_TRUE(ok.ok()) << ok.error().display();
    // The large rule set must also survive the way back from the stored script.
    EXPECT_EQ(sv::rules_from_script(script_of(roomy, v, "pelora")), big);
}

TEST_F(DovecotSieveTest, IncludeLoopIsTheServersCallAndLeavesNoHalfChange) {
    hv::Dovecot& d = rules_server();
    const auto u = fresh_user(d);
    const std::string ours = sv::generate_sieve_script(sv::MailRules{}, "", std::nullopt);
    // "S" includes "pelora", and installing while "S" is active makes the new "pelora" include
    // "S", which closes the loop.
    const std::string loops = "require [\"include\"];\ninclude :personal \"pelora\";\n";
    seed(d, u, {{"pelora", ours}, {"S", loops}}, "S");
    auto [st, cmds] = apply_recorded(d, u, flag_rule());
    // Read for both outcomes: whether such a loop is accepted is up to the server, and each branch
    // below checks that the result is complete.
    const auto after = listing(d, u);
    const std::string stored = script_of(d, u, "pelora");
    // Dovecot takes the new script and refuses to activate it; the old one is put back.
    if (st.ok()) {
        // Accepted: the new rules are stored and active, the kept script is included.
        EXPECT_EQ(after, (std::vector<sv::SieveScriptEntry>{{"S", false}, {"pelora", true}}));
        EXPECT_EQ(sv::rules_from_script(stored), flag_rule());
        EXPECT_EQ(sv::included_script_name(stored), std::optional<std::string>("S"));
    } else {
        // Refused: the old script stays as it was and S stays active.
        EXPECT_EQ(st.error().kind, kc::ErrorKind::Protocol) << st.error().display();
        EXPECT_EQ(after, (std::vector<sv::SieveScriptEntry>{{"S", true}, {"pelora", false}}));
        // The text fetched before the first PUTSCRIPT is stored again after the refused SETACTIVE,
        // which explains the second PUTSCRIPT in the command list.
        EXPECT_EQ(stored, ours);
        EXPECT_EQ(cmds, (std::vector<std::string>{"CHECKSCRIPT", "GETSCRIPT \"pelora\"", "PUTSCRIPT \"pelora\"",
                                                  "SETACTIVE \"pelora\"", "PUTSCRIPT \"pelora\"", "LOGOUT"}));
    }
    EXPECT_EQ(cmds.back(), "LOGOUT");
}

TEST_F(DovecotSieveTest, ScriptNamedWithOtherCaseIsNotTheRulesScript) {
    hv::Dovecot& d = rules_server();
    const auto u = fresh_user(d);
    seed(d, u, {{"Pelora", "keep;\n"}}, "Pelora");
    auto [st, cmds] = apply_recorded(d, u, flag_rule());
    ASSERT_TRUE(st.ok()) << st.error().display();
    EXPECT_EQ(cmds, (std::vector<std::string>{"CHECKSCRIPT", "PUTSCRIPT \"pelora\"", "SETACTIVE \"pelora\"", "LOGOUT"}));
    // "Pelora" is treated like any other active script: the new one includes it, and its own text
    // stays untouched.
    EXPECT_EQ(sv::included_script_name(script_of(d, u, "pelora")), std::optional<std::string>("Pelora"));
    EXPECT_EQ(script_of(d, u, "Pelora"), "keep;\n");
}

TEST_F(DovecotSieveTest, InstalledRulesActOnDeliveredMail) {
    hv::Dovecot& d = rules_server();
    const auto u = fresh_user(d);
    const std::string me = u.name + "@example.org";
    sv::MailRules rules;
    rules.auto_reply.enabled = true;
    rules.auto_reply.subject = "Away";
    // Quotes and a line break, which must survive being written into the Sieve script and out
    // again into the reply.
    rules.auto_reply.message = "Back \"soon\".\r\nRegards";
    // Rules stop by default, so a message that matches one is not handed to the rules after it.
    auto rule = [](std::string word, std::vector<sv::RuleAction> actions, bool stop = true) {
        sv::MailRule r;
        r.conditions = {{sv::ConditionField::Subject, sv::ConditionOp::Contains, std::move(word)}};
        r.actions = std::move(actions);
        r.stop = stop;
        return r;
    };
    // Each keyword occurs in one test subject only. The two forwards differ in their flag: "fwd
    // this" leaves no copy in the mailbox, "both this" stays in INBOX.
    rules.rules = {
        rule("file", {sv::MoveTo{"Archive"}, sv::MarkRead{}}),
        rule("copy", {sv::CopyTo{"Junk"}, sv::Flag{}}),
        rule("fwd", {sv::Forward{"elsewhere@example.org", false}}),
        rule("both", {sv::Forward{"keeper@example.org", true}}),
    };
    // Something already active keeps running beside the rules.
    seed(d, u, {{"old", "require [\"imap4flags\"];\nif header :contains \"subject\" \"old\" { addflag \"$old\"; }\n"}}, "old");
    auto s = session(d, u);
    must(run(sv::apply_mail_rules(s, rules, me)));
    logout(std::move(s));

    const auto mail = [&](std::string subject) {
        return "From: Sender <sender@example.com>\r\nTo: " + me + "\r\nSubject: " + subject +
               "\r\nMessage-ID: <" + subject + "@example.com>\r\n\r\nbody\r\n";
    };
    // The last two subjects match no rule: "old news" shows that the earlier script still runs,
    // and "plain" that unmatched mail just arrives.
    for (const char* subject : {"file this", "copy this", "fwd this", "both this", "old news", "plain"})
        d.deliver(u, mail(subject));
    auto got = hv::messages_in(d, u);
    std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.folder + a.subject < b.folder + b.subject; });
    // Six deliveries give six stored messages, because "copy this" is stored twice and "fwd this"
    // not at all.
    EXPECT_EQ(got, (std::vector<hv::DeliveredMessage>{
                       {"Archive", "file this", {"\\Seen"}},
                       {"INBOX", "both this", {}},
                       {"INBOX", "copy this", {"\\Flagged"}},
                       {"INBOX", "old news", {"$old"}},
                       {"INBOX", "plain", {}},
                       {"Junk", "copy this", {"\\Flagged"}},
                   }));
    // Redirected copies and one automatic reply to the sender (later mail within the day gets none).
    std::vector<std::string> sent;
    // The recipient is what follows "-- " in the recorded arguments. An automatic reply is
    // recognised by its header and noted as "vacation", so replies and forwards can be compared in
    // one list.
    for (const auto& m : hv::outbox(d)) {
        if (m.data.find("Auto-Submitted: auto-replied") != std::string::npos) {
            // The reply goes to the envelope sender of the delivery.
            EXPECT_EQ(m.args.substr(m.args.find("-- ") + 3), "harness@localhost");
            EXPECT_NE(m.data.find("Subject: Away"), std::string::npos) << m.data;
            EXPECT_NE(m.data.find("\nBack \"soon\".\r\nRegards"), std::string::npos) << m.data;
            sent.push_back("vacation");
        } else {
            sent.push_back(m.args.substr(m.args.find("-- ") + 3));
        }
    }
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"elsewhere@example.org", "keeper@example.org", "vacation"}));
}

// ---- Pigeonhole as an oracle, without a server ----

std::filesystem::path golden_dir() {
    // The variable names the source tree when it is set. Otherwise the path is derived from this
    // source file: two levels up from it is the tests directory, which holds fixtures/sieve.
    if (const char* src = std::getenv("VELOMIR_SOURCE_DIR")) return std::filesystem::path(src) / "kavrin-core/tests/fixtures/sieve";
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" / "sieve";
}

TEST(SieveOracle, GoldenScriptsCompile) {
    int seen = 0;
    for (const auto& e : std::filesystem::directory_iterator(golden_dir())) {
        if (e.path().extension() != ".sieve") continue;
        ++seen;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        // Every name a golden script includes exists as a personal script.
        std::map<std::string, std::string> personal;
        if (auto kept = sv::included_script_name(text.str())) personal[*kept] = "keep;\n";
        const auto r = hv::sievec(text.str(), personal);
        EXPECT_EQ(r.status, 0) << e.path().filename() << ": " << r.err << r.out;
    }
    // Guards against an empty or wrong directory, where the loop would compile nothing and the
    // test would pass.
    EXPECT_GE(seen, 10);
}

TEST(SieveOracle, VacationDatesAndZoneDecideWhetherItAnswers) {
    // Dates in a zone 14 hours ahead and one 12 hours behind UTC always differ, so "today" there
    // is a day on which the other zone's reply does not run.
    const auto date_in = [](int offset_minutes) {
        // The offset is added to the time and the sum formatted as UTC, which gives the calendar
        // date in that zone. At 11:00 UTC on 1 January, 14 hours more is 01:00 on 2 January, and
        // 12 hours less is 23:00 on 31 December.
        const std::time_t t = std::time(nullptr) + offset_minutes * 60;
        std::tm tm{};
        gmtime_r(&t, &tm);
        return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    };
    const std::string ahead = date_in(14 * 60);
    struct Case {
        std::optional<std::string> start, end, zone;
        bool answers;
    };
    // The first two rows share their dates and differ only in the zone: 26 hours lie between +1400
    // and -1200, so the day cannot be the same in both. The others leave out one end or the zone;
    // a missing end date keeps the reply running, and a missing start date lets it run already.
    const std::vector<Case> cases = {
        {ahead, ahead, "+1400", true},
        {ahead, ahead, "-1200", false},
        {"2000-01-01", "2000-01-31", std::nullopt, false},
        {"2000-01-01", std::nullopt, std::nullopt, true},
        {std::nullopt, "2999-12-31", "+0530", true},
        {"2999-01-01", std::nullopt, "-0000", false},
    };
    const std::string message = "From: sender@example.com\r\nTo: me@example.org\r\nSubject: hi\r\n"
                                "Message-ID: <1@example.com>\r\n\r\nhello\r\n";
    for (const auto& c : cases) {
        sv::MailRules rules;
        rules.auto_reply = {true, "Away", "Not here.", c.start, c.end, c.zone, 1};
        // Ensures that a missing reply is due to the dates and not to rules that would be rejected
        // anyway.
        ASSERT_TRUE(sv::validate_mail_rules(rules).ok());
        const auto r = hv::sieve_test(sv::generate_sieve_script(rules, "me@example.org", std::nullopt), message);
        // Must stop the test: the output of a failed run lacks the phrase as well and would pass
        // for "does not answer".
        ASSERT_EQ(r.status, 0) << r.err;
        // The tester prints the actions it would take, so the phrase must be present when an
        // answer is due and absent when it is not.
        EXPECT_EQ(r.out.find("send vacation message") != std::string::npos, c.answers)
            << c.start.value_or("-") << " " << c.end.value_or("-") << " " << c.zone.value_or("-") << "\n" << r.out;
    }
}

}  // namespace
}  // namespace sieve_test
