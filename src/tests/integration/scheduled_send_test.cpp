// Scheduled sending against Dovecot, the harness's SMTP server and the keyring: the pass on its own
// with a chosen `now` (retries and giving up over a day run in milliseconds), and the scheduler task
// with its events.

#include <future>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "schedule/scheduler_records.hpp"
#include "schedule/send_due_scheduled.hpp"
#include "schedule/start_scheduler.hpp"
#include "sending_support.hpp"
#include "store/accessors.hpp"

namespace sending_test {
namespace {

using mail_test::Observer;
namespace ks = kavrin_core::schedule;
namespace pl = pelora_lib;

// The real Secret Service, or a store that cannot be asked yet (not started, locked).
class SwitchableSecrets : public pl::SecretBackend {
public:
    // Atomic because the test's thread sets it while a command or a pass may be looking up a
    // password on one of the runtime's threads.
    std::atomic<bool> down{false};
    // Counts lookups made while the store is down as well, since the increment comes before that
    // check. Tests compare the value before and after a step, because saving a draft may already
    // have added to it.
    std::atomic<int> lookups{0};
    pl::LookupResult lookup(std::string_view service, std::string_view user) override {
        ++lookups;
        // While down, the answer carries a failure and no password, and the real store is not
        // asked at all.
        if (down) return {std::nullopt, pl::CredentialFailure{false, "the keyring is locked"}};
        return real_->lookup(service, user);
    }
    // Storing is passed on even while `down` is set; the switch affects lookups alone.
    std::optional<pl::CredentialFailure> store(std::string_view s, std::string_view u, std::string_view p) override {
        return real_->store(s, u, p);
    }
    std::optional<pl::CredentialFailure> clear(std::string_view s, std::string_view u) override {
        return real_->clear(s, u);
    }

private:
    std::shared_ptr<pl::SecretBackend> real_ = pl::secret_service_backend();
};

// One program instance per test: its own store directory, runtime, recording shell and account.
// Drafts go in through the real save_draft command. After that a test either calls pass() with a
// time of its choice, or starts the scheduler task on `app` and reads events(). Both ways work on
// the same scheduler memory.
class SchedFixture {
public:
    SchedFixture(const hv::MailUser& u, kavrin_core::Endpoint smtp_endpoint, pl::SmtpSettings settings = quick_smtp(),
                 const hv::Dovecot& imap = dovecot()) {
        hv::Keyring::shared();
        kavrin_core::imap::ConnectOptions quick;
        // Short limits, so an IMAP server that does not answer fails the test within seconds.
        quick.connect_timeout = 2s;
        quick.greeting_timeout = 5s;
        pl::AppServices services{rt.blocking().get_executor(), secrets, pl::mailbox_session_backend(quick),
                                 nullptr};
        // The app manages the state so that the commands run by save() work on it; the fixture
        // keeps its own shared pointer to look at the same object from the tests.
        state = app.states.manage(std::make_shared<pl::AppState>(pl::load_store(dir.path()), "", std::move(services)));
        state->smtp_settings = std::make_shared<pl::SmtpSettings>(std::move(settings));
        account.id = "acct-sched";
        account.email = u.name;
        account.display_name = "Ann Sender";
        account.imap = {imap.host(), imap.imap_port(), kavrin_core::Security::Plain};
        account.smtp = std::move(smtp_endpoint);
        // No lock is taken here, unlike in point_smtp_at, because the fixture has not started any
        // command, pass or scheduler yet.
        state->store().accounts.push_back(account);
        // Stored under the same service and username attributes that the destructor clears, so a
        // test leaves no entry behind in the shared keyring.
        hv::Keyring::shared().store("test", {{"service", "Velomir"}, {"username", u.name}}, u.password);
    }
    // The usual case: the server's plain port with an upgrade by STARTTLS, quick SMTP settings and
    // the shared Dovecot.
    SchedFixture(const hv::MailUser& u, const hv::SmtpServer& s)
        : SchedFixture(u, {s.host(), s.port(), kavrin_core::Security::StartTls}) {}
    // The scheduler leaves the registry first and the runtime is stopped last, still before any
    // member is destroyed: coroutines on it hold references to the state, which must outlive them.
    ~SchedFixture() {
        (void)pl::take_scheduler(*state, account.id);
        hv::run({"secret-tool", "clear", "service", "Velomir", "username", account.email});
        rt.stop();
    }

