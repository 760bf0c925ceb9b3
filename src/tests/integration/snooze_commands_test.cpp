// snooze_messages, unsnooze_messages and the due wake-up through the real pool against Dovecot: with
// MOVE and COPYUID, with COPY and UIDNEXT only, and under an "INBOX." namespace; and a connection cut
// just after the MOVE through the fault proxy.
#include <atomic>

#include "mail_fixture.hpp"
#include "schedule/wake_due_snoozed.hpp"

namespace mail_test {
namespace {

using U = std::vector<std::uint32_t>;

enum class Server { Default, Reduced, InboxDot };

// Default leaves the options untouched. Reduced announces nothing beyond IMAP4rev1 and IDLE, so
// the client has to do without MOVE and UIDPLUS. InboxDot changes the folder names, which
// snoozed() follows.
hv::Dovecot& server_for(Server s) {
    hv::DovecotOptions o;
    if (s == Server::Reduced) o.extra_config = hv::dovecot_config::capabilities("IMAP4rev1 IDLE");
    if (s == Server::InboxDot) o.extra_config = hv::dovecot_config::inbox_dot_namespace();
    return hv::Dovecot::shared(o);
}

// Members are initialised in declaration order, and u is created on d, so d has to stay first.
struct SnoozeCommands : ::testing::TestWithParam<Server> {
    hv::Dovecot& d = server_for(GetParam());
    hv::MailUser u = d.create_user("snz");
    std::string snoozed() const { return GetParam() == Server::InboxDot ? "INBOX.Snoozed" : "Snoozed"; }

