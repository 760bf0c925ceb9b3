#pragma once
// The one handler of UI commands: the table from command name to handler (see commands/command.hpp
// for how a command is written and gets its row).

#include <span>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "commands/command.hpp"
#include "app/app.hpp"
#include "shell/shell.hpp"

namespace pelora_lib::commands {

struct CommandSpec;
// Looks up the row's state and reads its arguments, then runs the handler (or answers that the
// command is not built yet).
using Runner = asio::awaitable<Answer> (*)(CommandContext&, const CommandSpec&);

struct CommandSpec {
    std::string_view name;
    // The argument keys in reading order, from the command's record.
    std::span<const ArgKey> args;
    Runner run;
    bool built;
};

// The 47 rows; names are unique.
std::span<const CommandSpec> command_table();

// The text a row without a handler answers.
std::string not_built_text(std::string_view command);

// Starts the command's task and returns at once (only cancel_mail_job runs inline). false: not a command.
// Arguments are never logged.
bool dispatch_command(App& app, shell::Invocation& inv);

}  // namespace pelora_lib::commands
