/*
 * Turns failures from the different layers into a code and a message, and turns such a pair back
 * into a core error. The code is either given by the caller, derived from a core error's kind, or
 * fixed for the source, such as "io" or "parse". The way back knows fewer codes than the way out,
 * so a round trip may change the code but keeps the message.
 */
#include "errors/command_error.hpp"

#include <fmt/format.h>

namespace pelora_lib {

CommandError command_error(std::string_view code, std::string_view message) {
    return {std::string(code), std::string(message)};
}

// Does no formatting itself: it takes text that is already formatted by value, so that it can be
// moved in.
CommandError command_error_fmt(std::string_view code, std::string message) {
    return {std::string(code), std::move(message)};
}

CommandError command_error_from_core(kavrin_core::CoreError error) {
    return {std::string(kavrin_core::error_code(error.kind)), std::move(error.text)};
}

CommandError app_command_error(std::string_view shell_error_text) {
    return {"app", std::string(shell_error_text)};
}

CommandError http_command_error(std::string_view http_error_text) {
    return {"server", std::string(http_error_text)};
}

CommandError json_command_error(std::string_view description, std::size_t line, std::size_t column) {
    if (line == 0) return {"parse", std::string(description)};
    return {"parse", fmt::format("{} at line {} column {}", description, line, column)};
}

CommandError json_command_error(const nlohmann::json::exception& error) {
    return {"parse", error.what()};
}

CommandError io_command_error(const std::error_code& error) {
    return {"io", error.message()};
}

CommandError io_command_error(std::string_view text) {
    return {"io", std::string(text)};
}

nlohmann::ordered_json serialize_command_error(const CommandError& error) {
    // The ordered type keeps insertion order, so "code" is written before "message".
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["code"] = error.code;
    out["message"] = error.message;
    return out;
}

kavrin_core::CoreError error_code_to_kind(CommandError error) {
    using kavrin_core::ErrorKind;
    // Codes without a branch below, such as "io", "app" or "forbidden", keep this kind.
    ErrorKind kind = ErrorKind::Protocol;
    const std::string_view code = error.code;
    if (code == "auth") kind = ErrorKind::Auth;
    else if (code == "tls") kind = ErrorKind::Tls;
    else if (code == "network") kind = ErrorKind::Network;
    else if (code == "notFound") kind = ErrorKind::NotFound;
    else if (code == "smtp") kind = ErrorKind::Smtp;
    else if (code == "parse") kind = ErrorKind::Parse;
    return {kind, std::move(error.message)};
}

}  // namespace pelora_lib
