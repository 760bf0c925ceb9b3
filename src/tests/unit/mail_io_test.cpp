// The import's and export's pure rules and their file work: batch plans, names, the mail tests and
// texts of a batch (compared with the front end's fixture), the file reader's batches, the ".part"
// file, and the job flags.

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mail_io/append_batch.hpp"
#include "mail_io/export_mbox.hpp"
#include "mail_io/import_mail.hpp"
#include "mail_io/mail_job_control.hpp"
#include "mail_io/read_mail_file.hpp"
#include "mbox/mbox.hpp"
#include "support/mail_io_texts.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pelora_lib;
using namespace pelora_lib::mail_io;
using pelora_test::mail_io_texts;

// Tests the import and export helpers without a mail server, mostly as tables of inputs and exact
// results. The message and mbox builders supply data of known size, write_file puts it into a
// temporary folder, and read_all collects what the file reader hands over batch by batch. Texts
// shown to the user are compared with those of mail_io_texts(), so both sides must change
// together. The job flags are tested on their own, once with a second thread.
void write_file(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// The number goes into sender and subject, so messages differ and a lost or swapped one shows. The
// headers come on top of body_bytes.
std::string small_message(std::size_t i, std::size_t body_bytes = 20) {
    return fmt::format("From: a{}@example.org\r\nSubject: m{}\r\n\r\n{}\r\n", i, i, std::string(body_bytes, 'x'));
}

std::string mbox_of(std::size_t n, std::size_t body_bytes = 20) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) kavrin_core::mbox::append_mbox_message(out, std::nullopt, small_message(i, body_bytes));
    return out;
}

// --- batches of the export ---------------------------------------------------------------------

TEST(ExportPlan, BatchesByCountAndSize) {
    constexpr std::uint32_t mib = 1048576;
    struct Case {
        const char* what;
        std::vector<std::uint32_t> sizes;
        std::vector<std::size_t> expected;  // batch lengths
    };
    // A batch ends at 50 messages or before its sum would pass 8 MiB. 4 + 4 MiB fit exactly and
    // the next byte opens a new batch. A message of 20 MiB is over the limit by itself and still
    // gets a batch of its own.
    const Case cases[] = {
        {"empty folder", {}, {}},
        {"120 small", std::vector<std::uint32_t>(120, 4096), {50, 50, 20}},
        {"a large message alone", {100, 20 * mib, 100}, {1, 1, 1}},
        {"exactly 8 MiB fits", {4 * mib, 4 * mib, 1}, {2, 1}},
        {"one byte over", {4 * mib, 4 * mib + 1}, {1, 1}},
        {"unknown sizes count 0", std::vector<std::uint32_t>(51, 0), {50, 1}},
    };
    for (const auto& c : cases) {
        std::vector<UidSize> sizes;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) sizes.push_back({static_cast<std::uint32_t>(i + 1), c.sizes[i]});
        const auto batches = plan_export_batches(sizes);
        std::vector<std::size_t> lengths;
        // Declared outside the loop over the batches, so the UIDs must run on from one batch to
        // the next.
        std::uint32_t next = 1;
        for (const auto& b : batches) {
            lengths.push_back(b.size());
            for (auto uid : b) EXPECT_EQ(uid, next++) << c.what;  // UID order, nothing lost
        }
        EXPECT_EQ(lengths, c.expected) << c.what;
    }
}

