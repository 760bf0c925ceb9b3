// Which attachments are opened, the type of a file the user attaches, and the private folder the
// opened copies live in.

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files/attachment_folder.hpp"
#include "files/attachment_safety.hpp"
#include "files/media_types.hpp"
#include "support/temp_dir.hpp"

namespace pelora_lib::files {
namespace {

namespace fs = std::filesystem;

// Either the name or the type is enough to block. The name is split at its dots and every piece
// after the first is compared, trimmed and without regard to case: "setup.exe.txt" gives exe and
// txt, and exe decides. A piece must match whole, so "exe-old" passes, and the empty piece after
// the last dot of "x.sh." doesn't hide the sh.
TEST(BlockedAttachments, NamesAndTypesThatAreNeverOpened) {
    struct Case {
        const char* name;
        const char* type;
        bool blocked;
    } cases[] = {
        {"invoice.pdf.exe", "application/pdf", true},
        {"archive.zip.js", "application/zip", true},
        {"page.HTML", "application/octet-stream", true},
        {"setup.exe.txt", "text/plain", true},  // every inner extension counts
        {"report. exe", "application/pdf", true},  // each piece is trimmed
        {"tool.PS1XML", "text/plain", true},
        {"INSTALL.Ps1", "text/plain", true},
        {"notes.appref-ms", "", true},
        {"clip.settingcontent-ms", "", true},
        {"\u0641\u0627\u062a\u0648\u0631\u0629.EXE", "", true},
        // the Linux desktops' launchers
        {"update.desktop", "text/plain", true},
        {"app.flatpakref", "", true},
        {"repo.FLATPAKREPO", "", true},
        {"launcher", "application/x-desktop", true},
        // a name without a dot is judged by its type alone
        {"setup", "application/octet-stream", false},
        {"setup", "application/x-msdownload", true},
        {"exe", "text/plain", false},
        {"photo", " Text/HTML ", true},
        {"photo", "text/html; charset=utf-8", false},
        {"drawing", "IMAGE/SVG+XML", true},
        {"attachment", "application/vnd.microsoft.portable-executable", true},
        {"report.pdf", "application/pdf", false},
        {"report.exe-old", "application/pdf", false},
        {"a.b.c.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", false},
        {".bashrc", "text/plain", false},  // "bashrc" is no listed extension
        {"x.sh.", "", true},
        {"photo.jpg", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_blocked_attachment(c.name, c.type), c.blocked) << c.name << " / " << c.type;
    // The exact sizes make any entry added or dropped fail here until the number is changed with
    // it.
    EXPECT_EQ(blocked_attachment_extensions().size(), 131u);
    EXPECT_EQ(blocked_attachment_types().size(), 12u);
}

TEST(BlockedAttachments, TheWarningBoxIsAWarningWithOneButton) {
    auto box = blocked_attachment_box();
    EXPECT_EQ(box.title, "Velomir");
    EXPECT_EQ(box.kind, shell::MessageKind::Warning);
    EXPECT_EQ(box.buttons, shell::MessageButtons::Ok);
    // Only the start and the end of the message are pinned, so the wording between them can change
    // without touching this test.
    EXPECT_TRUE(box.message.ends_with("\n\nFor your safety this type of file is not opened directly. Save it and "
                                      "check where it came from before opening it."));
    EXPECT_TRUE(box.message.starts_with("\xd9\x84\xd8\xa3\xd8\xb3\xd8\xa8\xd8\xa7\xd8\xa8"));  // "لأسباب"
}

// Here only the last extension counts, in any case: "k.tar.gz" is looked up as gz. Unlike in the
// blocked list, a leading dot starts no extension, so ".profile" gets the fallback type, as does a
// name whose only dot is in a parent folder.
TEST(MediaTypes, TheForcedRowsAndTheNamesWithoutExtension) {
    struct Case {
        const char* name;
        const char* type;
    } cases[] = {
        {"a.pdf", "application/pdf"},
        {"photo.JPG", "image/jpeg"},
        {"b.jpeg", "image/jpeg"},
        {"c.png", "image/png"},
        {"d.txt", "text/plain"},
        {"e.eml", "message/rfc822"},
        {"f.vcf", "text/x-vcard"},
        {"g.csv", "text/csv"},
        {"h.xml", "text/xml"},
        {"i.zip", "application/zip"},
        {"j.DocX", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"k.tar.gz", "application/gzip"},
        {"README", "application/octet-stream"},
        {".profile", "application/octet-stream"},
        {"..", "application/octet-stream"},
        {"name.", "application/octet-stream"},
        {"x.unknown-extension", "application/octet-stream"},
        {"/home/u/dir.d/README", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(media_type_for_file_name(c.name), c.type) << c.name;
    // about 1,400 extensions or more, sorted for the lookup
    EXPECT_GT(media_type_row_count, 1000u);
    // Strictly ascending, so a repeated extension fails as well as one out of order.
    for (std::size_t i = 1; i < media_type_row_count; ++i)
        EXPECT_LT(media_type_rows[i - 1].extension, media_type_rows[i].extension);
}

// Uses lstat, so a link would report its own mode and not its target's. If the call fails, the
// zeroed struct gives 0, which matches none of the expected modes.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    // Drops the file type but keeps the setuid, setgid and sticky bits, so one of those set by
    // accident fails the comparison too.
    return st.st_mode & 07777;
}

TEST(AttachmentFolder, EachOpeningGetsAPrivateFolderAndFile) {
    pelora_test::TempDir dir;
    // Not created here, so the call has to make the base as well as the folders below it.
    const fs::path base = dir / "run";
    auto a = write_private_attachment(base, "report.pdf", "%PDF-1");
    auto b = write_private_attachment(base, "report.pdf", "%PDF-2");
    ASSERT_TRUE(a.ok()) << a.error().message;
    ASSERT_TRUE(b.ok());
    EXPECT_NE(a->parent_path(), b->parent_path());
    EXPECT_EQ(a->parent_path().parent_path(), base / "pelora-attachments");
    EXPECT_EQ(a->parent_path().filename().string().size(), 36u);
    // Read after the second write of the same name, which shows that the later opening left the
    // first copy alone.
    EXPECT_EQ(pelora_test::read_file(*a), "%PDF-1");
    EXPECT_EQ(mode_of(base / "pelora-attachments"), 0700u);
    EXPECT_EQ(mode_of(a->parent_path()), 0700u);
    EXPECT_EQ(mode_of(*a), 0600u);
}

// Whatever already stands in the folder's place must be refused, not repaired: the call may not
// tighten a mode, follow a link or replace a file.
TEST(AttachmentFolder, APlantedLinkOrAForeignFolderIsRefused) {
    pelora_test::TempDir dir;
    // a link in the folder's place, to a folder someone else could read
    const fs::path linked = dir / "linked";
    // The link's target belongs to this user and gets mode 0700, so the link itself is the only
    // ground for refusal.
    fs::create_directories(dir / "elsewhere");
    ::chmod((dir / "elsewhere").c_str(), 0700);
    fs::create_directories(linked);
    fs::create_directory_symlink(dir / "elsewhere", linked / "pelora-attachments");
    // a folder open to others
    const fs::path open = dir / "open";
    // The mode of a new folder depends on the umask, so the chmod after this sets the open mode
    // explicitly.
    fs::create_directories(open / "pelora-attachments");
    ::chmod((open / "pelora-attachments").c_str(), 0777);
    // a file in the folder's place
    const fs::path file = dir / "file";
    fs::create_directories(file);
    pelora_test::write_file(file / "pelora-attachments", "x");
    for (const fs::path& base : {linked, open, file}) {
        auto r = write_private_attachment(base, "a.pdf", "bytes");
        ASSERT_FALSE(r.ok()) << base;
        EXPECT_EQ(r.error().code, "io");
    }
    // An error alone wouldn't show that nothing was written through the link before the refusal.
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    EXPECT_EQ(write_private_attachment(linked, "a.pdf", "x").error().message,
              "the folder " + (linked / "pelora-attachments").string() + " is not private to this user");
    // Giving a folder to another user takes root, so for other users this case is left out. The
    // mode is 0700 there, which leaves the owner as the only difference.
    if (::geteuid() == 0) {
        // a folder of another user, mode and all as ours would be
        const fs::path foreign = dir / "foreign";
        fs::create_directories(foreign / "pelora-attachments");
        ::chmod((foreign / "pelora-attachments").c_str(), 0700);
        ASSERT_EQ(::chown((foreign / "pelora-attachments").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(write_private_attachment(foreign, "a.pdf", "x").ok());
    }
}

TEST(AttachmentFolder, TheBaseComesFromTheRuntimeFolderElseTheCache) {
    const char* saved_run = std::getenv("XDG_RUNTIME_DIR");
    const char* saved_cache = std::getenv("XDG_CACHE_HOME");
    // Copied before the first setenv, which may invalidate what getenv returned. The old pointers
    // serve afterwards only to tell an unset variable from an empty one.
    const std::string run = saved_run ? saved_run : "", cache = saved_cache ? saved_cache : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    ::setenv("XDG_CACHE_HOME", "/home/u/.cache", 1);
    EXPECT_EQ(attachment_folder_base(), fs::path("/run/user/1000"));
    ::setenv("XDG_RUNTIME_DIR", "relative", 1);
    // A relative runtime folder counts as none, so the cache folder is taken.
    EXPECT_EQ(attachment_folder_base(), fs::path("/home/u/.cache"));
    // The checks above are EXPECTs, which don't leave the test, so the environment is put back
    // even when one fails.
    saved_run ? ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
    saved_cache ? ::setenv("XDG_CACHE_HOME", cache.c_str(), 1) : ::unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace pelora_lib::files
