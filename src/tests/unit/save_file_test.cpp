// Saving through the dialog seam: cancel and non-paths write nothing; a replaced file is whole or
// untouched; no temporary file or download-mark sibling is left behind.

#include <filesystem>
#include <sys/stat.h>

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "files/save_file.hpp"
#include "support/async_run.hpp"
#include "support/file_size_limit.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace pelora_lib::files {
namespace {

namespace fs = std::filesystem;
using pelora_test::read_file;
using pelora_test::write_file;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class SaveFile : public ::testing::Test {
protected:
    pelora_test::TempDir dir;
    pelora_test::RecordingShell shell;
    asio::io_context io;
    asio::thread_pool pool{1};

    CommandResult<void> save(std::optional<std::string> answer, std::string bytes) {
        shell.save_answers.push_back(std::move(answer));
        return pelora_test::run_to_end(io, save_bytes_through_dialog(shell, pool.get_executor(), "x.eml", std::move(bytes)));
    }
};

TEST_F(SaveFile, WritesTheBytesExactlyAndReplacesWhole) {
    const std::string bytes = std::string("Subject: x\r\n\r\nline\r\n\0bin\xff", 24);
    ASSERT_TRUE(save((dir / "a.eml").string(), bytes).ok());
    EXPECT_EQ(read_file(dir / "a.eml"), bytes);

    write_file(dir / "b.eml", std::string(10000, 'o'));
    ::chmod((dir / "b.eml").c_str(), 0640);
    ASSERT_TRUE(save((dir / "b.eml").string(), "new").ok());
    EXPECT_EQ(read_file(dir / "b.eml"), "new");
    struct stat st {};
    ::stat((dir / "b.eml").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // an existing file keeps its permissions

    ASSERT_TRUE(save((dir / "empty.eml").string(), "").ok());
    EXPECT_TRUE(fs::exists(dir / "empty.eml"));
    EXPECT_EQ(fs::file_size(dir / "empty.eml"), 0u);
    // nothing else: no temporary file, no "...:Zone.Identifier" sibling
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.eml", "b.eml", "empty.eml"}));
}

TEST_F(SaveFile, CancelAndNonPathsWriteNothing) {
    for (std::optional<std::string> answer : {std::optional<std::string>(), std::optional<std::string>("relative.eml"),
                                              std::optional<std::string>("file:///tmp/x.eml"),
                                              std::optional<std::string>("")}) {
        EXPECT_TRUE(save(answer, "bytes").ok());
    }
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST_F(SaveFile, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    const std::string old_content(2000, 'o');
    write_file(dir / "keep.eml", old_content);
    CommandResult<void> r;
    {
        pelora_test::FileSizeLimit limit(4096);
        r = save((dir / "keep.eml").string(), std::string(100000, 'n'));
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "io");
    EXPECT_EQ(r.error().message, "File too large");
    EXPECT_EQ(read_file(dir / "keep.eml"), old_content);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"keep.eml"}));

    // a folder in the way, or a missing folder: an io error and nothing left behind
    fs::create_directory(dir / "sub.eml");
    r = save((dir / "sub.eml").string(), "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "io");
    r = save((dir / "missing" / "x.eml").string(), "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "io");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"keep.eml", "sub.eml"}));
}

// A link the user picked is replaced by the file; what it named stays as it was.
TEST_F(SaveFile, ALinkIsReplacedNotFollowed) {
    write_file(dir / "real.eml", "old");
    fs::create_symlink(dir / "real.eml", dir / "link.eml");
    ASSERT_TRUE(save((dir / "link.eml").string(), "new").ok());
    EXPECT_FALSE(fs::is_symlink(dir / "link.eml"));
    EXPECT_EQ(read_file(dir / "link.eml"), "new");
    EXPECT_EQ(read_file(dir / "real.eml"), "old");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link.eml", "real.eml"}));
}

}  // namespace
}  // namespace pelora_lib::files
