// send_message through the dispatcher: submission to the harness's SMTP server, the Sent copy and
// the draft in Dovecot, the recent contacts, and every path that follows a successful submission.

#include <filesystem>
#include <fstream>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "sending_support.hpp"

namespace sending_test {
namespace {

using mail_test::Observer;

// Picks lines by the text "WARN" anywhere in them, so it relies on the level being written into
// the captured line.
std::vector<std::string> warnings(const kavrin_core::log::Capture& c) {
    std::vector<std::string> out;
    for (const auto& l : c.lines())
        if (l.find("WARN") != std::string::npos) out.push_back(l);
    return out;
}

// The full successful path, with addresses chosen so that each rule on recipients and contacts has
// something to act on: stray spaces, a different spelling, a repeated address, an automated sender
// and the user's own address.
TEST(SendMessage, SubmitsKeepsTheSentCopyWithBccRemovesTheDraftAndRemembersRecipients) {
    const auto u = next_user();
    auto& s = smtp();
    Observer o(dovecot(), u);
    dovecot().append(u, "Drafts", mail_test::message("the draft", "Ann <" + u.name + ">"));
    o.command("SELECT Drafts");
    // Only a message with the \Draft flag is removed after sending, so the appended message has to
    // get it first. The STORE needs the SELECT before it.
    o.command("UID STORE 1 +FLAGS (\\Draft)");

    SendingFixture f(dovecot(), s, {u.name, u.password});
    json m = composed("Quarterly numbers 1");
    m["to"] = json::array({address(" Bob@Example.org ", "Bob"), address("noreply@shop.example"), address(u.name)});
    m["cc"] = json::array({address("carol@example.org", "Carol")});
    m["bcc"] = json::array({address("bob@example.org"), address("hidden@example.org", "Hidden")});
    // A line starting with a dot would end the SMTP data early if it were sent as it is, so it
    // tests the doubling of the dot.
    m["text"] = ".a line that starts with a dot\n";
    auto [ok, answer] = f.call("send_message", {{"message", m}, {"draft", {{"folder", "Drafts"}, {"uid", 1}}}});
    ASSERT_TRUE(ok) << answer.dump();
    // A successful sending answers JSON null, with no UID or folder.
    EXPECT_EQ(answer, nullptr);

    auto got = received(s, "Quarterly numbers 1");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->mail_from, u.name);
    EXPECT_EQ(got->auth_user, u.name);
    EXPECT_TRUE(got->tls);
    // To, Cc, Bcc in order, the first spelling of each address once
    EXPECT_EQ(got->rcpt_to, (std::vector<std::string>{"Bob@Example.org", "noreply@shop.example", u.name,
                                                       "carol@example.org", "hidden@example.org"}));
    EXPECT_EQ(header_of(got->data).find("Bcc:"), std::string::npos) << got->data;
    // `wire` is compared here because it still shows the doubled dot as it was transmitted.
    EXPECT_NE(got->wire.find("\r\n..a line that starts with a dot"), std::string::npos);  // dot-stuffed
    EXPECT_NE(got->data.find("From: Ann Sender <" + u.name + ">"), std::string::npos) << header_of(got->data);
    // All addresses here are plain ASCII, so the client has no reason to ask for the extension.
    for (const auto& opt : got->mail_options) EXPECT_NE(opt, "SMTPUTF8");

    const auto sent = fetch_all(o, "Sent");
    EXPECT_NE(sent.find("\\Seen"), std::string::npos) << sent;
    // The stored header keeps both Bcc entries, bob included: the removal of repeated addresses
    // applies to the envelope and not to the header.
    EXPECT_NE(sent.find("Bcc: bob@example.org, Hidden <hidden@example.org>"), std::string::npos) << sent;
    EXPECT_NE(sent.find("Quarterly numbers 1"), std::string::npos);
    EXPECT_EQ(o.count("Drafts"), 0u);

