#pragma once
// What a command's task works with: the invocation, the application and the argument reader that
// answers a missing or ill-typed argument with the shell's own texts (plain strings, not CommandError).

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors/command_error.hpp"
#include "lib/app.hpp"
#include "shell/shell.hpp"

namespace pelora_lib::commands {

// The answer of a command: a value, or an error value (a CommandError object or the shell's text).
// Members keep their order: a record's fields come out as the record lists them.
struct Answer {
    bool ok = true;
    nlohmann::ordered_json value;
    static Answer of(nlohmann::ordered_json v) { return {true, std::move(v)}; }
    static Answer fail(const CommandError& error) { return {false, serialize_command_error(error)}; }
    // The shell's own text (unreadable arguments, missing state): a plain string.
    static Answer fail(std::string shell_text) { return {false, std::move(shell_text)}; }
};

template <class T>
struct Read {
    std::optional<T> value;
    std::string error;  // the shell's text when the argument cannot be read
    explicit operator bool() const { return error.empty(); }
    T& operator*() { return *value; }
    const T& operator*() const { return *value; }
    T* operator->() { return &*value; }
    const T* operator->() const { return &*value; }
    Answer failure() const { return Answer::fail(error); }
};

namespace detail {
std::string describe(const nlohmann::json& j);
bool convert(const nlohmann::json& j, std::string& out, std::string& why);
bool convert(const nlohmann::json& j, bool& out, std::string& why);
bool convert(const nlohmann::json& j, std::int64_t& out, std::string& why);
bool convert(const nlohmann::json& j, std::uint32_t& out, std::string& why);
bool convert(const nlohmann::json& j, std::uint16_t& out, std::string& why);
bool convert(const nlohmann::json& j, double& out, std::string& why);
bool convert(const nlohmann::json& j, nlohmann::json& out, std::string& why);
bool convert(const nlohmann::json& j, std::vector<std::uint32_t>& out, std::string& why);
bool convert(const nlohmann::json& j, std::vector<std::string>& out, std::string& why);
}  // namespace detail

std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view why);
std::string state_missing_text(std::string_view command, std::string_view key);

class CommandContext {
public:
    CommandContext(App& app, shell::Invocation inv) : app_(app), inv_(std::move(inv)) {}

    App& app() const { return app_; }
    const std::string& command() const { return inv_.command; }
    // The shell's record of the calling window.
    const std::string& label() const { return inv_.label; }
    const nlohmann::json& args() const { return inv_.args; }
    const std::shared_ptr<shell::Responder>& responder() const { return inv_.responder; }

    // A required argument: a missing key is "missing required key", null is an invalid type.
    template <class T>
    Read<T> arg(std::string_view key) const {
        Read<T> r;
        auto it = inv_.args.find(key);
        if (it == inv_.args.end()) {
            r.error = missing_key_text(command(), key);
            return r;
        }
        T v{};
        std::string why;
        if (!detail::convert(*it, v, why)) {
            r.error = invalid_args_text(command(), key, why);
            return r;
        }
        r.value = std::move(v);
        return r;
    }
    // An optional argument: missing or null reads as nullopt.
    template <class T>
    Read<std::optional<T>> optional_arg(std::string_view key) const {
        Read<std::optional<T>> r;
        auto it = inv_.args.find(key);
        if (it == inv_.args.end() || it->is_null()) {
            r.value = std::optional<T>();
            return r;
        }
        T v{};
        std::string why;
        if (!detail::convert(*it, v, why)) {
            r.error = invalid_args_text(command(), key, why);
            return r;
        }
        r.value = std::optional<T>(std::move(v));
        return r;
    }

private:
    App& app_;
    shell::Invocation inv_;
};

}  // namespace pelora_lib::commands
