#pragma once
// Handing the user bytes to keep: the save dialog, the write (the store's atomic writer) and the
// download mark.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "errors/command_error.hpp"
#include "shell/shell.hpp"

namespace pelora_lib::files {

// The dialog with the suggested name and nothing else (no filter, title or folder); the chosen
// path, or none when the user cancelled.
asio::awaitable<std::optional<std::string>> save_dialog_task(shell::Shell& shell, std::string suggested_name);

// Shows the dialog, then writes the bytes where the user chose (on `blocking`, the pool for work
// that blocks) through write_file_atomically, and marks the file. A cancel, or a choice that is no
// local path, writes nothing and succeeds; the chosen path is not returned.
asio::awaitable<CommandResult<void>> save_bytes_through_dialog(shell::Shell& shell, asio::any_io_executor blocking,
                                                               std::string suggested_name, std::string bytes);

// The mark of a file that came from the Internet. Linux has no alternate data streams, so this
// writes nothing (never a sibling named "...:Zone.Identifier").
void mark_downloaded(const std::filesystem::path& path) noexcept;

// A dialog answer as a local path: only an absolute file-system path counts.
std::optional<std::filesystem::path> local_path_of(std::string_view chosen);

}  // namespace pelora_lib::files
