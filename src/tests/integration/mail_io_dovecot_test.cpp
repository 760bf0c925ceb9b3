// Export and import end to end: the dispatcher's commands against Dovecot, with the recording shell's
// dialogs, the fault proxy for stalls and cuts, and every report text built from the front end's
// fixture (tests/fixtures/mail_io_texts.json).

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "files/picked_files.hpp"
#include "mail_fixture.hpp"
#include "mail_io/mail_job_control.hpp"
#include "mbox/mbox.hpp"
#include "support/mail_io_texts.hpp"

namespace {

using namespace mail_test;
using pelora_test::mail_io_texts;
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so checks that expect content fail on it
// as well.
std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
// Opening for output truncates, so an existing file is replaced, not appended to.
void write_bytes(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// The second body line starts with "From ", which an mbox file has to quote; a message that comes
// back unchanged shows that the quoting was undone. `body` sets the length of the first line and
// so the size of the message.
std::string numbered(std::size_t i, std::size_t body = 40) {
    return message(fmt::format("Message {}", i), "Lina <lina@example.org>", "Mon, 01 Jan 2024 10:00:00 +0000", "",
                   std::string(body, 'b') + "\r\nFrom the desk of nobody\r\n");
}

std::string mbox_of(const std::vector<std::string>& messages) {
    std::string out;
    for (const auto& m : messages) kavrin_core::mbox::append_mbox_message(out, std::nullopt, m);
    return out;
}

// The fixture with the job flags and the mail-file memory managed, and a call that lets the test act
// between any two steps of the run time.
class MailIo : public ::testing::Test {
protected:
    // googletest builds a new fixture object for each test, so create_user runs per test while the
    // server is shared. Tests that need another server or a new account assign `user` before they
    // call open_fixture, which logs in with it.
    hv::Dovecot& server = hv::Dovecot::shared();
    hv::MailUser user = server.create_user("mailio");

    // `job` and `picked` point at the objects of the fixture opened last. A test that opens
    // several in a loop therefore checks the flags of the current one.
    std::unique_ptr<MailFixture> open_fixture(std::string host, std::uint16_t port) {
        auto f = std::make_unique<MailFixture>(std::move(host), port, user.name, user.password);
        job = f->app.states.manage(std::make_shared<pelora_lib::MailJobControl>());
        picked = f->app.states.manage(std::make_shared<pelora_lib::PickedMailFiles>());
        return f;
    }
    // Opened on first use, so tests that go through a proxy or a server of their own never create
    // it. Later calls in the same test get the same fixture, with its earlier dialogs and events.
    MailFixture& fx() {
        if (!m) m = open_fixture(server.host(), server.imap_port());
        return *m;
    }

    // Like MailFixture::call; `between` runs after every handler of the run time until the answer.
    Reply call(MailFixture& f, const std::string& name, json args, const std::function<void()>& between = {}) {
        if (!args.contains("accountId")) args["accountId"] = f.account.id;
        auto responder = std::make_shared<pelora_test::RecordingResponder>();
        pelora_lib::shell::Invocation inv{name, std::move(args), "main", responder};
        EXPECT_TRUE(pelora_lib::commands::dispatch_command(f.app, inv));
        const auto end = std::chrono::steady_clock::now() + 120s;
        while (responder->calls == 0 && std::chrono::steady_clock::now() < end) {
            // Runs at most one handler, or gives up after 20 ms without one; `between` is called
            // in both cases. It can thus run many times, also right after the answer, so callbacks
            // that must act once keep a flag. A command answered inside dispatch_command never
            // reaches it.
            f.io.run_one_for(20ms);
            if (between) between();
        }
        EXPECT_EQ(responder->calls, 1) << name << " did not answer";
        return {responder->ok, responder->value()};
    }

    // Turns the events into short texts such as "export 50", so that a whole run compares as one
    // list. An empty job_name takes the events of both kinds of job.
    std::vector<std::string> progress(MailFixture& f, std::string_view job_name = "") {
        std::vector<std::string> out;
        for (const auto& e : f.shell.emitted()) {
            if (e.event != "mail-job-progress") continue;
            EXPECT_EQ(e.label, "main");
            auto p = json::parse(e.payload);
            if (job_name.empty() || p["job"] == job_name) out.push_back(p["job"].get<std::string>() + " " + p["done"].dump());
        }
        return out;
    }

    // The expected side of progress(): exports({0, 50}) gives "export 0" and "export 50".
    std::vector<std::string> exports(std::initializer_list<int> done) {
        std::vector<std::string> out;
        for (int d : done) out.push_back("export " + std::to_string(d));
        return out;
    }

    Reply export_to(MailFixture& f, const fs::path& target, const std::string& folder = "INBOX",
                    const std::function<void()>& between = {}) {
        // Queued before the call because the dialog is asked while the command runs. With no
        // answer queued the dialog counts as cancelled.
        f.shell.save_answers.push_back(target.string());
        return call(f, "export_folder", {{"folder", folder}, {"format", "mbox"}}, between);
    }

    // Picks the files through the dialog first, since import_mail refuses paths that were not
    // chosen there. `between` is given to the import alone, so a callback cannot fire during the
    // pick.
    Reply import(MailFixture& f, const std::vector<fs::path>& files, const std::string& folder = "INBOX",
                 const std::function<void()>& between = {}) {
        std::vector<std::string> paths;
        for (const auto& p : files) paths.push_back(p.string());
        f.shell.open_answers.push_back(paths);
        auto picked_answer = call(f, "pick_mail_files", json::object());
        EXPECT_TRUE(picked_answer.ok);
        EXPECT_EQ(picked_answer.value, ordered_json(paths));
        return call(f, "import_mail", {{"folder", folder}, {"paths", paths}}, between);
    }

    // Builds the whole expected answer of an import. ordered_json compares objects with their key
    // order, so the keys must be set in the order the command writes them.
    ordered_json report(std::uint32_t imported, std::uint32_t skipped, std::vector<std::string> errors,
                        std::optional<std::string> stopped = std::nullopt) {
        ordered_json r;
        r["imported"] = imported;
        r["skipped"] = skipped;
        r["errors"] = errors;
        // stoppedBy is null, not absent, when nothing stopped the import.
        r["stoppedBy"] = stopped ? ordered_json(*stopped) : ordered_json();
        return r;
    }

    pelora_test::TempDir files;
    std::unique_ptr<MailFixture> m;
    std::shared_ptr<pelora_lib::MailJobControl> job;
    std::shared_ptr<pelora_lib::PickedMailFiles> picked;
};

// The two complete answers of an export whose dialog was not cancelled.
const ordered_json not_stopped = ordered_json::parse(R"({"stopped":false})");
const ordered_json stopped = ordered_json::parse(R"({"stopped":true})");

// --- export ------------------------------------------------------------------------------------

TEST_F(MailIo, ExportOfAnEmptyFolderIsAnEmptyFile) {
    server.create_mailbox(user, "Empty");
    auto r = export_to(fx(), files / "empty.mbox", "Empty");
    ASSERT_TRUE(r.ok) << r.text();
    EXPECT_EQ(r.value, not_stopped);
    ASSERT_TRUE(fs::exists(files / "empty.mbox"));
    // Zero bytes: no separator line or other header is written for a folder without messages.
    EXPECT_EQ(fs::file_size(files / "empty.mbox"), 0u);
    // The export writes to the target's name plus ".part" first; that name must be gone at the
    // end.
    EXPECT_FALSE(fs::exists(files / "empty.mbox.part"));
    // The opening event with 0 is sent even when no message follows.
    EXPECT_EQ(progress(fx()), exports({0}));
    ASSERT_EQ(fx().shell.save_requests().size(), 1u);
    const auto asked = fx().shell.save_requests()[0];
    // The suggested name is the folder's name plus the extension.
    EXPECT_EQ(asked.default_name, "Empty.mbox");
    ASSERT_EQ(asked.filters.size(), 1u);
    EXPECT_EQ(asked.filters[0].name, "mbox");
    EXPECT_EQ(asked.filters[0].extensions, std::vector<std::string>{"mbox"});
    EXPECT_FALSE(job->running);
}

TEST_F(MailIo, ExportWritesEveryKeptMessageInBatchesWithoutTouchingSeen) {
    std::vector<std::string> sent;
    for (std::size_t i = 0; i < 120; ++i) sent.push_back(numbered(i));
    server.fill_maildir(user, "INBOX", sent.size(), [&](std::size_t i) { return sent[i]; });
    Observer o(server, user);
    // two deleted ones stay out of the file
    std::vector<std::uint32_t> gone;
    for (const char* subject : {"Message 77", "Message 110"}) {
        // HEADER matches parts of the text, so the subject must be unique as a substring: "Message
        // 11" would also find 110 to 119, while "Message 77" fits one of the 120.
        auto uids = o.search("INBOX", fmt::format("HEADER Subject \"{}\"", subject));
        ASSERT_EQ(uids.size(), 1u) << subject;
        gone.push_back(uids[0]);
    }
    // Works on INBOX because the search above left it selected. The messages are flagged but not
    // expunged, so the export itself has to leave them out.
    o.command(fmt::format("UID STORE {},{} +FLAGS.SILENT (\\Deleted)", gone[0], gone[1]));
    const auto target = files / "all.mbox";
    // The target exists already, so the export must replace its content completely.
    write_bytes(target, "the user's old file");
    auto r = export_to(fx(), target);
    ASSERT_TRUE(r.ok) << r.text();
    EXPECT_EQ(r.value, not_stopped);
    // 120 messages less 2 deleted make 118, in batches of 50, 50 and 18. The count covers kept
    // messages, so it ends at 118.
    EXPECT_EQ(progress(fx()), exports({0, 50, 100, 118}));

    // the same bytes (the maildir's UID order is its directory order, so compared sorted)
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < sent.size(); ++i)
        if (i != 77 && i != 110) expected.push_back(sent[i]);
    // Reading the file back also undoes the quoting of the "From the desk" lines, which is why the
    // result can equal the original bytes.
    auto written = kavrin_core::mbox::read_single_or_mbox("all.mbox", read_bytes(target));
    std::sort(written.begin(), written.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written, expected);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // st_mode also holds the file type; the mask keeps the permission bits. 0600 leaves group and
    // others without access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // another reader of the format counts the same messages
    auto py = hv::run({hv::python3(), "-c",
                       "import mailbox,sys; print(len(mailbox.mbox(sys.argv[1], create=False)))", target.string()});
    // create=False makes Python fail on a missing file instead of counting an empty new one, so
    // the status is checked before the count.
    EXPECT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, "118\n");
    // BODY.PEEK: nothing became \Seen
    EXPECT_TRUE(o.search("INBOX", "SEEN").empty());
}

