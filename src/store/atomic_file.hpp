#pragma once
// The one writer that replaces a file whole, for the store files and for the bytes the user saves:
// a temporary sibling created exclusively, written, flushed, renamed over the target, and the folder
// flushed. The target is either the old or the new content, never a mix. No link is followed: one
// at the temporary name fails the write, one at the target is replaced by the file, not written
// through.
//
//   write_file_atomically(dir / "accounts.json", text);    // always 0600
//   write_file_atomically(chosen, bytes, kUserFileMode);    // 0666 less the umask, or the old file's bits

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <sys/types.h>

#include "errors/command_error.hpp"

namespace pelora_lib {

// Shared by every writer, so no two temporary names of this process collide.
extern std::atomic<std::uint64_t> temp_file_counter;

// Counts the flushes and bytes of the atomic writer (read by the benchmarks).
struct AtomicWriteStats {
    std::atomic<std::uint64_t> flushes{0};
    std::atomic<std::uint64_t> bytes{0};
};
extern AtomicWriteStats atomic_write_stats;

// The permission bits of the file written: those of a new file (the umask applies), and whether a
// regular file already at the target keeps its own (rwx for owner, group and others, no set-id bits).
struct FileMode {
    mode_t new_file;
    bool keep_existing;
};
// The store's files are the user's alone, whatever the file they replace allowed.
inline constexpr FileMode kPrivateFileMode{0600, false};
// Files handed to the user: what any other program of theirs would create, or what they had set.
inline constexpr FileMode kUserFileMode{0666, true};

// ".{name}.{pid}.{n}.tmp" beside the target.
std::filesystem::path temp_path_for(const std::filesystem::path& target, std::uint64_t n);

// {io, text} on failure; the temporary file is then removed and the target untouched, except when
// only the flush of the folder after the rename failed: the new content is then in place but may
// not survive a crash.
CommandResult<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                          FileMode mode = kPrivateFileMode);

}  // namespace pelora_lib