TEST(ExportPlan, DefaultFileNames) {
    kavrin_core::imap::Folder work;
    work.path = "INBOX/Work";
    // Differs from the last part of the path, so the first case shows that the cached name is
    // preferred.
    work.name = "Work stuff";
    FolderList cached{work};
    struct Case {
        std::optional<FolderList> cached;
        const char* folder;
        const char* expected;
    };
    // Without a cached list the name is the part after the last slash or dot. When that part is
    // blank the result is mailbox. Direction marks are not blank at that point, so they pass and
    // are emptied later by the cleaning, which gives attachment.
    const Case cases[] = {
        {cached, "INBOX/Work", "Work stuff.mbox"},
        {std::nullopt, "INBOX.Archive", "Archive.mbox"},
        {std::nullopt, "Lists/dev", "dev.mbox"},
        {std::nullopt, "...", "mailbox.mbox"},
        {std::nullopt, " . ", "mailbox.mbox"},
        {std::nullopt, "INBOX/", "mailbox.mbox"},
        {std::nullopt, "\u200e\u202e", "attachment.mbox"},
        {std::nullopt, "a:b", "a_b.mbox"},
        {std::nullopt, "con", "_con.mbox"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(default_export_name(export_display_name(c.cached, c.folder)), c.expected) << c.folder;
}

// --- the temporary file ------------------------------------------------------------------------

TEST(ExportPartFile, CreatedPrivateNeverThroughALink) {
    pelora_test::TempDir dir;
    const auto chosen = dir / "out.mbox";
    const auto part = part_path_of(chosen);
    // .part is added after the whole name instead of replacing the extension.
    EXPECT_EQ(part, dir / "out.mbox.part");

    // On success the result is an open descriptor that the caller has to close.
    auto made = create_part_file(part);
    ASSERT_TRUE(made.ok());
    struct stat st {};
    ASSERT_EQ(::fstat(*made, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(::write(*made, "new", 3), 3);
    ::close(*made);

    // a leftover regular file is replaced
    write_file(part, "old leftover content");
    ::chmod(part.c_str(), 0644);
    made = create_part_file(part);
    ASSERT_TRUE(made.ok());
    ASSERT_EQ(::fstat(*made, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // Truncating the old file would have kept its mode 0644, so 0600 shows that the leftover's
    // permissions are gone along with its content.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::close(*made);
    std::filesystem::remove(part);

    // a link at the name is refused, and what it points at stays untouched
    const auto victim = dir / "victim.txt";
    write_file(victim, "keep me");
    std::filesystem::create_symlink(victim, part);
    made = create_part_file(part);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().code, "io");
    // ELOOP is what open() reports for a link under O_NOFOLLOW, and its system text is passed on
    // as the message.
    EXPECT_EQ(made.error().message, std::error_code(ELOOP, std::system_category()).message());
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    // Removes the link itself, not the file it points at.
    std::filesystem::remove(part);

    // a dangling link too: nothing is created where it points
    std::filesystem::create_symlink(dir / "nowhere", part);
    // An ordinary creating open would follow the link and make the file nowhere.
    EXPECT_FALSE(create_part_file(part).ok());
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    std::filesystem::remove(part);

    // a folder or a pipe at the name is no file to write
    std::filesystem::create_directory(part);
    made = create_part_file(part);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().code, "io");
    std::filesystem::remove(part);
    // Opening a pipe for writing normally waits for a reader, and there is none here, so the call
    // has to fail without blocking.
    ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0);
    EXPECT_FALSE(create_part_file(part).ok());
}

// --- the job flags -----------------------------------------------------------------------------

TEST(MailJobFlags, OneJobAndAStopThatOnlyARunningJobGets) {
    MailJobControl job;
    job.request_stop();  // nothing runs: ignored
    // Without this rule an early stop would cancel the next job as soon as it began.
    EXPECT_FALSE(job.cancel);
    ASSERT_TRUE(job.start().ok());
    auto second = job.start();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), (CommandError{"busy", "Another import or export is still running"}));
    EXPECT_TRUE(job.running);
    job.request_stop();
    EXPECT_TRUE(job.stop_requested());
    // Ending clears both flags, so the next start finds neither a running job nor a stop.
    job.end();
    EXPECT_FALSE(job.running);
    EXPECT_FALSE(job.cancel);
    ASSERT_TRUE(job.start().ok());
    EXPECT_FALSE(job.stop_requested());  // a stop left from an earlier job is forgotten
    job.end();
}

// An ending job paused between its two stores while a new job tries to start and is stopped: the
// new job's stop must survive the end of the old one.
TEST(MailJobFlags, EndingJobNeverClearsTheNextJobsStop) {
    MailJobControl job;
    ASSERT_TRUE(job.start().ok());
    std::atomic<bool> paused{false}, resume{false};
    // Until the join the checks use EXPECT: an ASSERT that returned early would destroy a joinable
    // std::thread, which terminates the program.
    std::thread ending([&] {
        // end() calls the given function between its two stores, which holds the job in exactly
        // that window until resume is set.
        job.end([&] {
            paused = true;
            while (!resume) std::this_thread::yield();
        });
    });
    while (!paused) std::this_thread::yield();
    // in the window no new job can start (with the stores the other way round one could, and its
    // stop would then be wiped by the old job's last store)
    EXPECT_FALSE(job.start().ok());
    // This stop falls into the old job's last moments and must not reach the next job, which is
    // checked after the join.
    job.request_stop();
    resume = true;
    // Until end() has finished, start() may still be refused, so the next job waits for the join.
    ending.join();

    ASSERT_TRUE(job.start().ok());
    EXPECT_FALSE(job.stop_requested());
    job.request_stop();
    EXPECT_TRUE(job.stop_requested());  // nothing of the old job clears it any more

    job.end();
}

// --- a batch's rules and texts -----------------------------------------------------------------

TEST(AppendRules, LimitFromCapabilities) {
    using Caps = std::vector<std::string>;
    struct Case {
        Caps caps;
        std::optional<std::uint64_t> limit;
    };
    // A plus sign is accepted, a minus sign is not. 18446744073709551615 is the largest 64-bit
    // value, and a longer number gives no limit instead of a wrapped one. An unreadable entry is
    // passed over, so 12x followed by 500 gives 500. 0 is a real limit and differs from having
    // none.
    const Case cases[] = {
        {{"IMAP4REV1"}, std::nullopt},
        {{"APPENDLIMIT=2048"}, 2048},
        {{"APPENDLIMIT=+2048"}, 2048},
        {{"APPENDLIMIT=-1"}, std::nullopt},
        {{"APPENDLIMIT="}, std::nullopt},
        {{"APPENDLIMIT=+"}, std::nullopt},
        {{"APPENDLIMIT"}, std::nullopt},
        {{"APPENDLIMIT=123456789012345678901"}, std::nullopt},
        {{"APPENDLIMIT=18446744073709551615"}, 18446744073709551615ull},
        {{"APPENDLIMIT=12x", "APPENDLIMIT=500"}, 500},
        {{"APPENDLIMIT=-1", "APPENDLIMIT=7"}, 7},
        {{"APPENDLIMIT=0"}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_append_limit(c.caps), c.limit) << c.caps.back();
}

TEST(AppendRules, LimitTextsMatchTheFixture) {
    const auto& t = mail_io_texts();
    struct Case {
        std::uint64_t limit;
        const char* unit;
        const char* number;
    };
    // Sizes are rounded up: 10485760 bytes are 10 megabytes, one byte more makes 11. Below 1048576
    // the unit is kilobytes, so 1048575 gives 1024. The result is at least 1, even for a limit of
    // 0.
    const Case cases[] = {
        {10485760, "megabytes", "10"}, {10485761, "megabytes", "11"}, {1048576, "megabytes", "1"},
        {1048575, "kilobytes", "1024"}, {2048, "kilobytes", "2"}, {500, "kilobytes", "1"},
        {0, "kilobytes", "1"},
    };
    for (const auto& c : cases) EXPECT_EQ(append_limit_text(c.limit), t.size(c.unit, {c.number})) << c.limit;
}

TEST(AppendRules, NotMailTextsMatchTheFixture) {
    const auto& t = mail_io_texts();
    // The text without a quotation, used when the start holds nothing fit to show.
    const std::string plain = t.report("notMail");
    struct Case {
        std::string bytes;
        std::string expected;
    };
    // The quotation is the first line that is not blank, trimmed and cut to 40 characters: 30
    // spaces and 60 letters give 40 letters. Control bytes, invalid UTF-8 and a bare CR all lead
    // to the plain text.
    const Case cases[] = {
        {"Dear John,\r\nhow are you", t.report("notMailStart", {"Dear John,"})},
        {"\r\n  \r\n\tHello there  \r\nmore", t.report("notMailStart", {"Hello there"})},
        {std::string(30, ' ') + std::string(60, 'a'), t.report("notMailStart", {std::string(40, 'a')})},
        {"\x01\x02\x03binary", plain},
        {"\xff\xfe\xfdjunk", plain},
        {"", plain},
        {"   \r\n\r\n", plain},
        {"text\rwith a bare CR", plain},
        {std::string(199, ' ') + "\xd8\xa7", plain},  // a character cut by the 200 bytes
        {"\xd8\xa7\xd9\x84\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85", t.report("notMailStart", {"\xd8\xa7\xd9\x84\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85"})},
    };
    for (const auto& c : cases) EXPECT_EQ(check_message_start(c.bytes), c.expected) << c.bytes;
}

TEST(AppendRules, MailTestLabelsAndDates) {
    const auto& t = mail_io_texts();
    // A fixed present, so the date cases do not depend on the day the test runs.
    const std::int64_t now = 1'800'000'000;
    struct Case {
        std::string message;
        bool mail;
        std::string label;
        std::optional<std::int64_t> date;
    };
    const std::string long_subject(80, 's');
    // With two Subject headers the last one gives the label, whereas default_eml_name takes the
    // first. Runs of blanks shrink to one space and 80 characters are cut to 60. 10:00 at +0300 is
    // 07:00 UTC, which is 1704067200 + 25200 = 1704092400. A date of 0 or one later than now gives
    // no date.
    const Case cases[] = {
        {"Subject: Hello\r\n\r\nbody", true, t.label("subject", {"Hello"}), std::nullopt},
        {"Subject: one\r\nSubject:   two \t  words  \r\n\r\n", true, t.label("subject", {"two words"}), std::nullopt},
        {"Subject: " + long_subject + "\r\n\r\n", true, t.label("subject", {std::string(60, 's')}), std::nullopt},
        {"Subject:    \r\nFrom: a@b.example\r\n\r\n", true, t.label("noSubject"), std::nullopt},
        {"Received: from x by y\r\n\r\nbody", true, t.label("noSubject"), std::nullopt},
        {"X-Other: nothing we look at\r\n\r\nbody", false, "", std::nullopt},
        {"Date: Mon, 01 Jan 2024 10:00:00 +0300\r\n\r\n", true, t.label("noSubject"), 1704092400},
        {"Date: Thu, 01 Jan 1970 00:00:00 +0000\r\n\r\n", true, t.label("noSubject"), std::nullopt},
        {"Date: Sat, 01 Jan 2050 00:00:00 +0000\r\n\r\n", true, t.label("noSubject"), std::nullopt},
        {"Message-ID: <a@b>\r\n\r\n", true, t.label("noSubject"), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto headers = kavrin_core::mbox::read_mail_headers(c.message);
        const bool mail = headers && kavrin_core::mbox::looks_like_mail(*headers);
        EXPECT_EQ(mail, c.mail) << c.message;
        // Label and date are read from the headers, which may be missing when the text is no mail.
        if (!mail) continue;
        EXPECT_EQ(message_label(*headers), c.label) << c.message;
        EXPECT_EQ(internal_date_of(*headers, now), c.date) << c.message;
    }
}

TEST(AppendRules, StopReasonAndTheErrorLimit) {
    const auto& t = mail_io_texts();
    ImportCounts r;
    // The first reason stays: the second call changes neither stopped_by nor the list of errors.
    record_stop(r, "network error: gone");
    record_stop(r, "second");
    EXPECT_EQ(r.stopped_by, "network error: gone");
    EXPECT_EQ(r.errors, std::vector<std::string>{t.report("stopped", {"network error: gone"})});

    ImportCounts full;
    // Adds three more than the list holds. The last one kept is e19, so e0 to e19 fill it and the
    // rest are dropped.
    for (long i = 0; i < t.limit("errors") + 3; ++i) full.add_error("e" + std::to_string(i));
    EXPECT_EQ(full.errors.size(), static_cast<std::size_t>(t.limit("errors")));
    record_stop(full, "late");
    EXPECT_EQ(full.stopped_by, "late");  // the reason holds even when its text found no room
    EXPECT_EQ(full.errors.back(), "e19");
    EXPECT_EQ(std::string(gave_up_text), t.report("gaveUp"));
}

TEST(ImportChecks, FileNamesAndExtensions) {
    struct Case {
        const char* path;
        const char* name;
        bool accepted;
    };
    // The name is what follows the last slash. The extension counts in any letter case but needs
    // something before it, so .eml is refused, and a.eml. fails because of its final dot.
    const Case cases[] = {
        {"/home/u/a.eml", "a.eml", true},     {"/home/u/B.MBOX", "B.MBOX", true}, {"/x/c.Mbx", "c.Mbx", true},
        {"/x/.eml", ".eml", false},           {"/x/..", "..", false},             {"/x/notes.txt", "notes.txt", false},
        {"/x/", "", false},                   {"/x/a.eml.", "a.eml.", false},     {"/x/archive.tar.mbox", "archive.tar.mbox", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(import_file_name(c.path), c.name) << c.path;
        EXPECT_EQ(has_mail_extension(import_file_name(c.path)), c.accepted) << c.path;
    }
}

TEST(ImportReportJson, KeysInOrder) {
    ImportReport r;
    r.imported = 3;
    r.skipped = 1;
    r.errors = {"a.mbox: no messages found"};
    // A missing reason is written as null, so stoppedBy is present in both reports.
    EXPECT_EQ(import_report_json(r), R"({"imported":3,"skipped":1,"errors":["a.mbox: no messages found"],"stoppedBy":null})");
    r.stopped_by = "network error: x";
    EXPECT_EQ(import_report_json(r), R"({"imported":3,"skipped":1,"errors":["a.mbox: no messages found"],"stoppedBy":"network error: x"})");
}

// --- the file reader ---------------------------------------------------------------------------

struct ReadRun {
    ReadAnswer answer;
    std::vector<std::size_t> batches;
    std::vector<std::string> messages;
};

// Takes batches until accept of them have arrived, then returns false, which tells the reader to
// stop; the last batch is still kept. SIZE_MAX amounts to reading the whole file.
ReadRun read_all(const std::filesystem::path& path, std::size_t accept = SIZE_MAX) {
    ReadRun run;
    run.answer = read_mail_file_task(path.string(), path.filename().string(), [&](Batch b) {
        // The size is noted before the messages are moved out of the batch.
        run.batches.push_back(b.size());
        for (auto& m : b) run.messages.push_back(std::move(m));
        return run.batches.size() < accept;
    });
    return run;
}

TEST(ReadMailFile, BatchesOfAFile) {
    pelora_test::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        std::uint64_t count;
        std::vector<std::size_t> batches;
    };
    // Five messages of 3 MiB come as 3 and 2: the third still joins its batch, about 9 MiB in all,
    // whereas plan_export_batches would start a new one before passing 8 MiB.
    const std::string three_mib = mbox_of(5, 3 * 1048576);
    // Empty and blank files give a count of 0 and no batch at all. Blank lines at the end add no
    // message, and a last line without a line end still belongs to its message.
    const Case cases[] = {
        {"empty.mbox", "", 0, {}},
        {"empty.eml", "", 0, {}},
        {"blank.eml", " \r\n\t\r\n", 0, {}},
        {"small.mbox", mbox_of(120), 120, {50, 50, 20}},
        {"big.mbox", three_mib, 5, {3, 2}},
        {"one.eml", small_message(1), 1, {1}},
        {"looks.eml", mbox_of(3), 3, {3}},  // an mbox separator first: read as mbox
        {"tail.mbox", mbox_of(2) + "\n\n\n", 2, {2}},
        {"noend.mbox", "From x Mon Jan  1 00:00:00 2024\nSubject: a\n\nlast line", 1, {1}},
    };
    for (const auto& c : cases) {
        write_file(dir / c.name, c.bytes);
        const auto run = read_all(dir / c.name);
        // The answer is either a count or an error code, and std::get on the wrong one throws, so
        // this has to be an ASSERT.
        ASSERT_TRUE(std::holds_alternative<std::uint64_t>(run.answer)) << c.name;
        EXPECT_EQ(std::get<std::uint64_t>(run.answer), c.count) << c.name;
        EXPECT_EQ(run.batches, c.batches) << c.name;
    }
}

TEST(ReadMailFile, SameMessagesAsTheCodecAndAQuietEndWhenDropped) {
    pelora_test::TempDir dir;
    const std::string data = mbox_of(120);
    write_file(dir / "a.mbox", data);
    const auto run = read_all(dir / "a.mbox");
    // Reading in pieces must give the same messages as decoding the whole text at once, also where
    // a message crosses from one piece into the next.
    EXPECT_EQ(run.messages, kavrin_core::mbox::read_single_or_mbox("a.mbox", data));

    // the import dropped its end after the first batch: the rest is not read
    const auto dropped = read_all(dir / "a.mbox", 1);
    EXPECT_EQ(dropped.batches, std::vector<std::size_t>{50});
    // The count covers what was handed over, including the batch after which the receiver said
    // stop: 50 of 120.
    EXPECT_EQ(std::get<std::uint64_t>(dropped.answer), 50u);

    const auto missing = read_all(dir / "gone.eml");
    // A file that cannot be opened comes back as the system's error code, not as an exception or a
    // count of 0.
    ASSERT_TRUE(std::holds_alternative<std::error_code>(missing.answer));
    EXPECT_EQ(std::get<std::error_code>(missing.answer), std::error_code(ENOENT, std::system_category()));
}

}  // namespace