    auto contacts = json::parse(hv::read_file((f.dir.path() / "contacts.json").string()));
    EXPECT_EQ(contacts["bob@example.org"]["count"], 2);  // To and Bcc
    // The name comes from the To entry; the Bcc entry without a name does not erase it.
    EXPECT_EQ(contacts["bob@example.org"]["name"], "Bob");
    EXPECT_EQ(contacts["hidden@example.org"]["name"], "Hidden");
    EXPECT_TRUE(contacts.contains("carol@example.org"));
    EXPECT_FALSE(contacts.contains("noreply@shop.example"));  // automated
    EXPECT_FALSE(contacts.contains(u.name));                   // one of the own addresses
    const std::string when = contacts["carol@example.org"]["lastUsed"];
    // The last six characters are the offset, so the time has to be stored in UTC and written as
    // "+00:00" and not as "Z".
    EXPECT_EQ(when.substr(when.size() - 6), "+00:00") << when;
}

// Covers both ways to TLS, the upgrade on the plain port and TLS from the first byte, each with a
// server that offers PLAIN and LOGIN and with one that offers only LOGIN.
TEST(SendMessage, EachSecurityAndMechanismReachesTheServer) {
    struct Case {
        std::string variant;
        kavrin_core::Security security;
        bool implicit;
        std::string mechanisms;
    };
    const std::vector<Case> cases = {
        {"default", kavrin_core::Security::StartTls, false, "PLAIN,LOGIN"},
        {"default", kavrin_core::Security::Tls, true, "PLAIN,LOGIN"},
        {"login", kavrin_core::Security::StartTls, false, "LOGIN"},
        {"login", kavrin_core::Security::Tls, true, "LOGIN"},
    };
    for (const auto& c : cases) {
        hv::SmtpOptions o;
        o.auth_mechanisms = c.mechanisms;
        auto& s = smtp(c.variant, o);
        const auto u = next_user();
        // The port has to match the security setting: tls_port() expects TLS at once, while port()
        // begins in plain text and waits for STARTTLS.
        SendingFixture f(dovecot().host(), dovecot().imap_port(),
                         {s.host(), c.implicit ? s.tls_port() : s.port(), c.security}, {u.name, u.password});
        // The user's name makes the subject differ between cases, so a message from an earlier
        // round on the same server is not taken for this one.
        const std::string subject = "Security case " + u.name;
        auto [ok, answer] = f.call("send_message", {{"message", composed(subject)}});
        ASSERT_TRUE(ok) << c.variant << " " << answer.dump();
        auto got = received(s, subject);
        ASSERT_TRUE(got) << c.variant;
        EXPECT_TRUE(got->tls);
        EXPECT_EQ(got->auth_user, u.name);
    }
}

// Refusals at three stages: the login, MAIL and RCPT. Everything that follows a successful
// submission, meaning contacts, Sent copy and draft removal, must not have happened in any of
// them.
TEST(SendMessage, RefusalsLeaveContactsSentAndDraftUntouched) {
    struct Case {
        std::string variant;
        std::map<std::string, std::string> fail;
        std::string password_suffix;
        std::string code;
        std::string message_start;
    };
    // A refused login has the code "auth", while a refused sender or recipient has "smtp". The
    // text tells permanent from transient by the reply: 535 and 550 against 454.
    const std::vector<Case> cases = {
        {"default", {}, "-wrong", "auth", "permanent error (535)"},
        {"fail-mail", {{"mail", "454 4.7.0 try again later"}}, "", "smtp", "transient error (454): 4.7.0 try again later"},
        {"fail-rcpt", {{"rcpt", "550 5.1.1 no such user"}}, "", "smtp", "permanent error (550): 5.1.1 no such user"},
    };
    for (const auto& c : cases) {
        hv::SmtpOptions o;
        o.fail = c.fail;
        auto& s = smtp(c.variant, o);
        const auto u = next_user();
        dovecot().append(u, "Drafts", mail_test::message("kept draft"));
        Observer ob(dovecot(), u);
        ob.command("SELECT Drafts");
        // Makes the message one that a successful sending would remove. Without the flag it would
        // stay in any case and the count below would prove nothing.
        ob.command("UID STORE 1 +FLAGS (\\Draft)");
        SendingFixture f(dovecot(), s, {u.name, u.password + c.password_suffix});
        auto [ok, answer] = f.call("send_message", {{"message", composed("Refused " + u.name)},
                                                    {"draft", {{"folder", "Drafts"}, {"uid", 1}}}});
        ASSERT_FALSE(ok) << c.variant;
        EXPECT_EQ(answer["code"], c.code) << answer.dump();
        EXPECT_EQ(answer["message"].get<std::string>().rfind(c.message_start, 0), 0u) << answer.dump();
        EXPECT_EQ(ob.count("Drafts"), 1u);
        EXPECT_EQ(ob.count("Sent"), 0u);
        // No contact has been remembered, so the file has not even been created in the fresh store
        // directory.
        EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "contacts.json"));
    }
}

