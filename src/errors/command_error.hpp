#pragma once
// The error answer of every UI command: {code, message}. A plain value, safe to move between tasks.
// It sits at the bottom of the application, so every layer (store, state, secrets, server, files,
// commands) reports failures in it without reaching up into the commands.

#include <cassert>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace pelora_lib {

struct CommandError {
    std::string code;
    std::string message;

    bool operator==(const CommandError&) const = default;
};

CommandError command_error(std::string_view code, std::string_view message);
CommandError command_error_fmt(std::string_view code, std::string message);
// The code comes from the kind; the message is the error's own text, never its display prefix.
CommandError command_error_from_core(kavrin_core::CoreError error);
CommandError app_command_error(std::string_view shell_error_text);
CommandError http_command_error(std::string_view http_error_text);
// "parse", with " at line {} column {}" only when the error carries a position (line >= 1).
CommandError json_command_error(std::string_view description, std::size_t line = 0, std::size_t column = 0);
CommandError json_command_error(const nlohmann::json::exception& error);
CommandError io_command_error(const std::error_code& error);
CommandError io_command_error(std::string_view text);

// {"code": ..., "message": ...}, the command's error answer.
nlohmann::ordered_json serialize_command_error(const CommandError& error);

// The reverse mapping for failures reported as a CommandError; unknown codes become Protocol.
kavrin_core::CoreError error_code_to_kind(CommandError error);

// Value or CommandError: what the application's helpers answer to a command.
template <class T>
using CommandResult = kavrin_core::BasicResult<T, CommandError>;

}  // namespace pelora_lib