TEST_F(MailIo, ExportFetchesALargeMessageInABatchOfItsOwn) {
    std::vector<std::string> sent;
    for (std::size_t i = 0; i < 7; ++i) sent.push_back(numbered(i, i == 3 ? 20 * 1048576 : 40));
    // Appended one by one so that the order of the UIDs is the order of `sent`; the comparison at
    // the end needs no sorting.
    for (const auto& msg : sent) server.append(user, "INBOX", msg);
    auto r = export_to(fx(), files / "big.mbox");
    ASSERT_TRUE(r.ok) << r.text();
    // The message at index 3 has a body of 20 MiB. The three before it form one batch, it forms
    // the second and the last three the third: 3, 4, 7.
    EXPECT_EQ(progress(fx()), exports({0, 3, 4, 7}));
    EXPECT_EQ(kavrin_core::mbox::read_single_or_mbox("big.mbox", read_bytes(files / "big.mbox")), sent);
}

TEST_F(MailIo, ExportDialogCancelledOrSecondJobBusy) {
    server.append(user, "INBOX", numbered(1));
    // cancelled dialog: null, no job, no event
    auto r = call(fx(), "export_folder", {{"folder", "INBOX"}, {"format", "mbox"}});
    // No save answer was queued, so the dialog was cancelled; that is a successful answer with
    // null, not an error.
    ASSERT_TRUE(r.ok) << r.text();
    EXPECT_TRUE(r.value.is_null());
    EXPECT_TRUE(progress(fx()).empty());

    // another job holds the slot: refused only after the dialog was answered, that job untouched
    job->running = true;
    // The flag set by hand stands for a running job. The export must neither start nor clear it.
    r = export_to(fx(), files / "x.mbox");
    EXPECT_EQ(r.value, mail_io_texts().error("busy"));
    // One request from the cancelled call and one from this call, which shows that the dialog
    // comes before the check for a running job.
    EXPECT_EQ(fx().shell.save_requests().size(), 2u);
    EXPECT_TRUE(job->running);
    EXPECT_FALSE(fs::exists(files / "x.mbox.part"));
    // Cleared here because the test set it; the missing folder case below would otherwise be
    // refused as busy.
    job->running = false;

    // Requests that fail on their arguments alone. The second names an account itself, so call()
    // leaves accountId as it is.
    struct Case {
        json args;
        const char* code;
        const char* message;
    };
    const Case refusals[] = {
        {{{"folder", "INBOX"}, {"format", "eml"}}, "badRequest", "Only the mbox format is available"},
        {{{"accountId", "nobody"}, {"folder", "INBOX"}, {"format", "mbox"}}, "notFound", "Unknown account"},
    };
    for (const auto& c : refusals) {
        r = call(fx(), "export_folder", c.args);
        EXPECT_EQ(r.code(), c.code);
        EXPECT_EQ(r.message(), c.message);
    }
    EXPECT_EQ(fx().shell.save_requests().size(), 2u);  // no dialog for a refused request
    // That the folder is missing comes out after the dialog. The job has ended by then without a
    // temporary file or even the first progress event.
    r = export_to(fx(), files / "x.mbox", "No such folder");
    EXPECT_EQ(r.code(), "notFound");
    EXPECT_FALSE(fs::exists(files / "x.mbox.part"));
    EXPECT_TRUE(progress(fx()).empty());
    EXPECT_FALSE(job->running);
}

