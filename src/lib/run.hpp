#pragma once
// Program start-up: logging, the shell's facilities, the application context, the event loop.

#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "shell/shell.hpp"

namespace pelora_lib {

// Never returns: the process exits with the event loop's code, or 101 on a start-up failure.
[[noreturn]] void run(int argc, char** argv);

// The application context: windows, content-security policy, permission table. Runs on the start-up
// thread; the error text when it cannot be built.
std::optional<std::string> generate_context(shell::ShellConfig& out);

// The window of a run-time label ("compose-{id}", "print-{id}") as the configuration sizes it;
// nullopt for a label of no known kind.
std::optional<shell::WindowSpec> run_time_window(std::string_view label, std::string_view title);

// The set-up hook; the error text fails the start-up.
std::optional<std::string> setup_app(App& app);

// The account service's base URL from the value of KAVRIN_SERVER_URL (nullopt: unset), trailing "/"
// removed.
std::string service_base_url(std::optional<std::string_view> env_value);
inline constexpr std::string_view kDefaultServiceUrl = "https://account-service.invalid";

}  // namespace pelora_lib