// The attachment carries both data of its own and a reference to a stored part, with different
// contents, so the submitted message shows which of the two was used.
TEST(SendMessage, AnAttachmentFromAStoredMessageIsFetchedInsteadOfTheGivenData) {
    const auto u = next_user();
    auto& s = smtp();
    dovecot().append(u, "INBOX",
                     "From: Lina <lina@example.org>\r\nSubject: with file\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nsee file\r\n"
                     "--b\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                     "c3RvcmVkIGNvbnRlbnQ=\r\n--b--\r\n");
    SendingFixture f(dovecot(), s, {u.name, u.password});
    json m = composed("Forwarded file " + u.name);
    // Part "2" is the second part of the multipart message above. The size of 14 is the length of
    // "stored content", the bytes behind the reference.
    m["attachments"] = json::array(
        {{{"filename", "a.bin"}, {"mimeType", "application/octet-stream"}, {"dataBase64", "Z2l2ZW4="},
          {"imapPart", {{"folder", "INBOX"}, {"uid", 1}, {"partId", "2"}}}, {"size", 14}}});
    auto [ok, answer] = f.call("send_message", {{"message", m}});
    ASSERT_TRUE(ok) << answer.dump();
    auto got = received(s, "Forwarded file " + u.name);
    ASSERT_TRUE(got);
    EXPECT_NE(got->data.find("c3RvcmVkIGNvbnRlbnQ="), std::string::npos) << got->data;  // "stored content"
    EXPECT_EQ(got->data.find("Z2l2ZW4="), std::string::npos);

    // a part id that cannot be one fails before anything is submitted
    m["subject"] = "Bad part " + u.name;
    m["attachments"][0]["imapPart"]["partId"] = "x";
    auto bad = f.call("send_message", {{"message", m}});
    ASSERT_FALSE(bad.first);
    EXPECT_EQ(bad.second, error("notFound", "invalid part id \"x\""));
    // A short wait is enough, since the message is expected not to arrive and the command has
    // already answered.
    EXPECT_FALSE(received(s, "Bad part " + u.name, 300ms));
}

// The set of chosen paths decides what may be read. Each refused case fails for its own reason,
// and nothing is submitted for it.
TEST(SendMessage, APathIsReadOnlyWhenTheAttachmentDialogAnsweredIt) {
    const auto u = next_user();
    auto& s = smtp();
    SendingFixture f(dovecot(), s, {u.name, u.password});
    const std::string chosen = (f.dir.path() / "chosen.txt").string();
    const std::string other = (f.dir.path() / "other.txt").string();
    const std::string folder = (f.dir.path() / "folder").string();
    std::ofstream(chosen) << "chosen bytes";
    std::ofstream(other) << "other bytes";
    std::filesystem::create_directory(folder);
    // Stands in for the dialog's answer. The folder is included on purpose, so that it passes the
    // check for chosen paths and is stopped by the one for regular files; `other` is left out.
    f.state->chosen_attachments.remember({chosen, folder});

    struct Case {
        std::string path;
        std::optional<std::string> refusal;  // none: sent
    };
    // The third path comes down to the chosen file when its ".." is resolved, yet it is refused:
    // the path has to match what was remembered as it was given.
    const std::vector<Case> cases = {
        {chosen, std::nullopt},
        {other, "cannot read attachment " + other + ": the file was not chosen as an attachment"},
        {chosen + "/../chosen.txt", "cannot read attachment " + chosen + "/../chosen.txt: the file was not chosen as an attachment"},
        {folder, "cannot read attachment " + folder + ": it is not a regular file"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The running number keeps the subjects apart, because all cases share one user and one
        // server. Otherwise the message of the first case would be found for the refused ones.
        const std::string subject = "Path case " + std::to_string(++n) + " " + u.name;
        json m = composed(subject);
        m["attachments"] = json::array({{{"filename", "f.txt"}, {"mimeType", "text/plain"}, {"path", c.path}}});
        auto [ok, answer] = f.call("send_message", {{"message", m}});
        if (!c.refusal) {
            ASSERT_TRUE(ok) << answer.dump();
            auto got = received(s, subject);
            ASSERT_TRUE(got);
            EXPECT_NE(got->data.find(kavrin_core::base64_encode("chosen bytes")), std::string::npos) << got->data;
            continue;
        }
        ASSERT_FALSE(ok) << c.path;
        EXPECT_EQ(answer, error("parse", *c.refusal));
        EXPECT_FALSE(received(s, subject, 200ms)) << c.path;
    }
}

// Once the server has accepted the message the command must not fail, since the user would then
// send it a second time. Later trouble goes to the log only.
TEST(SendMessage, AFolderListFailureAfterTheSubmissionIsLoggedAndAnsweredNull) {
    const auto u = next_user();
    auto& s = smtp();
    kavrin_core::log::Capture capture(*kavrin_core::log::Filter::parse("warn"));
    // nobody listens on the IMAP port: the message goes out, the folder list cannot be had
    SendingFixture f(dovecot().host(), 1, {s.host(), s.port(), kavrin_core::Security::StartTls}, {u.name, u.password});
    const std::string subject = "No folder list " + u.name;
    auto [ok, answer] = f.call("send_message", {{"message", composed(subject)}, {"draft", {{"folder", "Drafts"}, {"uid", 3}}}});
    ASSERT_TRUE(ok) << answer.dump();
    EXPECT_EQ(answer, nullptr);
    EXPECT_TRUE(received(s, subject));
    const auto warned = warnings(capture);
    // Exactly one warning although a draft was named too: the missing folder list is reported
    // once, for the Sent copy, and the draft adds no line of its own.
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].find("pelora_lib::commands"), std::string::npos) << warned[0];
    EXPECT_NE(warned[0].find("could not save to Sent: network: "), std::string::npos) << warned[0];
}