TEST_F(MailIo, ExportFileFaults) {
    // One message is enough here, as both faults concern the files and not the mail.
    server.append(user, "INBOX", numbered(1));
    // the rename cannot replace a folder: "io", and no temporary file is left
    fs::create_directory(files / "folder.mbox");
    auto r = export_to(fx(), files / "folder.mbox");
    // A file cannot be renamed over a directory, so the export fails at its last step, after the
    // temporary file was written. It must still remove that file.
    EXPECT_EQ(r.code(), "io") << r.text();
    EXPECT_FALSE(fs::exists(files / "folder.mbox.part"));
    EXPECT_TRUE(fs::is_directory(files / "folder.mbox"));

    // a link planted at the temporary name is never written through
    write_bytes(files / "victim", "precious");
    // The temporary name is the target plus ".part", so this link sits just where the export wants
    // to create its file.
    fs::create_symlink(files / "victim", files / "out.mbox.part");
    r = export_to(fx(), files / "out.mbox");
    // The export fails instead of following the link. The linked file keeps its content and no
    // target appears.
    EXPECT_EQ(r.code(), "io") << r.text();
    EXPECT_EQ(read_bytes(files / "victim"), "precious");
    EXPECT_FALSE(fs::exists(files / "out.mbox"));
    EXPECT_FALSE(job->running);
}

