#include "store/atomic_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"

namespace pelora_lib {

namespace fs = std::filesystem;

std::atomic<std::uint64_t> temp_file_counter{0};
AtomicWriteStats atomic_write_stats;

fs::path temp_path_for(const fs::path& target, std::uint64_t n) {
    const std::string name = kavrin_core::text::lossy_utf8(target.filename().native());
    return target.parent_path() / fmt::format(".{}.{}.{}.tmp", name, static_cast<long>(::getpid()), n);
}

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close(); }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // The error of close itself, which may be the first news of a failed write.
    std::error_code close() {
        if (fd_ < 0) return {};
        const int r = ::close(std::exchange(fd_, -1));
        return r == 0 ? std::error_code{} : last_error();
    }

private:
    int fd_;
};

std::error_code write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

CommandResult<void> write_file_atomically(const fs::path& target, std::string_view bytes, FileMode mode) {
    const fs::path name = target.filename();
    if (name.empty()) return io_command_error(std::error_code(EISDIR, std::system_category()));
    const fs::path folder_path = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string tmp = temp_path_for(target, temp_file_counter.fetch_add(1, std::memory_order_relaxed))
                                .filename()
                                .native();

    // Every step names its file relative to this one folder, so the temporary file and the target
    // stay siblings even if the folder's path changes meanwhile.
    Fd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.ok()) return io_command_error(last_error());

    // lstat: a link's own bits say nothing, and what it names is never touched.
    struct stat existing {};
    const bool keep_mode = mode.keep_existing &&
                           ::fstatat(folder.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISREG(existing.st_mode);

    // Never reuse or follow whatever may already sit at the temporary name.
    Fd file(::openat(folder.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode.new_file));
    if (!file.ok()) return io_command_error(last_error());

    // Before any byte goes in, so the content is never readable by more than the file it replaces.
    std::error_code failure;
    if (keep_mode && ::fchmod(file.get(), existing.st_mode & 0777) != 0) failure = last_error();
    if (!failure) failure = write_all(file.get(), bytes);
    if (!failure) {
        if (::fsync(file.get()) != 0)
            failure = last_error();
        else
            atomic_write_stats.flushes.fetch_add(1, std::memory_order_relaxed);
    }
    if (auto closed = file.close(); closed && !failure) failure = closed;
    if (!failure && ::renameat(folder.get(), tmp.c_str(), folder.get(), name.c_str()) != 0) failure = last_error();
    if (failure) {
        ::unlinkat(folder.get(), tmp.c_str(), 0);
        return io_command_error(failure);
    }
    // The rename itself lives in the folder.
    if (::fsync(folder.get()) != 0) return io_command_error(last_error());
    atomic_write_stats.bytes.fetch_add(bytes.size(), std::memory_order_relaxed);
    return {};
}

}  // namespace pelora_lib