// When the Sent copy is reported as failed, the draft is moved to the trash instead of being
// expunged, so that the user keeps something of what was sent.
TEST(SendMessage, ARefusedSentCopyMovesTheDraftToTheTrash) {
    const auto u = next_user();
    auto& s = smtp();
    dovecot().append(u, "Drafts", mail_test::message("only copy"));
    Observer o(dovecot(), u);
    o.command("SELECT Drafts");
    o.command("UID STORE 1 +FLAGS (\\Draft)");
    // the server stores the copy, the proxy turns its answer into a refusal
    hv::SplitProxy proxy({.target_port = dovecot().imap_port(), .chunk = 4096, .delay = 0ms,
                          .rewrite = {{"OK [APPENDUID", "NO [APPENDUID"}}});
    kavrin_core::log::Capture capture(*kavrin_core::log::Filter::parse("warn"));
    SendingFixture f(proxy.host(), proxy.port(), {s.host(), s.port(), kavrin_core::Security::StartTls}, {u.name, u.password});
    auto [ok, answer] = f.call("send_message", {{"message", composed("Copy refused " + u.name)},
                                                {"draft", {{"folder", "Drafts"}, {"uid", 1}}}});
    ASSERT_TRUE(ok) << answer.dump();
    EXPECT_EQ(answer, nullptr);
    const auto warned = warnings(capture);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].find("could not save to Sent: protocol: APPEND failed"), std::string::npos) << warned[0];
    EXPECT_EQ(o.count("Drafts"), 0u);
    const auto trash = fetch_all(o, "Trash");
    // The text is that of the stored draft and not of the message just sent, which shows that the
    // draft itself was moved.
    EXPECT_NE(trash.find("only copy"), std::string::npos) << trash;
}

TEST(SendMessage, ADraftReferenceThatNamesNoDraftRemovesNothing) {
    const auto u = next_user();
    auto& s = smtp();
    dovecot().append(u, "INBOX", mail_test::message("a received message"));
    dovecot().append(u, "Drafts", mail_test::message("not flagged as a draft"));
    SendingFixture f(dovecot(), s, {u.name, u.password});
    // Three references that must not remove anything: a message outside the drafts folder, one in
    // Drafts without the \Draft flag, and a UID that does not exist.
    for (const auto& [folder, uid] : std::vector<std::pair<std::string, int>>{{"INBOX", 1}, {"Drafts", 1}, {"Drafts", 99}}) {
        auto [ok, answer] = f.call("send_message", {{"message", composed("Keep " + folder + u.name)},
                                                    {"draft", {{"folder", folder}, {"uid", uid}}}});
        // A reference that leads to no draft is not an error for the caller, since the message has
        // gone out.
        ASSERT_TRUE(ok) << answer.dump();
    }
    Observer o(dovecot(), u);
    EXPECT_EQ(o.count("INBOX"), 1u);
    EXPECT_EQ(o.count("Drafts"), 1u);
    // One copy for each of the three sendings, so the useless references did not keep the rest of
    // the work from being done.
    EXPECT_EQ(o.count("Sent"), 3u);
}

}  // namespace
}  // namespace sending_test
