#pragma once
// How the account commands turn their results into answers.

#include <memory>

#include "commands/args.hpp"
#include "errors/command_error.hpp"
#include "state/app_state.hpp"

namespace pelora_lib::commands {

inline Answer fail(const CommandError& e) { return Answer::fail(e); }

// The registered AppState, or none (the answer is then the shell's state-lookup text).
inline std::shared_ptr<AppState> app_state(const CommandContext& ctx) { return ctx.app().states.get<AppState>(); }
inline Answer no_state(const CommandContext& ctx) { return Answer::fail(state_missing_text(ctx.command(), "state")); }

// Every account-service request needs the configured client.
inline CommandError no_service_error() { return command_error("server", "the account service is not configured"); }

}  // namespace pelora_lib::commands
