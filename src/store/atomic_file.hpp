#pragma once
// Whole-file replacement: a private temporary sibling, flushed, renamed over the target.
// The target is either the old or the new content, never a mix.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string_view>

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

// ".{name}.{pid}.{n}.tmp" beside the target.
std::filesystem::path temp_path_for(const std::filesystem::path& target, std::uint64_t n);

// {io, text} on failure; the temporary file is then removed and the target untouched.
CommandResult<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace pelora_lib
