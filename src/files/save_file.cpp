#include "files/save_file.hpp"

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/async/completion.hpp"
#include "server/blocking.hpp"
#include "store/atomic_file.hpp"

namespace pelora_lib::files {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::optional<fs::path> local_path_of(std::string_view chosen) {
    if (chosen.empty() || chosen.front() != '/' || chosen.find('\0') != std::string_view::npos) return std::nullopt;
    return fs::path(std::string(chosen));
}

CommandResult<void> replace_file_contents(const fs::path& chosen, std::string_view bytes) {
    fs::path target = chosen;
    std::error_code ec;
    if (fs::is_symlink(chosen, ec)) {
        target = fs::canonical(chosen, ec);
        if (ec) return io_command_error(ec);
    }
    struct stat st {};
    const bool existed = ::stat(target.c_str(), &st) == 0;

    const fs::path tmp = temp_path_for(target, temp_file_counter.fetch_add(1, std::memory_order_relaxed));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);  // the umask applies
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
    if (!failure && existed && ::fchmod(fd, st.st_mode & 07777) != 0) failure = last_error();
    if (!failure && ::fsync(fd) != 0) failure = last_error();
    if (::close(fd) != 0 && !failure) failure = last_error();
    if (!failure && ::rename(tmp.c_str(), target.c_str()) != 0) failure = last_error();
    if (failure) {
        ::unlink(tmp.c_str());
        return io_command_error(failure);
    }
    return {};
}

void mark_downloaded(const fs::path&) noexcept {}

asio::awaitable<std::optional<std::string>> save_dialog_task(shell::Shell& shell, std::string suggested_name) {
    shell::FileDialogOptions options;
    options.default_name = std::move(suggested_name);
    return kavrin_core::async::await_completion<std::optional<std::string>>(
        [&shell, options = std::move(options)](auto done) mutable {
            shell.save_file_dialog(std::move(options), std::move(done));
        });
}

asio::awaitable<CommandResult<void>> save_bytes_through_dialog(shell::Shell& shell, asio::any_io_executor blocking,
                                                               std::string suggested_name, std::string bytes) {
    std::optional<std::string> chosen;
    try {
        chosen = co_await save_dialog_task(shell, std::move(suggested_name));
    } catch (const std::exception& e) {
        co_return app_command_error(e.what());
    }
    if (!chosen) co_return CommandResult<void>{};
    auto path = local_path_of(*chosen);
    if (!path) co_return CommandResult<void>{};

    // a large write must not hold a worker of the run time
    const fs::path& target = *path;
    CommandResult<void> written = co_await run_blocking<CommandResult<void>>(
        blocking, [&target, &bytes] { return replace_file_contents(target, bytes); });
    if (!written.ok()) co_return std::move(written).error();
    mark_downloaded(*path);
    co_return CommandResult<void>{};
}

}  // namespace pelora_lib::files
