/*
 * Walks down to the attachment's file one level at a time: the base folder, the shared root
 * folder, a fresh UUID folder, then the file. Each level below the base is looked up relative to
 * the open descriptor of the level above, so a path renamed meanwhile does not redirect a later
 * step. open_private_dir does the create, check and open for both private levels and hands back a
 * bare descriptor, which the caller must put into an Fd at once. Failures come back as a
 * CommandError, and Fd closes what was opened on every early return.
 */
#include "files/attachment_folder.hpp"

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "store/store.hpp"

namespace pelora_lib::files {

namespace fs = std::filesystem;

namespace {

// Reads errno, so call it directly after the failed call, before another one can overwrite it.
std::error_code last_error() { return {errno, std::system_category()}; }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Gives up ownership: the stored number becomes -1, so the destructor closes nothing.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

CommandError not_private(const fs::path& folder) {
    return io_command_error(fmt::format("the folder {} is not private to this user", folder.string()));
}

// The mask 07777 takes in the set-id and sticky bits as well, so the mode must be exactly 0700:
// 0750 and 01700 both fail.
bool private_dir(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

// Opens a private folder of ours without following a link; creates it first when it is missing.
CommandResult<int> open_private_dir(int at, const fs::path& shown, const char* name) {
    // EEXIST is no failure, since the folder may remain from an earlier opening; the checks below
    // decide whether it is acceptable.
    if (::mkdirat(at, name, 0700) != 0 && errno != EEXIST) return io_command_error(last_error());
    struct stat st {};
    if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return io_command_error(last_error());
    if (!private_dir(st)) return not_private(shown);
    Fd fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return io_command_error(last_error());
    // the same folder that was checked, not one swapped in between
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return io_command_error(last_error());
    // Device and inode together identify a folder. Owner and mode are tested again because they
    // belong to the moment of the first look.
    if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino || !private_dir(opened)) return not_private(shown);
    return fd.release();
}

}  // namespace

std::optional<fs::path> attachment_folder_base() {
    auto absolute = [](const char* name) -> std::optional<fs::path> {
        const char* v = std::getenv(name);
        // A relative or empty value counts as unset, so the next variable gets its turn.
        if (v && v[0] == '/') return fs::path(v);
        return std::nullopt;
    };
    if (auto run = absolute("XDG_RUNTIME_DIR")) return run;
    if (auto cache = absolute("XDG_CACHE_HOME")) return cache;
    if (auto home = absolute("HOME")) return *home / ".cache";
    return std::nullopt;
}

CommandResult<fs::path> write_private_attachment(const fs::path& base, std::string_view cleaned_name,
                                                 std::string_view bytes) {
    std::error_code ec;
    // the cache folder may not exist yet; what is made here is the user's own
    fs::create_directories(base, ec);
    if (ec) return io_command_error(ec);
    Fd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (base_fd.get() < 0) return io_command_error(last_error());

    const fs::path root = base / kAttachmentFolderName;
    const std::string root_name(kAttachmentFolderName);
    auto root_fd = open_private_dir(base_fd.get(), root, root_name.c_str());
    if (!root_fd.ok()) return std::move(root_fd).error();
    Fd root_dir(*root_fd);

    const std::string uuid = new_uuid_v4();
    // Unlike the root folder, an existing UUID folder is an error here, so a folder is not shared
    // between two openings. The mkdirat inside open_private_dir then meets EEXIST and goes on to
    // the checks.
    if (::mkdirat(root_dir.get(), uuid.c_str(), 0700) != 0) return io_command_error(last_error());
    auto folder_fd = open_private_dir(root_dir.get(), root / uuid, uuid.c_str());
    if (!folder_fd.ok()) return std::move(folder_fd).error();
    Fd folder(*folder_fd);

    const std::string name(cleaned_name);
    Fd file(::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return io_command_error(last_error());
    std::error_code failure;
    // write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers 6 from
    // offset 4. An interrupted call is repeated without moving on.
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = last_error();
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // close can report a write error that came late, so its result counts too, but an earlier
    // failure is kept as the cause. release() first keeps the destructor from closing the same
    // number again.
    if (::close(file.release()) != 0 && !failure) failure = last_error();
    if (failure) {
        ::unlinkat(folder.get(), name.c_str(), 0);
        return io_command_error(failure);
    }
    return root / uuid / name;
}

}  // namespace pelora_lib::files