    // The result is empty both when nothing was due and when the pass failed; only the failed flag
    // or the retry's failure count tells the two apart.
    pelora_lib::WokenFolders wake(MailFixture& m, pelora_lib::WakeRetry& retry, std::int64_t now,
                                  bool* failed = nullptr) {
        pelora_lib::WokenFolders out;
        // The temporary lambda lives until the end of this full expression, and run() finishes the
        // coroutine within it, so capturing by reference works here.
        m.run([&]() -> asio::awaitable<void> {
            std::atomic<bool> stop{false};
            const pelora_lib::SchedulerContext ctx{m.account, *m.state};
            auto r = co_await pelora_lib::wake_due_snoozed(retry, ctx, stop, now);
            if (failed) *failed = !r.ok();
            if (r.ok()) out = std::move(r).value();
        }());
        return out;
    }
};

TEST_P(SnoozeCommands, SnoozeUnsnoozeAndTheDueWakeUp) {
    for (int i = 0; i < 3; ++i) d.append(u, "INBOX", message("snooze " + std::to_string(i)));
    MailFixture m{d, u};
    Observer o{d, u};
    const U inbox = o.search("INBOX", "ALL");
    ASSERT_EQ(inbox.size(), 3u);
    // One message starts out read and with an old snooze keyword, so the test can see the keyword
    // replaced and the message unread again when it returns.
    o.command(fmt::format("UID STORE {} +FLAGS (\\Seen $snz_15)", inbox[0]));

    auto r = m.call("snooze_messages", {{"folder", "INBOX"}, {"uids", inbox}, {"until", "2030-01-01T00:00:00Z"}});
    ASSERT_TRUE(r.ok) << r.text();
    EXPECT_EQ(r.text(), "null");
    EXPECT_EQ(o.count("INBOX"), 0u);
    const U in_z = o.search(snoozed(), "ALL");
    ASSERT_EQ(in_z.size(), 3u);
    // The keyword carries the wake-up time in whole minutes since 1970: 1893456000 / 60 =
    // 31557600, so "$snz_31557600".
    const std::string keyword = "$snz_" + std::to_string(1'893'456'000 / 60);
    EXPECT_EQ(o.search(snoozed(), "KEYWORD " + keyword), in_z);
    EXPECT_TRUE(o.search(snoozed(), "KEYWORD $snz_15").empty());  // one time per message

    // Snoozed again to another time, in place: only the new time stays.
    r = m.call("snooze_messages", {{"folder", snoozed()}, {"uids", in_z}, {"until", "1970-01-01T00:15:00Z"}});
    ASSERT_TRUE(r.ok) << r.text();
    // 00:15 on the first day of 1970 is second 900, and 900 / 60 = 15.
    EXPECT_EQ(o.search(snoozed(), "KEYWORD $snz_15"), in_z);
    EXPECT_TRUE(o.search(snoozed(), "KEYWORD " + keyword).empty());

    // The user brings one back at once.
    r = m.call("unsnooze_messages", {{"uids", U{in_z[0], in_z[0], 9999}}});
    // The list named one UID twice and another that the folder does not hold. Neither is an error,
    // and exactly one message comes back.
    ASSERT_TRUE(r.ok) << r.text();
    EXPECT_EQ(r.text(), "null");
    EXPECT_EQ(o.search("INBOX", "UNSEEN").size(), 1u);
    EXPECT_TRUE(o.search("INBOX", "KEYWORD $snz_15").empty());

    // The wake-up: nothing before minute 15, the other two at it.
    auto retry = m.state->schedulers.wake_retry(m.account.id);
    // 15 * 60 - 1 is 899, one second short of the due time 900.
    EXPECT_TRUE(wake(m, *retry, 15 * 60 - 1).empty());
    EXPECT_EQ(o.count(snoozed()), 2u);
    EXPECT_EQ(wake(m, *retry, 15 * 60), (pelora_lib::WokenFolders{{snoozed(), 2}}));
    EXPECT_EQ(o.count(snoozed()), 0u);
    // All three are unread, including the one marked \Seen at the start, so coming back clears
    // that flag.
    EXPECT_EQ(o.search("INBOX", "UNSEEN").size(), 3u);
    EXPECT_TRUE(o.search("INBOX", "KEYWORD $snz_15").empty());
    EXPECT_EQ(retry->failures(), 0u);
    // busy has to be released after a finished pass, or later passes for this account would do
    // nothing.
    EXPECT_FALSE(retry->busy.load());
}

TEST_P(SnoozeCommands, RefusalsAndAFolderThatIsNotThere) {
    MailFixture m{d, u};
    auto r = m.call("snooze_messages", {{"folder", "INBOX"}, {"uids", U{1}}, {"until", " tomorrow"}});
    EXPECT_EQ(r.code(), "parse");
    EXPECT_EQ(r.message(), "invalid snooze time \" tomorrow\": input contains invalid characters");
    r = m.call("snooze_messages", {{"folder", "INBOX"}, {"uids", U{1}}, {"until", "1970-01-01T00:00:00.5Z"}});
    EXPECT_EQ(r.message(), "invalid snooze time \"1970-01-01T00:00:00.5Z\": it is before 1970");
    r = m.call("snooze_messages", {{"accountId", "nope"}, {"folder", "INBOX"}, {"uids", U{1}}, {"until", "2030-01-01T00:00:00Z"}});
    EXPECT_EQ(r.text(), R"({"code":"notFound","message":"Unknown account"})");
    r = m.call("unsnooze_messages", {{"uids", U{1}}});
    EXPECT_EQ(r.text(), R"({"code":"notFound","message":"the mailbox has no \"Snoozed\" folder"})");
    // With no UIDs the answer is null although the folder is missing, so the empty list is settled
    // before the folder matters.
    EXPECT_EQ(m.call("unsnooze_messages", {{"uids", U{}}}).text(), "null");
    // No snoozed folder: a success that creates nothing and leaves the back-off clear.
    auto retry = m.state->schedulers.wake_retry(m.account.id);
    EXPECT_TRUE(wake(m, *retry, 1'000'000'000).empty());
    Observer o{d, u};
    // Neither the refused commands nor the wake-up may have created the folder.
    EXPECT_EQ(o.command("LIST \"\" \"*\"").find("Snoozed"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Dovecot, SnoozeCommands, ::testing::Values(Server::Default, Server::Reduced, Server::InboxDot),
                         [](const auto& info) {
                             // The text becomes part of the test's name, where gtest accepts only
                             // letters, digits and underscores.
                             return std::string(info.param == Server::Default   ? "Default"
                                                : info.param == Server::Reduced ? "Reduced"
                                                                                : "InboxDot");
                         });

TEST(SnoozeCut, ACutJustAfterTheMoveAnswersAnErrorNotNull) {
    hv::Dovecot& d = hv::Dovecot::shared();
    // Cut by reply, not by byte: every tagged reply ends in timings whose text varies in length.
    auto snooze_through = [&](std::optional<hv::ProxyOptions::LineCut> cut, hv::MailUser& u) {
        for (int i = 0; i < 2; ++i) d.append(u, "INBOX", message("cut " + std::to_string(i)));
        d.create_mailbox(u, "Snoozed");
        // The large chunk and zero delay are the same for both runs, so the cut is the only
        // difference in how the proxy behaves.
        hv::SplitProxy p{hv::ProxyOptions{.target_port = d.imap_port(), .chunk = 1 << 16, .delay = 0ms, .cut_at_line = cut}};
        MailFixture m{p.host(), p.port(), u.name, u.password};
        // The observer connects to Dovecot directly, so it is not hit by the cut and its traffic
        // stays out of the proxy's record.
        Observer o{d, u};
        auto r = m.call("snooze_messages", {{"folder", "INBOX"}, {"uids", o.search("INBOX", "ALL")},
                                            {"until", "2030-01-01T00:00:00Z"}});
        return std::make_tuple(r, p.to_client(0));
    };
    hv::MailUser first = d.create_user("cut");
    // The uncut run comes first to prove that the cut text occurs exactly once in the replies;
    // otherwise the second run could break off somewhere else.
    auto [clean, received] = snooze_through(std::nullopt, first);
    ASSERT_TRUE(clean.ok) << clean.text();
    // the move's own tagged reply, once: the cut falls just after it
    ASSERT_NE(received.find(" OK Move completed"), std::string::npos) << received;
    ASSERT_EQ(received.find(" OK Move completed"), received.rfind(" OK Move completed")) << received;

    // A new user gives the second run the same starting point: two messages in INBOX and an empty
    // Snoozed folder.
    hv::MailUser second = d.create_user("cut");
    auto [r, received2] = snooze_through(hv::ProxyOptions::LineCut{" OK Move completed", 1, 0}, second);
    EXPECT_EQ(r.code(), "network") << r.text();
    Observer o{d, second};
    EXPECT_EQ(o.count("INBOX"), 0u);
    EXPECT_EQ(o.count("Snoozed"), 2u);  // moved, and said so instead of a silent null
}

}  // namespace
}  // namespace mail_test

namespace mail_test {
namespace {

TEST(SnoozeWakeUp, BackOffBusyAndStopOnAnAccountThatCannotConnect) {
    MailFixture m{"127.0.0.1", 1, "nobody@example.org", "pw"};  // nothing listens on port 1
    pelora_lib::WakeRetry retry;
    auto wake = [&](std::int64_t now, const std::atomic<bool>& stop) {
        // run() takes a coroutine without a result, so the outcome is carried out through this
        // optional, which is filled before run() returns.
        std::optional<kavrin_core::Result<pelora_lib::WokenFolders>> out;
        m.run([&]() -> asio::awaitable<void> {
            const pelora_lib::SchedulerContext ctx{m.account, *m.state};
            out = co_await pelora_lib::wake_due_snoozed(retry, ctx, stop, now);
        }());
        return std::move(*out);
    };
    const std::atomic<bool> running{false}, stopped{true};
    auto r = wake(1000, running);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, kavrin_core::ErrorKind::Network);
    EXPECT_EQ(retry.failures(), 1u);
    // The first failure sets a wait of 60 seconds: 1000 + 60 = 1060.
    EXPECT_EQ(retry.next_attempt(), 1060);
    EXPECT_FALSE(retry.busy.load());
    ASSERT_TRUE(wake(1059, running).ok());  // backing off: nothing tried
    EXPECT_EQ(retry.failures(), 1u);
    EXPECT_FALSE(wake(1060, running).ok());
    // An attempt exactly at 1060 is allowed. It fails too, and the wait grows to 300 seconds: 1060
    // + 300 = 1360.
    EXPECT_EQ(retry.next_attempt(), 1360);
    // Stopped, or another pass of the account under way: nothing happens, nothing changes.
    ASSERT_TRUE(wake(5000, stopped).ok());
    // 5000 is well past 1360, so the back-off no longer holds the pass back and busy alone does.
    retry.busy.store(true);
    ASSERT_TRUE(wake(5000, running).ok());
    // The flag belongs to the other pass, so a pass that finds it set must leave it set.
    EXPECT_TRUE(retry.busy.load());
    // Still the two failures from 1000 and 1060; skipped passes count as neither failure nor
    // success.
    EXPECT_EQ(retry.failures(), 2u);
}

}  // namespace
}  // namespace mail_test
