// save_attachment and open_attachment against Dovecot through the dispatcher, with the dialogs,
// the box and the opener of a recording shell.

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

#include "base/base64.hpp"
#include "mail_fixture.hpp"

namespace mail_test {
namespace {

namespace fs = std::filesystem;

// "سلام عليكم" and more in windows-1256, as the sender attached it
const std::string kArabic = "\xd3\xe1\xc7\xe3 \xda\xe1\xed\xdf\xe3\r\n\xc7\xe1\xca\xde\xd1\xed\xd1 \xc7\xe1\xd4\xe5\xd1\xed\r\n";

// CR and LF stay as they are; the space falls outside 33 to 126 and becomes "=20". No soft line
// breaks are added, so input lines must be short: the two lines of `kArabic` grow to 30 and 42
// characters, within the limit of 76.
std::string qp(std::string_view bytes) {
    std::string out;
    // Unsigned, because a plain char may be negative above 127 and would then format with a minus
    // sign instead of as "=D3".
    for (unsigned char c : bytes) {
        if (c == '\r' || c == '\n' || (c >= 33 && c <= 126 && c != '=')) out += static_cast<char>(c);
        else out += fmt::format("={:02X}", c);
    }
    return out;
}

std::string base64_lines(std::string_view bytes) {
    const std::string b = kavrin_core::base64_encode(bytes);
    std::string out;
    // `substr` stops at the end of the string, so the last line may be shorter. 5000 bytes give
    // 6668 characters, that is 87 full lines and one of 56. Each line ends in CRLF, which the
    // boundary after it needs.
    for (std::size_t i = 0; i < b.size(); i += 76) out += b.substr(i, 76) + "\r\n";
    return out;
}

// Part 2: the Arabic notes (quoted-printable); part 3: a binary file (base64) with the given name.
std::string with_attachments(std::string_view binary, std::string_view binary_name = "data.bin",
                             std::string_view binary_type = "application/octet-stream") {
    // Part 1 is the plain text, which is why the attachments are 2 and 3. The CRLF before a
    // boundary belongs to the boundary and not to the part; the extra one after the notes
    // therefore keeps the line end that `kArabic` itself has.
    return fmt::format(
        "From: Lina <lina@example.org>\r\nTo: Me <me@example.org>\r\nSubject: files\r\n"
        "Date: Mon, 01 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nsee attached\r\n"
        "--b\r\nContent-Type: text/plain; charset=windows-1256; name=notes.txt\r\n"
        "Content-Disposition: attachment; filename=notes.txt\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        "{}\r\n"
        "--b\r\nContent-Type: {}; name=\"{}\"\r\nContent-Disposition: attachment; filename=\"{}\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n{}--b--\r\n",
        qp(kArabic), binary_type, binary_name, binary_name, base64_lines(binary));
}

// This is what the caller claims about a part. The tests may give a name or type that differs from
// the message, which shows that the proposed name and the blocking follow these fields.
json attachment(std::string id, std::string filename, std::string type) {
    return {{"id", std::move(id)}, {"filename", std::move(filename)}, {"mimeType", std::move(type)},
            {"size", 0}, {"inline", false}, {"contentId", nullptr}};
}

// `lstat` does not follow links, so a link would show its own mode. The mask drops the file type:
// 0100600 becomes 0600. If the call fails, the zeroed struct gives 0, which matches no mode
// expected here.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// `SetUp` points XDG_RUNTIME_DIR at a folder of the test's own and `TearDown` puts the old state
// back, so opened attachments do not land in the real runtime folder.
class Attachments : public hv::DovecotTest {
protected:
    MailFixture m{server, user};
    pelora_test::TempDir run;  // stands for $XDG_RUNTIME_DIR
    std::string saved_run;
    // Tells a variable that was not set from one that was set to an empty string; the first must
    // be removed again, the second restored.
    bool had_run = false;