TEST_F(MailIo, ExportStoppedDuringTheSizesOrDuringABatch) {
    std::vector<std::string> sent;
    // 60 messages make a batch of 50 and one of 10, so there is a point between two batches and
    // one after the last.
    for (std::size_t i = 0; i < 60; ++i) sent.push_back(numbered(i));
    server.fill_maildir(user, "INBOX", sent.size(), [&](std::size_t i) { return sent[i]; });
    // One moment for the stop with its expected outcome. `progress` is the full list of events: a
    // stop during the first batch still lets that batch finish, hence 0 and 50. `written` tells
    // whether the target is replaced or keeps its old content.
    struct Case {
        const char* what;
        const char* sent_command;  // the stop is asked once the client has sent this
        std::size_t after_events;  // ... and this many progress events were sent
        std::vector<std::string> progress;
        bool written;
    };
    const Case cases[] = {
        {"during the sizes", "RFC822.SIZE", 0, exports({0}), false},
        {"during the first batch", "BODY.PEEK[]", 0, exports({0, 50}), false},
        // the file was complete: the answer says so, and the file is there
        {"after the last batch", "BODY.PEEK[]", 3, exports({0, 50, 60}), true},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Small chunks with a delay stretch the replies over many steps of the loop, which gives
        // the callback time to act in the middle of a command.
        hv::SplitProxy proxy({.target_port = server.imap_port(), .chunk = 256, .delay = 2ms});
        // Declared after the proxy and so destroyed before it: the session is closed while the
        // proxy still forwards.
        auto f = open_fixture(proxy.host(), proxy.port());
        const auto target = files / fmt::format("stop{}.mbox", n++);
        write_bytes(target, "keep this");
        bool asked = false;
        auto r = export_to(*f, target, "INBOX", [&] {
            // to_server(0) is the text of the first connection, so one must exist before it is
            // read.
            if (asked || proxy.connections() == 0) return;
            // With after_events 0 this lets the stop through at once; with 3 it waits for 0, 50
            // and 60, when the file has all its messages.
            if (progress(*f).size() < c.after_events) return;
            if (proxy.to_server(0).find(c.sent_command) == std::string::npos) return;
            // Set before the dispatch so that the stop is sent a single time, however often the
            // callback runs.
            asked = true;
            auto stop = std::make_shared<pelora_test::RecordingResponder>();
            pelora_lib::shell::Invocation inv{"cancel_mail_job", json::object(), "main", stop};
            pelora_lib::commands::dispatch_command(f->app, inv);  // answered inline
            EXPECT_EQ(stop->calls, 1);
        });
        ASSERT_TRUE(r.ok) << c.what << r.text();
        // Without this check the last case would also pass if no stop had been asked, as it
        // expects a normal answer.
        EXPECT_TRUE(asked) << c.what;
        EXPECT_EQ(r.value, c.written ? not_stopped : stopped) << c.what;
        EXPECT_EQ(progress(*f), c.progress) << c.what;
        if (c.written)
            EXPECT_EQ(kavrin_core::mbox::read_single_or_mbox("x.mbox", read_bytes(target)).size(), 60u) << c.what;
        else
            EXPECT_EQ(read_bytes(target), "keep this") << c.what;
        // Stopped or complete, the temporary file is gone.
        EXPECT_FALSE(fs::exists(target.string() + ".part")) << c.what;
        EXPECT_FALSE(job->running);
        // The stop request is cleared together with the running flag, so it does not outlast the
        // job it was meant for.
        EXPECT_FALSE(job->cancel);
    }
}

TEST_F(MailIo, ImportDuringAnExportIsBusy) {
    std::vector<std::string> sent;
    for (std::size_t i = 0; i < 60; ++i) sent.push_back(numbered(i));
    server.fill_maildir(user, "INBOX", sent.size(), [&](std::size_t i) { return sent[i]; });
    write_bytes(files / "one.eml", numbered(1));
    // Slowed down so that the export is still running when the import is tried.
    hv::SplitProxy proxy({.target_port = server.imap_port(), .chunk = 256, .delay = 2ms});
    auto f = open_fixture(proxy.host(), proxy.port());
    f->shell.open_answers.push_back(std::vector<std::string>{(files / "one.eml").string()});
    // The file is picked before the export starts; otherwise the import would be refused as not
    // chosen and the test would not reach the busy check.
    ASSERT_TRUE(call(*f, "pick_mail_files", json::object()).ok);

    bool started = false;
    f->shell.save_answers.push_back((files / "during.mbox").string());
    auto responder = std::make_shared<pelora_test::RecordingResponder>();
    auto r = call(*f, "export_folder", {{"folder", "INBOX"}, {"format", "mbox"}}, [&] {
        // The first progress event proves that the export holds the job slot. From then on an
        // import has to be refused.
        if (started || progress(*f).empty()) return;
        started = true;
        pelora_lib::shell::Invocation inv{
            "import_mail", {{"accountId", f->account.id}, {"folder", "INBOX"}, {"paths", {(files / "one.eml").string()}}},
            "main", responder};
        // Dispatched directly, not through call(), because this callback already runs inside
        // call(). Its answer is collected by a responder of its own while the outer loop goes on.
        pelora_lib::commands::dispatch_command(f->app, inv);
    });
    ASSERT_TRUE(r.ok) << r.text();
    EXPECT_EQ(r.value, not_stopped);
    // The refusal came while the export was running; the loop is not turned again before this
    // check.
    ASSERT_EQ(responder->calls, 1);
    EXPECT_EQ(responder->value(), mail_io_texts().error("busy"));
    // the chosen file can still be imported after the export
    EXPECT_TRUE(picked->was_picked((files / "one.eml").string(), pelora_lib::PickedFiles::Clock::now()));
    auto later = call(*f, "import_mail", {{"folder", "INBOX"}, {"paths", {(files / "one.eml").string()}}});
    // One imported and none skipped: the refused attempt used up neither the file nor the slot.
    EXPECT_EQ(later.value, report(1, 0, {})) << later.text();
}

