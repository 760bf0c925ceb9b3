#pragma once
// The error answer of every UI command: {code, message}. A plain value, safe to move between tasks.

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
class [[nodiscard]] CommandResult {
public:
    CommandResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    CommandResult(CommandError error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }
    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const CommandError& error() const& { assert(!ok()); return std::get<1>(v_); }
    CommandError&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

private:
    std::variant<T, CommandError> v_;
};

template <>
class [[nodiscard]] CommandResult<void> {
public:
    CommandResult() = default;
    CommandResult(CommandError error) : err_(std::move(error)), failed_(true) {}

    bool ok() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return ok(); }
    const CommandError& error() const& { assert(failed_); return err_; }
    CommandError&& error() && { assert(failed_); return std::move(err_); }

private:
    CommandError err_;
    bool failed_ = false;
};

}  // namespace pelora_lib