    // save_draft through the dispatcher; the draft's UID.
    std::uint32_t save(json message) {
        auto responder = std::make_shared<pelora_test::WaitingResponder>();
        pl::shell::Invocation inv{"save_draft", {{"accountId", account.id}, {"message", std::move(message)}}, "main",
                                  responder};
        EXPECT_TRUE(pl::commands::dispatch_command(app, inv));
        auto [ok, answer] = responder->wait(60s);
        EXPECT_TRUE(ok) << answer.dump();
        // A failed save is recorded by the EXPECT above but does not end the test, so 0 is
        // returned. IMAP does not use 0 as a UID, so it cannot be mistaken for a stored draft.
        return ok ? answer["uid"].get<std::uint32_t>() : 0;
    }
    // Changes the account in the store, not the fixture's `account` copy. The next pass() sees it
    // because it reads the record from the store again; a scheduler started with `account` is
    // handed the old endpoint.
    void point_smtp_at(kavrin_core::Endpoint e) {
        std::unique_lock l(state->store().accounts_lock);
        state->store().accounts.at(0).smtp = std::move(e);
    }
    // Sessions on the first n slots, as the user's commands leave them: INBOX selected.
    void sessions_on_inbox(std::size_t n) {
        std::promise<bool> done;
        // The lambda captures nothing and gets all it needs as parameters: those are kept in the
        // coroutine's frame, while captures would be gone once the temporary lambda is destroyed.
        // `done` is passed by reference, so this function waits for the result before it returns.
        asio::co_spawn(
            rt.io(),
            [](pl::AppState& st, pl::AccountRecord a, std::size_t n, std::promise<bool>& p) -> asio::awaitable<void> {
                std::vector<pl::HeldSlot> held;  // all held at once, so each call gets the next slot
                bool ok = true;
                for (std::size_t i = 0; i < n && ok; ++i) {
                    held.push_back(co_await pl::account_session_slot(st, a.id));
                    // A slot that already has a session keeps it, for example the one save() left;
                    // only an empty slot costs a login. The first failure ends the loop through
                    // `ok`.
                    if (!held.back().session()) ok = (co_await pl::fill_session(st, a, held.back())).ok();
                    if (ok) ok = (co_await kavrin_core::imap::select_folder(*held.back().session(), "INBOX", true)).ok();
                }
                held.clear();  // free before the test goes on
                p.set_value(ok);
            }(*state, account, n, done),
            asio::detached);
        auto fut = done.get_future();
        ASSERT_EQ(fut.wait_for(30s), std::future_status::ready);
        ASSERT_TRUE(fut.get());
    }
    // Per slot, the folder its session has selected: "-" for no session. Only while nothing runs.
    std::vector<std::string> slot_folders() {
        std::vector<std::string> out;
        for (const auto& slot : *state->sessions.at(account.id)) {
            // The lock is held for the rest of this iteration, so the session cannot change while
            // it is read. A failed try_lock means that something is still running and the answer
            // would not be reliable.
            auto held = slot->lock.try_lock();
            EXPECT_TRUE(held);
            // An empty string stands for a session that has no folder selected, as opposed to "-"
            // for a slot without a session.
            out.push_back(!slot->session ? "-" : slot->session->selected ? slot->session->selected->name : "");
        }
        return out;
    }
    // The registry hands out the memory by account id and does not need a running scheduler for
    // it. That is why pass() can use it on its own, and why it can still be read after a stop.
    std::shared_ptr<pl::SchedulerMemory> memory() { return state->schedulers.memory(account.id); }
    // Dereferences the registry's entry, so it may be called only between a start and a stop. Take
    // the handle before stopping if the test wants to look at the finished task.
    kavrin_core::async::TaskHandle scheduler_task() { return state->schedulers.find(account.id)->task; }
    std::size_t scheduler_count() { return state->schedulers.count(); }

    // One pass on the program's run time.
    kavrin_core::Result<std::vector<ks::ScheduledOutcome>> pass(std::int64_t now) {
        std::promise<kavrin_core::Result<std::vector<ks::ScheduledOutcome>>> done;
        auto fut = done.get_future();
        // Read afresh for each pass, so that a change made by point_smtp_at takes effect.
        auto record = pl::account_by_id(state->store(), account.id);
        asio::co_spawn(
            asio::make_strand(rt.io()),
            [](pl::AppState& st, pl::AccountRecord a, std::shared_ptr<pl::SchedulerMemory> m, std::int64_t t,
               std::atomic<bool>& stop, std::promise<kavrin_core::Result<std::vector<ks::ScheduledOutcome>>>& p)
                -> asio::awaitable<void> {
                // The context lives in the coroutine's frame and owns the account copy, so both
                // last until the awaited pass has ended.
                const pl::SchedulerContext ctx{std::move(a), st};
                p.set_value(co_await pl::send_due_scheduled(*m, ctx, t, stop));
            }(*state, *record, memory(), now, stop, done),
            asio::detached);
        EXPECT_EQ(fut.wait_for(60s), std::future_status::ready);
        return fut.get();
    }
    // The payloads in the order in which the shell received them, which lets tests check the order
    // of events as well as their content.
    std::vector<json> events() const {
        std::vector<json> out;
        for (const auto& e : shell.emitted()) out.push_back(json::parse(e.payload));
        return out;
    }