// --- import ------------------------------------------------------------------------------------

TEST_F(MailIo, ImportChecksInTheirOrder) {
    const auto& t = mail_io_texts();
    // The same valid message goes into three files, so the refusals below depend on name,
    // existence and choice, not on content.
    write_bytes(files / "a.eml", numbered(1));
    write_bytes(files / "notes.txt", numbered(1));
    write_bytes(files / "gone.eml", numbered(1));
    // Named like a mail file so that it passes the check of the extension and fails as a
    // directory.
    fs::create_directory(files / "dir.mbox");
    // sparse: exactly the limit passes, one byte more does not
    {
        std::ofstream(files / "exact.mbox");
        std::ofstream(files / "over.mbox");
    }
    // 536870912 is 512 times 1048576, which is the "512" in the expected text for the larger file.
    fs::resize_file(files / "exact.mbox", 536870912);
    fs::resize_file(files / "over.mbox", 536870913);
    const auto p = [&](const char* name) { return (files / name).string(); };
    fx().shell.open_answers.push_back(std::vector<std::string>{p("a.eml"), p("notes.txt"), p("gone.eml"), p("dir.mbox"),
                                                               p("exact.mbox"), p("over.mbox")});
    auto chosen = call(fx(), "pick_mail_files", json::object());
    ASSERT_TRUE(chosen.ok);
    // Removed after the pick: it counts as chosen and so gets as far as the check that the file
    // exists.
    fs::remove(files / "gone.eml");

    // Most cases hold two paths so that the expected error also shows the order. Files are checked
    // one after the other: gone.eml before notes.txt reports the missing file, although the second
    // has a wrong extension. exact.mbox before dir.mbox reports the directory, so the file of
    // exactly the limit has passed.
    struct Case {
        json args;
        ordered_json expected;
    };
    const Case cases[] = {
        {{{"accountId", "nobody"}, {"paths", {p("a.eml")}}}, t.error("unknownAccount")},
        {{{"paths", json::array()}}, t.error("noFilesChosen")},
        {{{"paths", {p("a.eml"), p("never.eml")}}}, t.error("notChosen")},
        {{{"paths", {p("a.eml"), p("notes.txt")}}}, t.error("wrongExtension", {"notes.txt"})},
        {{{"paths", {p("gone.eml"), p("notes.txt")}}}, t.error("fileMissing", {"gone.eml"})},
        {{{"paths", {p("dir.mbox"), p("gone.eml")}}}, t.error("notAFile", {"dir.mbox"})},
        {{{"paths", {p("exact.mbox"), p("dir.mbox")}}}, t.error("notAFile", {"dir.mbox"})},
        {{{"paths", {p("over.mbox")}}}, t.error("fileTooLarge", {"over.mbox", "512"})},
    };
    for (const auto& c : cases) {
        json args = c.args;
        // Added here for all cases; the account id is filled in by call() unless the case names
        // one.
        args["folder"] = "INBOX";
        auto r = call(fx(), "import_mail", args);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.value, c.expected);
    }
    // a.eml passes the checks above, so the occupied slot is the one reason left to refuse it.
    job->running = true;
    auto r = call(fx(), "import_mail", {{"folder", "INBOX"}, {"paths", {p("a.eml")}}});
    EXPECT_EQ(r.value, t.error("busy"));
    EXPECT_TRUE(job->running);
    job->running = false;
    // nothing above touched the job, the server or the memory of chosen files
    EXPECT_TRUE(progress(fx()).empty());
    EXPECT_TRUE(picked->was_picked(p("a.eml"), pelora_lib::PickedFiles::Clock::now()));

    r = call(fx(), "import_mail", {{"folder", "No such folder"}, {"paths", {p("a.eml")}}});
    EXPECT_EQ(r.code(), t.code("folderMissing"));
    // A prefix test: the expected text is built with an empty last part, and whatever the message
    // adds there is not compared.
    EXPECT_EQ(r.message().rfind(t.message("folderMissing", {"No such folder", ""}), 0), 0u) << r.text();
    EXPECT_TRUE(picked->was_picked(p("a.eml"), pelora_lib::PickedFiles::Clock::now()));  // renewed
    EXPECT_FALSE(job->running);

    // a completed import forgets its files
    r = call(fx(), "import_mail", {{"folder", "INBOX"}, {"paths", {p("a.eml")}}});
    // The earlier refusals did not use up the choice, so the same path works now without another
    // pick.
    EXPECT_EQ(r.value, report(1, 0, {}));
    r = call(fx(), "import_mail", {{"folder", "INBOX"}, {"paths", {p("a.eml")}}});
    // Nothing about the file has changed since the last call; it is refused because the completed
    // import dropped the choice.
    EXPECT_EQ(r.value, t.error("notChosen"));
}

