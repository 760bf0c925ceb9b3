// Proves the test harness itself: each server starts, answers as the other tests expect, and records.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace h = velomir_harness;

namespace {

std::string greeting(const std::string& host, std::uint16_t port) {
    h::RawClient c(host, port);
    return c.read_until("\r\n");
}

TEST(HarnessDovecot, EveryListenerGreetsWithCapabilities) {
    auto& d = h::Dovecot::shared();
    EXPECT_NE(greeting(d.host(), d.imap_port()).find("[CAPABILITY IMAP4rev1"), std::string::npos);
    EXPECT_NE(greeting(d.host(), d.imap_port()).find("STARTTLS"), std::string::npos);
    EXPECT_NE(greeting(d.host(), d.sieve_port()).find("\"IMPLEMENTATION\""), std::string::npos);

    h::RawClient tls(d.host(), d.imaps_port());
    tls.start_tls(d.ca_pem_path(), d.host());
    EXPECT_NE(tls.read_until("\r\n").find("[CAPABILITY"), std::string::npos);
    EXPECT_NE(tls.peer_subject().find("CN=localhost"), std::string::npos);
}

TEST(HarnessDovecot, TlsVerifiesWithTheTestCaOnlyForItsNames) {
    auto& d = h::Dovecot::shared();
    for (std::string name : {"127.0.0.1", "localhost"}) {
        h::RawClient ok(d.host(), d.imaps_port());
        EXPECT_NO_THROW(ok.start_tls(d.ca_pem_path(), name)) << name;
    }
    h::RawClient wrong(d.host(), d.imaps_port());
    EXPECT_THROW(wrong.start_tls(d.ca_pem_path(), "127.0.0.3"), std::runtime_error);
    // openssl s_client is what a developer uses by hand: the same CA must satisfy it
    auto r = h::run({"openssl", "s_client", "-connect", d.host() + ":" + std::to_string(d.imaps_port()),
                     "-CAfile", d.ca_pem_path(), "-verify_ip", "127.0.0.1", "-verify_return_error", "-brief"},
                    "a LOGOUT\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Verification: OK"), std::string::npos) << r.err;
}

TEST(HarnessDovecot, StartTlsOnThePlainPort) {
    auto& d = h::Dovecot::shared();
    h::RawClient c(d.host(), d.imap_port());
    c.read_until("\r\n");
    EXPECT_NE(c.command("s1", "STARTTLS").find("s1 OK"), std::string::npos);
    c.start_tls(d.ca_pem_path(), d.host());
    auto caps = c.command("s2", "CAPABILITY");
    EXPECT_NE(caps.find("s2 OK"), std::string::npos);
    EXPECT_EQ(caps.find("STARTTLS"), std::string::npos) << caps;
}

TEST(HarnessDovecot, UserSeesAppendedMessageInSpecialUseFolder) {
    auto& d = h::Dovecot::shared();
    auto user = d.create_user("alice");
    d.append(user, "Sent", "From: a@example.org\r\nSubject: harness\r\n\r\nhello\r\n");

    h::RawClient c(d.host(), d.imap_port());
    c.read_until("\r\n");
    EXPECT_NE(c.command("a1", "LOGIN " + user.name + " " + user.password).find("a1 OK"), std::string::npos);
    auto list = c.command("a2", "LIST \"\" \"*\" RETURN (SPECIAL-USE)");
    for (auto use : {"\\Drafts", "\\Sent", "\\Trash", "\\Junk", "\\Archive"})
        EXPECT_NE(list.find(use), std::string::npos) << use;
    EXPECT_NE(c.command("a3", "SELECT Sent").find("* 1 EXISTS"), std::string::npos);
    EXPECT_NE(c.command("a4", "FETCH 1 BODY[HEADER.FIELDS (SUBJECT)]").find("Subject: harness"), std::string::npos);

    EXPECT_NE(d.who().find(user.name), std::string::npos);
    d.kick(user);
    EXPECT_NE(c.read_until("BYE").find("BYE"), std::string::npos);
}

TEST(HarnessDovecot, WrongPasswordFails) {
    auto& d = h::Dovecot::shared();
    auto user = d.create_user();
    h::RawClient c(d.host(), d.imap_port());
    c.read_until("\r\n");
    EXPECT_NE(c.command("a1", "LOGIN " + user.name + " not-" + user.password).find("a1 NO [AUTHENTICATIONFAILED]"),
              std::string::npos);
}

TEST(HarnessDovecot, VariantsApplyAppendedConfiguration) {
    h::DovecotOptions o;
    o.extra_config = h::dovecot_config::capabilities("IMAP4rev1 IDLE NAMESPACE") +
                     h::dovecot_config::inbox_dot_namespace() + h::dovecot_config::quota(1000);
    auto& d = h::Dovecot::shared(o);
    auto user = d.create_user();
    h::RawClient c(d.host(), d.imap_port());
    EXPECT_NE(c.read_until("\r\n").find("[CAPABILITY IMAP4rev1 IDLE NAMESPACE STARTTLS AUTH"), std::string::npos);
    c.send("a1 LOGIN " + user.name + " " + user.password + "\r\n");
    auto login = c.read_tagged("a1");
    EXPECT_NE(login.find("a1 OK [CAPABILITY IMAP4rev1 IDLE NAMESPACE]"), std::string::npos) << login;
    EXPECT_NE(c.command("a2", "NAMESPACE").find("((\"INBOX.\" \".\"))"), std::string::npos);
    auto append = c.command("a3", "APPEND INBOX {2000+}\r\n" + std::string(2000, 'x'));
    EXPECT_NE(append.find("a3 NO [LIMIT]"), std::string::npos) << append;
}

TEST(HarnessDovecot, SecondAddressShowsLoginDisabled) {
    auto& d = h::Dovecot::shared(h::DovecotOptions::login_disabled());
    EXPECT_EQ(d.host(), "127.0.0.2");
    auto g = greeting(d.host(), d.imap_port());
    EXPECT_NE(g.find("LOGINDISABLED"), std::string::npos) << g;
    EXPECT_NE(g.find("STARTTLS"), std::string::npos) << g;
}

}  // namespace
