/*
 * Asks the user for a target and writes the bytes there without blocking the coroutine's own
 * thread. A dialog that throws and a failed write become error results, while a cancel ends
 * quietly as success.
 */
#include "files/save_file.hpp"

#include <exception>

#include "base/async/completion.hpp"
#include "server/blocking.hpp"
#include "store/atomic_file.hpp"

namespace pelora_lib::files {

namespace fs = std::filesystem;

std::optional<fs::path> local_path_of(std::string_view chosen) {
    // A NUL inside the text would end the path early at the system call, so it is refused along
    // with relative and empty answers.
    if (chosen.empty() || chosen.front() != '/' || chosen.find('\0') != std::string_view::npos) return std::nullopt;
    return fs::path(std::string(chosen));
}

void mark_downloaded(const fs::path&) noexcept {}

asio::awaitable<std::optional<std::string>> save_dialog_task(shell::Shell& shell, std::string suggested_name) {
    shell::FileDialogOptions options;
    options.default_name = std::move(suggested_name);
    // This function is no coroutine itself: it returns the awaitable, into whose starter the
    // options are moved. The shell is held by reference and must outlive the wait.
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
    // The lambda borrows target and bytes from this coroutine's frame, which stays alive while the
    // await is suspended.
    CommandResult<void> written = co_await run_blocking<CommandResult<void>>(
        blocking, [&target, &bytes] { return write_file_atomically(target, bytes, kUserFileMode); });
    if (!written.ok()) co_return std::move(written).error();
    // Reached only after a successful write, so a failed one leaves nothing marked.
    mark_downloaded(*path);
    co_return CommandResult<void>{};
}

}  // namespace pelora_lib::files