TEST_F(MailIo, ImportOfMixedFiles) {
    const auto& t = mail_io_texts();
    const std::vector<std::string> three{numbered(1), numbered(2), numbered(3)};
    write_bytes(files / "one.eml", numbered(0));
    // Text ahead of the first separator counts as one skipped entry, named by its first line, and
    // the three messages after it are still imported.
    write_bytes(files / "pre.mbox", "Dear John,\nsome text first\n" + mbox_of(three));
    // A file without messages is reported and counted as skipped instead of failing the import.
    write_bytes(files / "empty.mbox", "");
    write_bytes(files / "binary.eml", std::string("\x01\x02\x03\xff\xfe binary\r\n", 13));
    write_bytes(files / "later.eml", numbered(9));
    const std::vector<fs::path> paths{files / "one.eml", files / "pre.mbox", files / "empty.mbox",
                                      files / "binary.eml", files / "later.eml"};
    // The callback runs many times, but the file can be removed just once.
    bool removed = false;
    auto r = import(fx(), paths, "INBOX", [&] {
        // the last file goes away after the checks, before its reader opens it
        if (!removed && !progress(fx()).empty()) {
            // The first event shows that the checks of the paths are over, since they come before
            // any import. Removing the file earlier would give the fileMissing error for the whole
            // command.
            fs::remove(files / "later.eml");
            removed = true;
        }
    });
    ASSERT_TRUE(r.ok) << r.text();
    // Imported: one.eml and the three messages of pre.mbox. Skipped: the leading text, empty.mbox,
    // binary.eml and later.eml. One error text belongs to each skipped entry, in the order of the
    // files.
    EXPECT_EQ(r.value, report(4, 4,
                              {t.report("notMailStart", {"Dear John,"}), t.report("noMessages", {"empty.mbox"}),
                               t.report("notMail"),
                               t.report("unreadable", {"later.eml", std::strerror(ENOENT)})}))
        << r.text();
    // The number counts imported and skipped entries together: 1 for one.eml, then 1 + 1 + 3 = 5
    // after pre.mbox, then 7 with empty.mbox and binary.eml. No event shows 6 or 8, so the empty
    // and the unreadable file send none of their own.
    EXPECT_EQ(progress(fx()), (std::vector<std::string>{"import 1", "import 5", "import 7"}));
    Observer o(server, user);
    // This also selects INBOX, which the FETCH by sequence number below needs.
    EXPECT_EQ(o.count("INBOX"), 4u);
    EXPECT_EQ(o.search("INBOX", "UNSEEN").size(), 0u);  // imported as read
    // the Date went along as the arrival time
    EXPECT_NE(o.command("FETCH 1 INTERNALDATE").find("01-Jan-2024 10:00:00 +0000"), std::string::npos);
    // Skipped entries do not keep the choice alive; the import ran to its end, so its files are
    // forgotten.
    EXPECT_FALSE(picked->was_picked(paths[0].string(), pelora_lib::PickedFiles::Clock::now()));
}

TEST_F(MailIo, ImportOfAnMboxThatAnotherProgramWrote) {
    const auto path = files / "py.mbox";
    auto py = hv::run({hv::python3(), "-c",
                       "import mailbox,sys\n"
                       "b = mailbox.mbox(sys.argv[1])\n"
                       "for i in range(3):\n"
                       "    b.add(b'From: p@example.org\\nSubject: py %d\\n\\nFrom here on\\nend\\n' % i)\n"
                       "b.flush(); b.close()\n",
                       path.string()});
    // If Python failed there would be no proper file to import, so the test ends here.
    ASSERT_EQ(py.status, 0) << py.err;
    auto r = import(fx(), {path});
    // Python wrote bare LF line ends and quoted the body line that starts with "From ".
    EXPECT_EQ(r.value, report(3, 0, {})) << r.text();
    // its quoting undone
    Observer o(server, user);
    // FETCH needs a selected folder, and this Observer has not run a search.
    o.command("SELECT INBOX");
    const auto body = o.command("FETCH 2 BODY.PEEK[TEXT]");
    // The "}" closes the length mark ahead of the body, so the match proves that the body begins
    // with "From" and not with a quote sign. The line ends have become CRLF.
    EXPECT_NE(body.find("}\r\nFrom here on\r\nend\r\n"), std::string::npos) << body;
}

TEST_F(MailIo, ImportSkipsMessagesOverTheAnnouncedLimit) {
    const auto& t = mail_io_texts();
    hv::Dovecot limited({.extra_config = hv::dovecot_config::add_capabilities("APPENDLIMIT=2048")});
    // Assigned before open_fixture, which logs in as `user`; the account made by the test fixture
    // exists on the shared server.
    user = limited.create_user("limit");
    auto f = open_fixture(limited.host(), limited.imap_port());
    // The 3000 letters in the body put the second message over 2048 bytes; the other two stay well
    // below.
    std::vector<std::string> msgs{numbered(1), numbered(2, 3000), numbered(3)};
    write_bytes(files / "l.mbox", mbox_of(msgs));
    auto r = import(*f, {files / "l.mbox"});
    // The limit of 2048 bytes is shown as 2 kilobytes, and the label takes the subject of the
    // skipped message.
    EXPECT_EQ(r.value, report(2, 1, {t.report("labelled", {t.label("subject", {"Message 2"}),
                                                            t.report("tooBig", {t.size("kilobytes", {"2"})})})}))
        << r.text();
}