    // The order of the members matters: `app` is built from `shell` and the executors of `rt`, so
    // both must come before it. Destruction runs the other way round, so `state` and `app` go
    // before the runtime and the directory.
    pelora_test::TempDir dir;
    pelora_test::RecordingShell shell;
    pl::Runtime rt{4, 2};
    pl::App app{shell, rt.io().get_executor(), rt.blocking().get_executor(), {}};
    std::shared_ptr<SwitchableSecrets> secrets = std::make_shared<SwitchableSecrets>();
    std::shared_ptr<pl::AppState> state;
    pl::AccountRecord account;
    // Stays false in these tests, so a pass started by pass() runs to its own end. Stopping is
    // tested through the scheduler task instead.
    std::atomic<bool> stop{false};
};

constexpr std::int64_t kNow = 1'899'936'000;  // 2030-03-17T00:00:00Z
// The same second as kNow. A draft with this time is due at kNow exactly, so the tests also cover
// the equal case of the comparison.
const char* kPast = "2030-03-17T00:00:00Z";

json scheduled(const std::string& subject, const char* send_at = kPast) {
    json m = composed(subject);
    m["sendAt"] = send_at;
    return m;
}

// Looks for the marker anywhere in the message, header or body. The server is shared between tests
// and keeps their messages, so a marker must not occur in what another test sends.
std::size_t sent_count(const hv::SmtpServer& s, const std::string& marker) {
    std::size_t n = 0;
    for (const auto& m : s.messages()) n += m.data.find(marker) != std::string::npos;
    return n;
}

// Null when the outcome is of the other kind, which the tests use as the check itself. The pointer
// leads into the given outcome, so the pass's result must stay alive while it is used.
const ks::SentOutcome* sent_of(const ks::ScheduledOutcome& o) { return std::get_if<ks::SentOutcome>(&o); }
const ks::FailedOutcome* failed_of(const ks::ScheduledOutcome& o) { return std::get_if<ks::FailedOutcome>(&o); }

// The condition is tested before the deadline in each round, so one that came true during the last
// sleep still counts. The condition runs on the test's thread and must be fit to be called while
// the program's threads are at work.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The whole path in one go: a draft with a Bcc, an inline image and an attachment is saved, sent
// by the task, reported in events, copied to Sent and removed from Drafts.
TEST(ScheduledSend, TheSchedulerSendsAPastDraftOnceAndReportsIt) {
    const auto u = next_user();
    auto& s = smtp();
    SchedFixture f(u, s);
    const std::string pixel = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
    json m = scheduled("Scheduled quarterly");
    m["bcc"] = json::array({address("hidden@example.org", "Hidden")});
    m["html"] = "<p>Hi</p><img src=\"data:image/png;base64," + pixel + "\">";
    m["attachments"] = json::array(
        {{{"filename", "notes.txt"}, {"mimeType", "text/plain"}, {"dataBase64", kavrin_core::base64_encode("the notes\n")}}});
    f.save(m);
    Observer o(dovecot(), u);
    // Fetched before the scheduler starts, because the draft is gone once it has been sent; its
    // Message-ID is needed further down.
    const std::string draft = fetch_all(o, "Drafts");

    pl::SchedulerTimings timings;
    timings.period = 150ms;
    // A fixed clock: the draft is due at the first tick and the time does not move on between
    // ticks.
    timings.now = [] { return kNow; };
    // Twice: the first task is told to stop and both share one memory, so the draft goes out once.
    pl::start_scheduler(f.app, f.account, timings);
    pl::start_scheduler(f.app, f.account, timings);
    // The second start took the place of the first in the registry instead of adding an entry.
    EXPECT_EQ(f.scheduler_count(), 1u);
    ASSERT_TRUE(wait_until([&] { return f.events().size() >= 3; })) << f.events().size();
    std::this_thread::sleep_for(600ms);  // a few more ticks: nothing more happens
    const auto events = f.events();
    // Exactly three: the report of the sent draft, then one folder change for Drafts and one for
    // Sent. With a period of 150 ms the 600 ms sleep leaves room for about four more ticks, and a
    // second sending would show up here.
    ASSERT_EQ(events.size(), 3u) << json(events).dump();
    EXPECT_EQ(events[0].dump(), R"({"accountId":"acct-sched","subject":"Scheduled quarterly","type":"scheduledSent"})");
    EXPECT_EQ(events[1].dump(), R"({"accountId":"acct-sched","folder":"Drafts","type":"folderChanged"})");
    EXPECT_EQ(events[2].dump(), R"({"accountId":"acct-sched","folder":"Sent","type":"folderChanged"})");
    EXPECT_EQ(sent_count(s, "Scheduled quarterly"), 1u);

    auto got = received(s, "Scheduled quarterly");
    ASSERT_TRUE(got);
    // The Bcc address is part of the envelope, although the header sent to the recipients does not
    // name it.
    EXPECT_EQ(got->rcpt_to, (std::vector<std::string>{"bob@example.org", "hidden@example.org"}));
    const std::string head = header_of(got->data);
    EXPECT_EQ(head.find("X-Pelora-Send-At"), std::string::npos) << head;
    EXPECT_EQ(head.find("Bcc:"), std::string::npos) << head;
    EXPECT_NE(got->data.find("notes.txt"), std::string::npos) << got->data;
    EXPECT_NE(got->data.find(kavrin_core::base64_encode("the notes\n")), std::string::npos);
    EXPECT_NE(got->data.find("src=\"cid:"), std::string::npos) << got->data;  // the image stays inline
    const auto id_of = [](const std::string& raw) {
        auto at = raw.find("Message-ID: ");
        return raw.substr(at, raw.find("\r\n", at) - at);
    };
    // The message goes out under a Message-ID of its own and not under that of the stored draft.
    EXPECT_NE(id_of(got->data), id_of(draft));

    EXPECT_EQ(o.count("Drafts"), 0u);
    EXPECT_EQ(o.search("Sent", "SEEN"), (std::vector<std::uint32_t>{1}));
    const std::string copy = fetch_all(o, "Sent");
    // The Sent copy keeps the Bcc line that the submitted message lacks, so the sender can still
    // see who got it. The scheduling header is in neither.
    EXPECT_NE(copy.find("Bcc: Hidden <hidden@example.org>"), std::string::npos) << copy;
    EXPECT_EQ(copy.find("X-Pelora-Send-At"), std::string::npos);
    // The memory is keyed by the draft as it was stored, so the key is rebuilt from the draft's
    // Message-ID and not from the sent one. "Message-ID: <" has 13 characters, so `at` is the
    // first one after the angle bracket.
    EXPECT_TRUE(f.memory()->was_sent(ks::schedule_key([&] {
        kavrin_core::MessageSummary d;
        auto at = draft.find("Message-ID: <") + 13;
        d.message_id = draft.substr(at, draft.find('>', at) - at);
        return d;
    }())));
}

// The listing the pass works from, as cached: Sent may name a folder the server no longer has (removed
// by another program since), so that the Sent copy fails.
pl::FolderList listing(const std::string& sent, bool with_trash) {
    namespace im = kavrin_core::imap;
    const auto folder = [](std::string path, std::optional<im::FolderRole> role) {
        im::Folder f;
        f.path = f.name = std::move(path);
        f.delimiter = "/";
        f.role = role;
        return f;
    };
    pl::FolderList out{folder("INBOX", im::FolderRole::Inbox), folder("Drafts", im::FolderRole::Drafts),
                       folder(sent, im::FolderRole::Sent)};
    // Without the role the folder is still listed under the name Trash. The third case below
    // therefore shows that the trash is found by its role and not by its name.
    out.push_back(folder("Trash", with_trash ? std::optional(im::FolderRole::Trash) : std::nullopt));
    return out;
}

// What happens to the draft after sending depends on whether a copy reached Sent: with one it is
// expunged, without one it goes to the trash, and only when no folder has the trash role is it
// expunged all the same.
TEST(ScheduledSend, WithoutItsSentCopyTheSentDraftIsKeptInTheTrash) {
    struct Case {
        const char* name;
        const char* sent;
        bool with_trash;
        std::size_t in_trash;
    };
    const Case cases[] = {
        {"copied to Sent: expunged", "Sent", true, 0},
        {"no Sent copy: to the trash", "Gone", true, 1},
        {"no Sent copy, no trash folder: expunged", "Gone", false, 0},
    };
    auto& s = smtp();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto u = next_user();
        SchedFixture f(u, s);
        const std::string subject = std::string("Kept copy ") + c.name;
        f.save(scheduled(subject));
        // Set after the save and before the pass, so this is the listing the pass finds. "Gone"
        // does not exist on the server, which makes the copy fail without any change to Dovecot.
        pl::cache_folder_list(*f.state, f.account.id, listing(c.sent, c.with_trash));

        auto r = f.pass(kNow);
        ASSERT_TRUE(r.ok()) << r.error().display();
        ASSERT_EQ(r->size(), 1u);
        ASSERT_TRUE(sent_of(r->at(0)));
        // The outcome names the Sent folder from the listing even when the copy to it failed, so
        // this field is no proof that a copy exists.
        EXPECT_EQ(sent_of(r->at(0))->sent_folder, std::optional<std::string>(c.sent));
        EXPECT_EQ(sent_count(s, subject), 1u);

        Observer o(dovecot(), u);
        EXPECT_EQ(o.count("Drafts"), 0u);
        ASSERT_EQ(o.count("Trash"), c.in_trash);
        if (c.in_trash) {
            EXPECT_NE(fetch_all(o, "Trash").find(subject), std::string::npos);
        }
        auto again = f.pass(kNow + 60);  // the trash is never scanned
        ASSERT_TRUE(again.ok());
        EXPECT_TRUE(again->empty());
        EXPECT_EQ(sent_count(s, subject), 1u);
    }
}

TEST(ScheduledSend, ASentFolderThatRefusesTheCopyLeavesTheSentDraftInTheTrash) {
    // The owner's own rights on Sent lack "i": the server refuses every APPEND there.
    hv::Dovecot d({.extra_config = "mail_plugins = $mail_plugins acl\nprotocol imap {\n  mail_plugins = "
                                   "$mail_plugins imap_acl\n}\nplugin {\n  acl = vfile\n}\n"});
    const auto u = next_user();
    d.add_user(u.name, u.password);
    std::this_thread::sleep_for(1100ms);  // Dovecot reads its users at most once a second
    Observer o(d, u);
    o.command("SETACL Sent owner lrwstekxa");
    auto& s = smtp();
    // Set up before the fixture so that it is there for all the pass logs; the filter lets
    // warnings through.
    kavrin_core::log::Capture capture(*kavrin_core::log::Filter::parse("warn"));
    SchedFixture f(u, {s.host(), s.port(), kavrin_core::Security::StartTls}, quick_smtp(), d);
    const std::string subject = "Refused copy " + u.name;
    f.save(scheduled(subject));

    auto r = f.pass(kNow);
    ASSERT_TRUE(r.ok()) << r.error().display();
    ASSERT_EQ(r->size(), 1u);
    ASSERT_TRUE(sent_of(r->at(0)));
    EXPECT_EQ(sent_count(s, subject), 1u);
    std::vector<std::string> warned;
    // Other warnings may be logged as well, so only the lines about the failed copy are counted.
    for (const std::string& line : capture.lines())
        if (line.find("could not save the scheduled message to Sent") != std::string::npos) warned.push_back(line);
    ASSERT_EQ(warned.size(), 1u) << ::testing::PrintToString(capture.lines());
    // The server's own reason has to reach the log, which also shows that the copy failed for the
    // missing right and not for something else.
    EXPECT_NE(warned[0].find("Permission denied"), std::string::npos) << warned[0];

    EXPECT_EQ(o.count("Sent"), 0u);
    EXPECT_EQ(o.count("Drafts"), 0u);
    ASSERT_EQ(o.count("Trash"), 1u);
    const std::string kept = fetch_all(o, "Trash");
    EXPECT_NE(kept.find(subject), std::string::npos) << kept;
    auto again = f.pass(kNow + 60);  // the trash is never scanned
    ASSERT_TRUE(again.ok()) << again.error().display();
    EXPECT_TRUE(again->empty());
    EXPECT_EQ(sent_count(s, subject), 1u);
}

TEST(ScheduledSend, OnlyDueStoredDraftsGoOut) {
    const auto u = next_user();
    auto& s = smtp();
    SchedFixture f(u, s);
    // One second after kNow. It is the first message in Drafts and gets UID 1; the two appended
    // below get 2 and 3.
    f.save(scheduled("Due later", "2030-03-17T00:00:01Z"));
    // With the header but without \Draft: filed there by a rule, a delivery or another program.
    dovecot().append(u, "Drafts",
                     mail_test::message("Planted", "Eve <eve@example.org>", "Mon, 01 Jan 2024 10:00:00 +0000",
                                        "X-Pelora-Send-At: 2020-01-01T00:00:00Z\r\n"));
    dovecot().append(u, "Drafts",
                     mail_test::message("Free text", "Ann <" + u.name + ">", "Mon, 01 Jan 2024 10:00:00 +0000",
                                        "X-Pelora-Send-At: tomorrow\r\n"));
    Observer o(dovecot(), u);
    o.command("SELECT Drafts");
    // Only the third message gets the flag. UID 2 has a valid past time but no \Draft, while UID 3
    // is a draft whose time cannot be read, so each is held back by a different rule.
    o.command("UID STORE 3 +FLAGS (\\Draft)");

    auto none = f.pass(kNow);
    ASSERT_TRUE(none.ok()) << none.error().display();
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(o.count("Drafts"), 3u);
    EXPECT_EQ(sent_count(s, "Planted") + sent_count(s, "Free text") + sent_count(s, "Due later"), 0u);

    auto due = f.pass(kNow + 1);  // its second has come
    ASSERT_TRUE(due.ok()) << due.error().display();
    ASSERT_EQ(due->size(), 1u);
    ASSERT_TRUE(sent_of(due->at(0)));
    EXPECT_EQ(sent_of(due->at(0))->subject, "Due later");
    EXPECT_EQ(sent_of(due->at(0))->sent_folder, std::optional<std::string>("Sent"));
    EXPECT_TRUE(received(s, "Due later"));
    EXPECT_EQ(sent_count(s, "Planted"), 0u);
    // Only UID 1 went out; the pass has neither sent nor removed the other two.
    EXPECT_EQ(o.search("Drafts", "ALL"), (std::vector<std::uint32_t>{2, 3}));
}

TEST(ScheduledSend, TransientRefusalsAreRetriedAfterTheirPause) {
    const auto u = next_user();
    auto& refusing = smtp("451", {.fail = {{"mail", "451 4.3.0 try again later"}}});
    auto& good = smtp();
    SchedFixture f(u, refusing);
    f.save(scheduled("Retried twice"));
    // The first refusal is followed by a pause of at most 60 s, so the pass at kNow + 60 tries
    // again and is refused a second time. Neither is reported, because a transient failure is not
    // an outcome yet.
    for (std::int64_t t : {kNow, kNow + 60}) {
        auto r = f.pass(t);
        ASSERT_TRUE(r.ok()) << r.error().display();
        EXPECT_TRUE(r->empty());
    }
    auto held = f.pass(kNow + 359);  // the second pause is 300 s
    ASSERT_TRUE(held.ok());
    EXPECT_TRUE(held->empty());
    auto failure = f.memory()->failure_of(f.memory()->failures.begin()->first);
    ASSERT_TRUE(failure);
    // The time of the first failure, the number of failures and the time of the next try: the
    // second failure at 60 plus a pause of 300 gives 360. The pass at 359 added nothing, so the
    // count is still 2.
    EXPECT_EQ(*failure, (ks::SendFailure{kNow, 2, kNow + 360}));
    EXPECT_EQ(sent_count(refusing, "Retried twice"), 0u);

    f.point_smtp_at({good.host(), good.port(), kavrin_core::Security::StartTls});
    // Exactly at the end of the pause, which is enough for the next try.
    auto sent = f.pass(kNow + 360);
    ASSERT_TRUE(sent.ok()) << sent.error().display();
    ASSERT_EQ(sent->size(), 1u);
    EXPECT_TRUE(sent_of(sent->at(0)));
    EXPECT_TRUE(received(good, "Retried twice"));
    // A successful sending also removes the failure record.
    EXPECT_TRUE(f.memory()->failures.empty());
}

TEST(ScheduledSend, APermanentRefusalThreeTimesLeavesAnOrdinaryDraft) {
    const auto u = next_user();
    auto& refusing = smtp("550", {.fail = {{"mail", "550 5.7.1 not allowed"}}});
    SchedFixture f(u, refusing);
    f.save(scheduled("Refused"));
    // Refused at kNow and at kNow + 60. Both passes stay silent, since a permanent refusal is
    // given up only at the third try.
    for (int i = 0; i < 2; ++i) {
        auto r = f.pass(kNow + i * 60);
        ASSERT_TRUE(r.ok()) << r.error().display();
        EXPECT_TRUE(r->empty()) << i;
    }
    // The third try comes 60 s after the second. The transient case above has to wait 300 s at
    // that point.
    auto given_up = f.pass(kNow + 120);
    ASSERT_TRUE(given_up.ok()) << given_up.error().display();
    ASSERT_EQ(given_up->size(), 1u);
    const auto* failed = failed_of(given_up->at(0));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind, kavrin_core::ErrorKind::Smtp);
    // rfind with position 0 is a test for a prefix; the rest of the text is the server's.
    EXPECT_EQ(failed->message.rfind("permanent error (550)", 0), 0u) << failed->message;
    EXPECT_EQ(failed->subject, "Refused");
    EXPECT_EQ(failed->drafts_folder, "Drafts");
    EXPECT_TRUE(failed->saved_as_draft);

