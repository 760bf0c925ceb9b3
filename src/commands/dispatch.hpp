#pragma once
// The one handler of UI commands: the table from command name to handler.
//
// A later change adds a command's handler by writing, in its own file under src/commands/<area>/,
//     asio::awaitable<commands::Answer> list_folders(commands::CommandContext& ctx);
// declaring it in commands/handlers.hpp and putting its address into the command's row in dispatch.cpp
// (in place of nullptr). A row without a handler reads its declared arguments and answers that the
// command is not built yet.

#include <span>
#include <string_view>

#include <asio/awaitable.hpp>

#include "commands/args.hpp"
#include "lib/app.hpp"
#include "shell/shell.hpp"

namespace pelora_lib::commands {

using Handler = asio::awaitable<Answer> (*)(CommandContext&);

struct CommandSpec {
    std::string_view name;
    // The argument keys in reading order, separated by spaces; "?" marks one that may be missing or null.
    std::string_view args;
    Handler handler;  // nullptr: not built yet
};

// The 47 rows; names are unique.
std::span<const CommandSpec> command_table();

// The text a row without a handler answers.
std::string not_built_text(std::string_view command);

// Starts the command's task and returns at once (only cancel_mail_job runs inline). false: not a command.
// Arguments are never logged.
bool dispatch_command(App& app, shell::Invocation& inv);

}  // namespace pelora_lib::commands
