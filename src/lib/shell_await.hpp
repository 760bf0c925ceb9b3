#pragma once
// Commands await the shell's main-thread work (dialogs, windows) without blocking a worker: the shell's
// callback posts the answer back to the awaiting coroutine's executor.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "shell/shell.hpp"

namespace pelora_lib {

namespace detail {
// start(callback) hands `callback` to the shell; the shell calls it once, on any thread.
template <class T, class Start>
asio::awaitable<T> await_shell(Start start) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
        [start = std::move(start)](auto handler) mutable {
            auto executor = asio::get_associated_executor(handler);
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            start([shared, executor](T value) mutable {
                asio::post(executor, [shared, value = std::move(value)]() mutable { (*shared)(std::move(value)); });
            });
        },
        asio::use_awaitable);
}
}  // namespace detail

// nullopt: the user cancelled.
inline asio::awaitable<std::optional<std::vector<std::string>>> open_files(shell::Shell& shell,
                                                                          shell::FileDialogOptions options) {
    using T = std::optional<std::vector<std::string>>;
    return detail::await_shell<T>([&shell, options = std::move(options)](auto done) mutable {
        shell.open_files_dialog(std::move(options), std::move(done));
    });
}

inline asio::awaitable<std::optional<std::string>> save_file(shell::Shell& shell, shell::FileDialogOptions options) {
    using T = std::optional<std::string>;
    return detail::await_shell<T>([&shell, options = std::move(options)](auto done) mutable {
        shell.save_file_dialog(std::move(options), std::move(done));
    });
}

// true for OK / Yes.
inline asio::awaitable<bool> ask(shell::Shell& shell, shell::MessageBoxOptions options) {
    return detail::await_shell<bool>([&shell, options = std::move(options)](auto done) mutable {
        shell.message_box(std::move(options), std::move(done));
    });
}

// nullopt once the window exists, else the shell's error text (a taken label).
inline asio::awaitable<std::optional<std::string>> open_window(shell::Shell& shell, shell::WindowSpec spec) {
    using T = std::optional<std::string>;
    return detail::await_shell<T>([&shell, spec = std::move(spec)](auto done) mutable {
        shell.open_window(std::move(spec), std::move(done));
    });
}

}  // namespace pelora_lib
