#pragma once
// Commands await the shell's main-thread work (dialogs, windows) without blocking a worker: the shell's
// callback posts the answer back to the awaiting coroutine's executor.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/async/completion.hpp"
#include "shell/shell.hpp"

namespace pelora_lib {

// nullopt: the user cancelled.
inline asio::awaitable<std::optional<std::vector<std::string>>> open_files(shell::Shell& shell,
                                                                          shell::FileDialogOptions options) {
    using T = std::optional<std::vector<std::string>>;
    return kavrin_core::async::await_completion<T>([&shell, options = std::move(options)](auto done) mutable {
        shell.open_files_dialog(std::move(options), std::move(done));
    });
}

inline asio::awaitable<std::optional<std::string>> save_file(shell::Shell& shell, shell::FileDialogOptions options) {
    using T = std::optional<std::string>;
    return kavrin_core::async::await_completion<T>([&shell, options = std::move(options)](auto done) mutable {
        shell.save_file_dialog(std::move(options), std::move(done));
    });
}

// true for OK / Yes.
inline asio::awaitable<bool> ask(shell::Shell& shell, shell::MessageBoxOptions options) {
    return kavrin_core::async::await_completion<bool>([&shell, options = std::move(options)](auto done) mutable {
        shell.message_box(std::move(options), std::move(done));
    });
}

// nullopt once the window exists, else the shell's error text (a taken label).
inline asio::awaitable<std::optional<std::string>> open_window(shell::Shell& shell, shell::WindowSpec spec) {
    using T = std::optional<std::string>;
    return kavrin_core::async::await_completion<T>([&shell, spec = std::move(spec)](auto done) mutable {
        shell.open_window(std::move(spec), std::move(done));
    });
}

}  // namespace pelora_lib