TEST_F(MailIo, ImportGivesUpAfterFiveRefusalsInARow) {
    const auto& t = mail_io_texts();
    hv::Dovecot quota({.extra_config = hv::dovecot_config::quota(4096)});
    const std::string big_body(8000, 'q');
    // Has no header line, so it is reported as not being mail. Such entries fill the list of
    // errors without counting as refusals by the server.
    const std::string junk = "junk without any header\r\n";
    // Expected counts, with the error texts in a fixed order: junk first, then refusals, then the
    // text about giving up if gave_up is set.
    struct Case {
        const char* what;
        std::vector<std::string> messages;
        std::uint32_t imported, skipped;
        std::size_t junk_texts, refusal_texts;
        bool gave_up;
    };
    // Builds junk, small, large and small messages in that order. Large ones are numbered from 100
    // and the later small ones from 200, so a label that starts with "Message 10" points at a
    // large one.
    auto series = [&](std::size_t junk_n, std::size_t small_before, std::size_t big_n, std::size_t small_after) {
        std::vector<std::string> v;
        for (std::size_t i = 0; i < junk_n; ++i) v.push_back(junk);
        for (std::size_t i = 0; i < small_before; ++i) v.push_back(numbered(i));
        for (std::size_t i = 0; i < big_n; ++i) v.push_back(numbered(100 + i, 8000));
        for (std::size_t i = 0; i < small_after; ++i) v.push_back(numbered(200 + i));
        return v;
    };
    // In the first case 2 of 50 are stored, 5 refused and 43 left untried, then the second batch
    // adds 10: 12 imported, 48 skipped. In the third the fifth refusal ends the file, so nothing
    // is given up. In the last, 15 junk texts, 4 refusals and the final text make 20; the fifth
    // refusal gets no text.
    const Case cases[] = {
        // positions 2 to 6 refused: the rest of the first batch is not tried; the second batch is
        {"five in a row", series(0, 2, 5, 53), 2 + 10, 5 + 43, 0, 5, true},
        {"four, a success, four", [&] {
             // Eight refusals in total, but the small message stored after the fourth starts the
             // count again, so five in a row are never reached.
             auto v = series(0, 0, 4, 1);
             auto more = series(0, 0, 4, 0);
             v.insert(v.end(), more.begin(), more.end());
             return v;
         }(), 1, 8, 0, 8, false},
        {"the fifth on the last message", series(0, 45, 5, 0), 45, 5, 0, 5, false},
        {"the give-up text is the twentieth", series(15, 0, 5, 30), 0, 50, 15, 4, true},
    };
    for (const auto& c : cases) {
        // A new account for each case, so mail stored by one case does not count in the next.
        user = quota.create_user("quota");
        auto f = open_fixture(quota.host(), quota.imap_port());
        // The distance of c from the start of the array is its index, which gives each case its
        // own file name.
        const auto path = files / fmt::format("q{}.mbox", static_cast<int>(&c - cases));
        write_bytes(path, mbox_of(c.messages));
        auto r = import(*f, {path});
        ASSERT_TRUE(r.ok) << c.what << r.text();
        EXPECT_EQ(r.value["imported"], c.imported) << c.what;
        EXPECT_EQ(r.value["skipped"], c.skipped) << c.what;
        const auto errors = r.value["errors"].get<std::vector<std::string>>();
        // For the first case that is 0 + 5 + 1 = 6. The loop below indexes by these counts, so a
        // wrong total ends the test here.
        ASSERT_EQ(errors.size(), c.junk_texts + c.refusal_texts + (c.gave_up ? 1 : 0)) << c.what << r.text();
        for (std::size_t i = 0; i < errors.size(); ++i) {
            if (i < c.junk_texts) {
                EXPECT_EQ(errors[i], t.report("notMailStart", {"junk without any header"})) << c.what;
            } else if (i < c.junk_texts + c.refusal_texts) {
                // the label of one of the large messages, then the server's refusal
                const std::string refused = t.report("labelled", {"", t.report("refused", {""})});
                EXPECT_EQ(errors[i].rfind("\"Message 10", 0), 0u) << errors[i];
                EXPECT_NE(errors[i].find("\"" + refused), std::string::npos) << errors[i];
            } else {
                EXPECT_EQ(errors[i], t.report("gaveUp")) << c.what;
                // Both sides are compared as truth values: the final text sits at the limit of the
                // list in the case with 15 junk entries and at no other place.
                EXPECT_EQ(i + 1 == static_cast<std::size_t>(t.limit("errors")), c.junk_texts == 15) << c.what;
            }
        }
        // Giving up on a file after refusals is not a stop of the import.
        EXPECT_TRUE(r.value["stoppedBy"].is_null());
        Observer o(quota, user);
        // What the report calls imported must match what the server holds, untried and refused
        // messages left out.
        EXPECT_EQ(o.count("INBOX"), c.imported) << c.what;
    }
}

