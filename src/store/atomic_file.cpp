#include "store/atomic_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/text.hpp"

namespace pelora_lib {

std::atomic<std::uint64_t> temp_file_counter{0};
AtomicWriteStats atomic_write_stats;

std::filesystem::path temp_path_for(const std::filesystem::path& target, std::uint64_t n) {
    const std::string name = kavrin_core::text::lossy_utf8(target.filename().native());
    return target.parent_path() / fmt::format(".{}.{}.{}.tmp", name, static_cast<long>(::getpid()), n);
}

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

CommandResult<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
    const auto tmp = temp_path_for(target, temp_file_counter.fetch_add(1, std::memory_order_relaxed));
    // Never reuse or follow whatever may already sit at the temporary name.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return io_command_error(last_error());

    std::error_code failure;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = last_error();
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (!failure) {
        if (::fsync(fd) != 0) failure = last_error();
        else atomic_write_stats.flushes.fetch_add(1, std::memory_order_relaxed);
    }
    if (::close(fd) != 0 && !failure) failure = last_error();
    if (!failure && ::rename(tmp.c_str(), target.c_str()) != 0) failure = last_error();
    if (failure) {
        ::unlink(tmp.c_str());
        return io_command_error(failure);
    }
    atomic_write_stats.bytes.fetch_add(bytes.size(), std::memory_order_relaxed);
    return {};
}

}  // namespace pelora_lib