    void SetUp() override {
        if (const char* r = std::getenv("XDG_RUNTIME_DIR")) {
            had_run = true;
            // Copied before the variable is changed, since the pointer from `getenv` may no longer
            // be valid after `setenv`.
            saved_run = r;
        }
        ::setenv("XDG_RUNTIME_DIR", run.path().c_str(), 1);
    }
    void TearDown() override {
        had_run ? ::setenv("XDG_RUNTIME_DIR", saved_run.c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
    }
    // The answer is queued before the call because the dialog takes it while the command runs. uid
    // 1 is the single message that a test appends.
    Reply save(json a, const fs::path& to) {
        m.shell.save_answers.push_back(to.string());
        return m.call("save_attachment", {{"folder", "INBOX"}, {"uid", 1}, {"attachment", std::move(a)}});
    }
    // No dialog answer is queued here, so a save dialog that comes up counts as cancelled unless
    // the test has queued one itself.
    Reply open(json a) { return m.call("open_attachment", {{"folder", "INBOX"}, {"uid", 1}, {"attachment", std::move(a)}}); }
};

TEST_F(Attachments, SavedAsTheSenderAttachedThem) {
    std::string binary;
    // 7 and 256 share no factor, so every run of 256 bytes contains each value once, among them
    // NUL, CR and LF, which a text conversion on the way would damage.
    for (int i = 0; i < 5000; ++i) binary += static_cast<char>(i * 7 % 256);
    server.append(user, "INBOX", with_attachments(binary));
    auto r = save(attachment("2", "notes.txt", "text/plain"), m.dir.path() / "notes.txt");
    ASSERT_TRUE(r.ok) << r.text();
    EXPECT_EQ(r.value, nullptr);
    EXPECT_EQ(pelora_test::read_file(m.dir.path() / "notes.txt"), kArabic);  // still windows-1256
    ASSERT_TRUE(save(attachment("3", "data.bin", "application/octet-stream"), m.dir.path() / "data.bin").ok);
    EXPECT_EQ(pelora_test::read_file(m.dir.path() / "data.bin"), binary);

    // the dialog proposes the cleaned name; an empty name is "attachment"; cancelling writes nothing
    m.call("save_attachment", {{"folder", "INBOX"}, {"uid", 1}, {"attachment", attachment("3", "a/b?.bin", "x/y")}});
    m.call("save_attachment", {{"folder", "INBOX"}, {"uid", 1}, {"attachment", attachment("3", "", "x/y")}});
    const auto requests = m.shell.save_requests();
    // The two calls through `save` come first, then the two cancelled ones, hence the indices 2
    // and 3 below.
    ASSERT_EQ(requests.size(), 4u);
    // The slash and the question mark each become an underscore, so "a/b?.bin" cannot point into
    // another folder.
    EXPECT_EQ(requests[2].default_name, "a_b_.bin");
    EXPECT_EQ(requests[3].default_name, "attachment");

    // errors of the fetch come back by their kind
    EXPECT_EQ(m.call("save_attachment", {{"folder", "INBOX"}, {"uid", 9}, {"attachment", attachment("2", "x", "x")}}).text(),
              R"({"code":"notFound","message":"message 9 not found in \"INBOX\""})");
    // The part id is placed between the brackets of BODY.PEEK[...], where a "]" would end the
    // section early. It is reported as an invalid id.
    EXPECT_EQ(m.call("save_attachment", {{"folder", "INBOX"}, {"uid", 1}, {"attachment", attachment("2]", "x", "x")}}).text(),
              R"({"code":"notFound","message":"invalid part id \"2]\""})");
    EXPECT_EQ(m.call("save_attachment", {{"accountId", "nope"}, {"folder", "INBOX"}, {"uid", 1},
                                         {"attachment", attachment("2", "x", "x")}}).text(),
              R"({"code":"notFound","message":"Unknown account"})");
}

TEST_F(Attachments, ATwentyMegabytePartIsSavedWhole) {
    std::string big(20u * 1000u * 1000u, '\0');
    // Takes bits 24 to 31 of the product, so neighbouring bytes differ without a random source: i
    // = 1 gives 158, i = 2 gives 60. A lost or shifted block would then show in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 24);
    server.append(user, "INBOX", with_attachments(big, "big.zip", "application/zip"));
    auto r = save(attachment("3", "big.zip", "application/zip"), m.dir.path() / "big.zip");
    ASSERT_TRUE(r.ok) << r.text();
    // EXPECT_TRUE on the comparison keeps a failure from printing two strings of 20 million bytes,
    // as EXPECT_EQ would.
    EXPECT_TRUE(pelora_test::read_file(m.dir.path() / "big.zip") == big);
}

TEST_F(Attachments, OpenedFromAFreshPrivateFolder) {
    server.append(user, "INBOX", with_attachments("%PDF-1.7 fake", "report.pdf", "application/pdf"));
    // Opened twice under the same name, so the second copy must get a folder of its own and not
    // replace the first, which a viewer may still be using.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(open(attachment("3", "report.pdf", "application/pdf")).ok);
    const auto paths = m.shell.opened_paths();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_NE(fs::path(paths[0]).parent_path(), fs::path(paths[1]).parent_path());
    // The expected layout is the runtime folder, then pelora-attachments, then a folder with a
    // 36-character name, then the file under its own name.
    for (const fs::path p : paths) {
        EXPECT_EQ(p.filename(), "report.pdf");
        EXPECT_EQ(p.parent_path().parent_path(), run.path() / "pelora-attachments");
        EXPECT_EQ(p.parent_path().filename().string().size(), 36u);
        EXPECT_EQ(pelora_test::read_file(p), "%PDF-1.7 fake");
        // The modes are compared for equality, so a looser mode fails: the file and the folders
        // above it are open to the owner alone.
        EXPECT_EQ(mode_of(p), 0600u);
        EXPECT_EQ(mode_of(p.parent_path()), 0700u);
    }
    EXPECT_EQ(mode_of(run.path() / "pelora-attachments"), 0700u);
    EXPECT_TRUE(m.shell.boxes().empty());
    EXPECT_TRUE(m.shell.save_requests().empty());

    // the opener's refusal is an io error; the copy stays where it was written
    m.shell.open_path_error = "No application is registered as handling this file";
    EXPECT_EQ(open(attachment("2", "notes.txt", "text/plain")).text(),
              R"({"code":"io","message":"No application is registered as handling this file"})");
    // The recording shell notes the path even when it refuses, so the third entry is the copy that
    // could not be opened.
    ASSERT_EQ(m.shell.opened_paths().size(), 3u);
    EXPECT_EQ(pelora_test::read_file(m.shell.opened_paths()[2]), kArabic);
}

TEST_F(Attachments, ABlockedAttachmentShowsTheBoxThenTheSaveDialogAndIsNeverOpened) {
    // The length is given because the literal contains a NUL; without it the string would end
    // after 3 bytes. The message declares a PDF, so it is the .exe ending that causes the block.
    server.append(user, "INBOX", with_attachments(std::string("MZ\x90\0", 4), "invoice.pdf.exe", "application/pdf"));
    // cancelled: nothing is written anywhere
    auto r = open(attachment("3", "invoice.pdf.exe", "application/pdf"));
    // Cancelling is not an error: the reply is null, the same as after the save further down.
    EXPECT_EQ(r.text(), "null");
    ASSERT_EQ(m.shell.boxes().size(), 1u);
    EXPECT_EQ(m.shell.boxes()[0].kind, pelora_lib::shell::MessageKind::Warning);
    EXPECT_EQ(m.shell.boxes()[0].title, "Velomir");
    ASSERT_EQ(m.shell.save_requests().size(), 1u);
    EXPECT_EQ(m.shell.save_requests()[0].default_name, "invoice.pdf.exe");
    // The check comes before any writing, so not even the parent folder has been created.
    EXPECT_FALSE(fs::exists(run.path() / "pelora-attachments"));

    // saved where the user chose; still never handed to the opener
    m.shell.save_answers.push_back((m.dir.path() / "kept.exe").string());
    EXPECT_EQ(open(attachment("3", "invoice.pdf.exe", "application/pdf")).text(), "null");
    EXPECT_EQ(pelora_test::read_file(m.dir.path() / "kept.exe"), std::string("MZ\x90\0", 4));
    // by the declared type alone
    EXPECT_EQ(open(attachment("3", "page", " Text/HTML ")).text(), "null");
    // Three opens, three boxes. The last name, "page", has no extension, so the type decided, and
    // it matched in spite of its capitals and surrounding spaces.
    EXPECT_EQ(m.shell.boxes().size(), 3u);
    EXPECT_TRUE(m.shell.opened_paths().empty());
}

TEST_F(Attachments, APlantedLinkOrAForeignFolderIsRefused) {
    server.append(user, "INBOX", with_attachments("%PDF", "report.pdf", "application/pdf"));
    fs::create_directories(m.dir.path() / "attacker");
    // The link leads to an existing, writable folder, so following it would work and leave a file
    // there. The emptiness check below would notice that.
    fs::create_directory_symlink(m.dir.path() / "attacker", run.path() / "pelora-attachments");
    auto r = open(attachment("3", "report.pdf", "application/pdf"));
    EXPECT_EQ(r.code(), "io") << r.text();
    EXPECT_TRUE(fs::is_empty(m.dir.path() / "attacker"));
    // Removes the link itself and leaves its target in place, which frees the name for the real
    // folder made next.
    fs::remove(run.path() / "pelora-attachments");
    fs::create_directory(run.path() / "pelora-attachments");
    ::chmod((run.path() / "pelora-attachments").c_str(), 0755);
    // An existing folder with mode 0755 is refused as it stands; its mode is not tightened and
    // nothing is written into it.
    EXPECT_EQ(open(attachment("3", "report.pdf", "application/pdf")).code(), "io");
    EXPECT_TRUE(fs::is_empty(run.path() / "pelora-attachments"));
    EXPECT_TRUE(m.shell.opened_paths().empty());
}

TEST_F(Attachments, AKickedSessionReconnectsOnceQuietly) {
    server.append(user, "INBOX", with_attachments("payload"));
    // This first save brings up the logged-in session that is then cut off.
    ASSERT_TRUE(save(attachment("3", "a.bin", "x/y"), m.dir.path() / "a.bin").ok);
    server.kick(user);
    // Gives the server time to close the connection, so the next command meets a dead session and
    // not one about to die.
    std::this_thread::sleep_for(200ms);
    auto r = save(attachment("3", "b.bin", "x/y"), m.dir.path() / "b.bin");
    ASSERT_TRUE(r.ok) << r.text();
    EXPECT_EQ(pelora_test::read_file(m.dir.path() / "b.bin"), "payload");
}

// A server that answers the part fetch without the part: the whole message is fetched and the
// part cut out of it, with the same bytes as the direct fetch.
TEST(AttachmentFallback, TheWholeMessageGivesTheSameBytes) {
    const std::string raw = with_attachments("bin");
    // The reply to the part fetch carries just the UID, which triggers the second fetch, for
    // BODY.PEEK[]. There the tripled braces print as {N}, an IMAP literal whose N must equal the
    // bytes that follow, hence `raw.size()`.
    hv::FakeImapServer f{hv::FakeScript()
                             .greet("IMAP4rev1 LITERAL+")
                             .answer("^\\S+ LOGIN ", "$tag OK [CAPABILITY IMAP4rev1 LITERAL+] in\r\n")
                             .answer("^\\S+ SELECT \"?INBOX", "* 1 EXISTS\r\n$tag OK [READ-WRITE] done\r\n")
                             .answer("^\\S+ UID FETCH 1 \\(UID BODYSTRUCTURE BODY\\.PEEK\\[2\\]\\)$",
                                     "* 1 FETCH (UID 1)\r\n$tag OK done\r\n")
                             .answer("^\\S+ UID FETCH 1 \\(UID BODY\\.PEEK\\[\\]\\)$",
                                     fmt::format("* 1 FETCH (UID 1 BODY[] {{{}}}\r\n{})\r\n$tag OK done\r\n", raw.size(), raw))
                             .answer("^\\S+ LOGOUT", "* BYE\r\n$tag OK done\r\n")};
    MailFixture m(f.host(), f.port(), "u@example.org", "pw");
    m.shell.save_answers.push_back((m.dir.path() / "notes.txt").string());
    auto r = m.call("save_attachment", {{"folder", "INBOX"}, {"uid", 1}, {"attachment", attachment("2", "notes.txt", "text/plain")}});
    ASSERT_TRUE(r.ok) << r.text();
    // The part cut out locally must still be decoded from quoted-printable but keep its
    // windows-1256 bytes, just as with the direct fetch.
    EXPECT_EQ(pelora_test::read_file(m.dir.path() / "notes.txt"), kArabic);
    // The fake server collects its complaints while it runs; they count as test failures only once
    // they are reported here.
    for (const auto& e : f.failures()) ADD_FAILURE() << e;
}

}  // namespace
}  // namespace mail_test
