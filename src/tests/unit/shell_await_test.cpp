// A standard header first: asio's choice of aligned allocation depends on what the library has defined
// by the time asio's configuration is read, and it must be the same in every unit.
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "app/shell_await.hpp"
#include "support/recording_shell.hpp"

namespace pelora_lib {
namespace {

template <class T>
T run(asio::io_context& io, asio::awaitable<T> op) {
    std::optional<T> out;
    asio::co_spawn(io, std::move(op), [&](std::exception_ptr e, T v) {
        if (e) std::rethrow_exception(e);
        out = std::move(v);
    });
    io.run();
    io.restart();
    return std::move(*out);
}

TEST(ShellAwait, DialogAnswersReachTheCommand) {
    pelora_test::RecordingShell shell;
    asio::io_context io;
    shell.open_answers = {std::vector<std::string>{"/a.eml", "/b.mbox"}, std::nullopt};
    shell.save_answers = {std::string("/out.eml")};
    shell.box_answers = {true};

    EXPECT_EQ(run(io, open_files(shell, {})), (std::optional<std::vector<std::string>>{{"/a.eml", "/b.mbox"}}));
    EXPECT_EQ(run(io, open_files(shell, {})), std::nullopt);
    EXPECT_EQ(run(io, open_files(shell, {})), std::nullopt);  // nothing scripted: cancelled
    EXPECT_EQ(run(io, save_file(shell, {})), std::optional<std::string>("/out.eml"));
    EXPECT_TRUE(run(io, ask(shell, {})));
    EXPECT_FALSE(run(io, ask(shell, {})));
}

TEST(ShellAwait, ATakenLabelFails) {
    pelora_test::RecordingShell shell;
    asio::io_context io;
    shell::WindowSpec spec;
    spec.label = "compose-1";
    EXPECT_EQ(run(io, open_window(shell, spec)), std::nullopt);
    EXPECT_EQ(run(io, open_window(shell, spec)), std::optional<std::string>("a window with the label `compose-1` already exists"));
    spec.label = "main";
    EXPECT_TRUE(run(io, open_window(shell, spec)).has_value());
}

}  // namespace
}  // namespace pelora_lib