    Observer o(dovecot(), u);
    // Giving up stores a new copy without the scheduling header and removes the old one, hence UID
    // 2 and no UID 1. The new copy has to carry \Draft and \Seen like any saved draft.
    EXPECT_EQ(o.search("Drafts", "ALL"), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(o.search("Drafts", "SEEN DRAFT"), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(fetch_all(o, "Drafts").find("X-Pelora-Send-At"), std::string::npos);
    auto later = f.pass(kNow + 180);  // an ordinary draft now: nothing to do
    ASSERT_TRUE(later.ok());
    EXPECT_TRUE(later->empty());
}

TEST(ScheduledSend, AClosedSmtpPortEndsThePassAndLeavesTheRestForLater) {
    const auto u = next_user();
    SchedFixture f(u, {"127.0.0.1", 1, kavrin_core::Security::StartTls});
    f.save(scheduled("First", "2030-03-16T00:00:00Z"));
    f.save(scheduled("Second", "2030-03-16T01:00:00Z"));
    auto r = f.pass(kNow);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_TRUE(r->empty());
    ASSERT_EQ(f.memory()->failures.size(), 1u);  // the second was not tried
    // A server that cannot be reached is recorded as a failure but does not count towards the
    // three tries after which a draft is given up.
    EXPECT_TRUE(f.memory()->tries.empty());
    EXPECT_FALSE(f.memory()->busy.load());
    Observer o(dovecot(), u);
    EXPECT_EQ(o.count("Drafts"), 2u);
}

TEST(ScheduledSend, ALockedKeyringIsRetriedNotGivenUp) {
    const auto u = next_user();
    auto& s = smtp();
    SchedFixture f(u, s);
    f.save(scheduled("Waiting for the keyring"));
    f.secrets->down = true;
    // The gaps are 60, 300 and 900 s, each long enough for the pause before it to have ended, so
    // all four passes really try.
    const std::int64_t ticks[] = {kNow, kNow + 60, kNow + 360, kNow + 1260};
    for (std::int64_t t : ticks) {
        auto r = f.pass(t);
        ASSERT_TRUE(r.ok()) << r.error().display();
        EXPECT_TRUE(r->empty());
    }
    // Four failures and still no counted try: a locked keyring does not use up the limit of three
    // that applies to permanent refusals.
    EXPECT_TRUE(f.memory()->tries.empty());
    ASSERT_EQ(f.memory()->failures.size(), 1u);
    EXPECT_EQ(f.memory()->failures.begin()->second.count, 4u);
    f.secrets->down = false;
    // 1260 + 900: the pause after the fourth failure is no longer than the one after the third.
    auto sent = f.pass(kNow + 2160);
    ASSERT_TRUE(sent.ok()) << sent.error().display();
    ASSERT_EQ(sent->size(), 1u);
    EXPECT_TRUE(received(s, "Waiting for the keyring"));
}

// A pass's phases go to the last slot only when it has a session of its own: there its Drafts
// selection spares the user's INBOX; an empty one would cost a login and a password read.
TEST(ScheduledSend, APassTakesTheLastSlotOnlyWhenItHoldsASession) {
    struct Case {
        const char* name;
        std::size_t sessions;
        std::vector<std::string> after;
    };
    // `after` lists what each slot has selected once the pass is over. In the first case the pass
    // replaces INBOX by Drafts on the only session; in the second INBOX stays on the first slot.
    const Case cases[] = {
        {"a session on the first slot only: used, no second login", 1, {"Drafts", "-"}},
        {"sessions on both: the last used, the first keeps INBOX", 2, {"INBOX", "Drafts"}},
    };
    auto& s = smtp();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto u = next_user();
        SchedFixture f(u, s);
        const std::string subject = std::string("Slot choice ") + c.name;
        f.save(scheduled(subject));
        f.sessions_on_inbox(c.sessions);
        // Taken after the save and the logins above, so the difference covers the pass alone.
        const int lookups = f.secrets->lookups;

        auto r = f.pass(kNow);
        ASSERT_TRUE(r.ok()) << r.error().display();
        ASSERT_EQ(r->size(), 1u);
        EXPECT_TRUE(sent_of(r->at(0)));
        EXPECT_EQ(f.slot_folders(), c.after);
        EXPECT_EQ(f.secrets->lookups - lookups, 1);  // the submission's own
    }
}

TEST(ScheduledSend, AStalledSmtpServerIsBoundedByTheSubmissionLimits) {
    const auto u = next_user();
    auto& s = smtp();
    pl::SmtpSettings settings = quick_smtp();
    // The submission has to fail by this limit, well within the 20 s for which wait_until looks
    // for the failure.
    settings.client.timeouts.read = 300ms;
    SchedFixture f(u, {s.host(), s.silent_port(), kavrin_core::Security::StartTls}, settings);
    f.save(scheduled("Stalled"));
    pl::SchedulerTimings timings;
    timings.period = 10s;
    timings.now = [] { return kNow; };
    pl::start_scheduler(f.app, f.account, timings);
    ASSERT_TRUE(wait_until([&] { return f.memory()->failures.size() == 1; }));
    // The pass let go of its flag, and the task stops at once when asked.
    ASSERT_TRUE(wait_until([&] { return !f.memory()->busy.load(); }));
    // Taken before the stop, which removes the scheduler from the registry and with it the way to
    // find the task.
    const kavrin_core::async::TaskHandle task = f.scheduler_task();
    std::promise<void> stopped;
    asio::co_spawn(
        f.rt.io(),
        [](pl::AppState& st, std::string id, std::promise<void>& p) -> asio::awaitable<void> {
            co_await pl::stop_scheduler(st, id, 5s);
            p.set_value();
        }(*f.state, f.account.id, stopped),
        asio::detached);
    // Longer than the 5 s given to stop_scheduler, so its own limit runs out before the test's
    // does.
    ASSERT_EQ(stopped.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(task.is_finished());
}

TEST(ScheduledSend, AStopMidPassFinishesTheDraftInHandAndARestartSendsTheRestOnce) {
    const auto u = next_user();
    auto& s = smtp();
    // The server's replies come slowly, so the stop finds the first draft on its way.
    hv::SplitProxy slow{hv::ProxyOptions{.target_host = s.host(), .target_port = s.port(), .chunk = 256, .delay = 25ms}};
    SchedFixture f(u, {slow.host(), slow.port(), kavrin_core::Security::StartTls});
    const std::vector<std::string> subjects{"Stopped first", "Stopped second", "Stopped third"};
    f.save(scheduled(subjects[0], "2030-03-16T00:00:00Z"));
    f.save(scheduled(subjects[1], "2030-03-16T01:00:00Z"));
    f.save(scheduled(subjects[2], "2030-03-16T02:00:00Z"));
    pl::SchedulerTimings timings;
    timings.period = 10s;  // one tick only, at once
    timings.now = [] { return kNow; };
    pl::start_scheduler(f.app, f.account, timings);
    // Fetched now because the registry has no entry left after the stop.
    const kavrin_core::async::TaskHandle task = f.scheduler_task();

    // The first draft is on its way: stop now.
    ASSERT_TRUE(wait_until([&] { return slow.connections() > 0; }));
    std::promise<void> stopped;
    asio::co_spawn(
        f.rt.io(),
        [](pl::AppState& st, std::string id, std::promise<void>& p) -> asio::awaitable<void> {
            co_await pl::stop_scheduler(st, id, 10s);
            p.set_value();
        }(*f.state, f.account.id, stopped),
        asio::detached);
    ASSERT_EQ(stopped.get_future().wait_for(15s), std::future_status::ready);
    EXPECT_TRUE(task.is_finished());
    // The task ended by itself within the 10 s it was given. An abort would also have finished it,
    // but might have cut the submission short.
    EXPECT_FALSE(task.was_aborted());
    EXPECT_FALSE(f.memory()->busy.load());
    EXPECT_EQ(f.scheduler_count(), 0u);

    // The draft in hand went out whole and was reported; the others wait.
    EXPECT_EQ(sent_count(s, subjects[0]), 1u);
    EXPECT_EQ(sent_count(s, subjects[1]) + sent_count(s, subjects[2]), 0u);
    const auto events = f.events();
    // One report and two folder changes, all for the first draft: the stopped pass still reports
    // what it has done.
    ASSERT_EQ(events.size(), 3u) << json(events).dump();
    EXPECT_EQ(events[0].value("subject", ""), subjects[0]);
    EXPECT_EQ(events[0].value("type", ""), "scheduledSent");
    Observer o(dovecot(), u);
    EXPECT_EQ(o.count("Drafts"), 2u);
    EXPECT_EQ(o.count("Sent"), 1u);

    pl::start_scheduler(f.app, f.account, timings);
    // Three events from the first run, two reports and at least one folder change from the second.
    // The reports come before the folder changes, so places 3 and 4 hold the two remaining
    // subjects.
    ASSERT_TRUE(wait_until([&] { return f.events().size() >= 6; })) << json(f.events()).dump();
    // The count is 1 for the first subject too: the restart did not send it again.
    for (const std::string& subject : subjects) EXPECT_EQ(sent_count(s, subject), 1u) << subject;
    EXPECT_EQ(f.events()[3].value("subject", ""), subjects[1]);
    EXPECT_EQ(f.events()[4].value("subject", ""), subjects[2]);
    EXPECT_EQ(o.count("Drafts"), 0u);
    EXPECT_EQ(o.count("Sent"), 3u);
}

}  // namespace
}  // namespace sending_test