TEST_F(MailIo, ImportCutByTheNetwork) {
    const auto& t = mail_io_texts();
    std::vector<std::string> msgs;
    // Eight messages fit into one batch, so the cut falls inside it and not between two.
    for (std::size_t i = 0; i < 8; ++i) msgs.push_back(numbered(i));
    write_bytes(files / "cut.mbox", mbox_of(msgs));

    // Cut by reply, not by byte: Dovecot's tagged replies end in timings whose text varies in length. Cutting 4 bytes
    // past the third APPEND's reply leaves three acknowledged; 30 bytes before the end of the first leaves none.
    struct Case {
        const char* what;
        std::size_t reply;
        std::ptrdiff_t offset;
        bool first;
    };
    const Case cases[] = {{"after three appends", 3, 4, false}, {"on the first append", 1, -30, true}};
    for (const auto& c : cases) {
        user = server.create_user("cut");
        hv::SplitProxy proxy({.target_port = server.imap_port(),
                              .chunk = 65536,
                              .delay = 0ms,
                              .cut_at_line = hv::ProxyOptions::LineCut{"APPENDUID", c.reply, c.offset}});
        // Goes through the proxy, while the Observer below connects to the server directly and
        // still works after the cut.
        auto f = open_fixture(proxy.host(), proxy.port());
        auto r = import(*f, {files / "cut.mbox"});
        Observer o(server, user);
        if (c.first) {
            EXPECT_FALSE(r.ok) << c.what;
            // With nothing acknowledged there is no partial result to report, so the command
            // itself fails.
            EXPECT_EQ(r.code(), "network") << r.text();
        } else {
            ASSERT_TRUE(r.ok) << c.what << r.text();
            const auto reason = r.value["stoppedBy"];
            ASSERT_TRUE(reason.is_string()) << r.text();
            EXPECT_EQ(reason.get<std::string>().rfind("network error: ", 0), 0u) << r.text();
            // The reason appears twice: alone in stoppedBy and inside the last error text.
            EXPECT_EQ(r.value["errors"].back(), t.report("stopped", {reason.get<std::string>()}));
            // Counts acknowledged messages. The other five are not listed as skipped, since their
            // fate is unknown or they were not tried.
            EXPECT_EQ(r.value["imported"], 3u) << r.text();
            EXPECT_EQ(r.value["skipped"], 0u);
            const auto stored = o.count("INBOX");
            EXPECT_TRUE(stored == 3 || stored == 4) << stored;  // the cut reply's message may be stored
        }
        // stopped or failed: the files stay chosen
        EXPECT_TRUE(picked->was_picked((files / "cut.mbox").string(), pelora_lib::PickedFiles::Clock::now()));
        EXPECT_FALSE(job->running);
    }
}

TEST_F(MailIo, ImportCancelledAtItsTwoCheckPoints) {
    std::vector<std::string> msgs;
    // 120 messages make more than two batches of 50, so a stop after the first leaves work in this
    // file as well as in b.eml.
    for (std::size_t i = 0; i < 120; ++i) msgs.push_back(numbered(i));
    write_bytes(files / "a.mbox", mbox_of(msgs));
    write_bytes(files / "b.eml", numbered(500));
    struct Case {
        const char* what;
        // Reads the member `job` when it is called, not when the case is built; by then
        // open_fixture has set it to the job of the current fixture.
        std::function<bool(MailFixture&)> when;  // true: stop now
        ordered_json expected;
        std::vector<std::string> events;
        std::size_t stored;
    };
    const Case cases[] = {
        {"before the first file", [&](MailFixture&) { return job->running.load(); }, report(0, 0, {}), {}, 0},
        {"after the first batch", [&](MailFixture& f) { return !progress(f).empty(); }, report(50, 0, {}),
         {"import 50"}, 50},
    };
    for (const auto& c : cases) {
        user = server.create_user("cancel");
        auto f = open_fixture(server.host(), server.imap_port());
        bool asked = false;
        // Handed to the import step alone, so the pick before it cannot trigger the stop.
        auto r = import(*f, {files / "a.mbox", files / "b.eml"}, "INBOX", [&] {
            if (asked || !c.when(*f)) return;
            asked = true;
            // Sets the stop on the job directly instead of sending the cancel command.
            job->request_stop();
        });
        // The answer is a normal report with what was done so far: nothing in the first case, the
        // finished batch of 50 in the second. stoppedBy stays null.
        EXPECT_EQ(r.value, c.expected) << c.what << r.text();
        EXPECT_EQ(progress(*f), c.events) << c.what;
        Observer o(server, user);
        // The 50 reported are the 50 stored; no message of the next batch was sent.
        EXPECT_EQ(o.count("INBOX"), c.stored) << c.what;
        // a cancelled import is no stop: its files are forgotten
        EXPECT_FALSE(picked->was_picked((files / "a.mbox").string(), pelora_lib::PickedFiles::Clock::now()));
        EXPECT_FALSE(job->running);
        // The request to stop is cleared with the job.
        EXPECT_FALSE(job->cancel);
    }
}

TEST_F(MailIo, PickMailFiles) {
    fx().shell.open_answers.push_back(std::vector<std::string>{"/a/one.eml", "relative.mbox", "/b/two.mbox"});
    auto r = call(fx(), "pick_mail_files", json::object());
    ASSERT_TRUE(r.ok);
    // The relative path is dropped without an error, and the other two keep their order.
    EXPECT_EQ(r.value, ordered_json::parse(R"(["/a/one.eml","/b/two.mbox"])"));
    const auto now = pelora_lib::PickedFiles::Clock::now();
    EXPECT_TRUE(picked->was_picked("/a/one.eml", now));
    // What the answer leaves out is not remembered either, so a later import of it would be
    // refused.
    EXPECT_FALSE(picked->was_picked("relative.mbox", now));
    // cancelled: [] and the earlier choice stays
    r = call(fx(), "pick_mail_files", json::object());
    // No second answer was queued, so this dialog is cancelled. The answer is an empty list, where
    // a cancelled export gives null.
    EXPECT_EQ(r.value, ordered_json::array());
    EXPECT_TRUE(picked->was_picked("/b/two.mbox", now));
}

}  // namespace
