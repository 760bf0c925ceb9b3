#pragma once
// What a UI command is made of. Its arguments are one record that names each key once (in
// commands/handlers.hpp, shared where commands take the same keys):
//
//   struct MessageRef {
//       std::string account_id;
//       std::string folder;
//       std::uint32_t uid = 0;
//       static constexpr std::tuple fields{arg("accountId", &MessageRef::account_id),
//                                          arg("folder", &MessageRef::folder), arg("uid", &MessageRef::uid)};
//   };
//
// Its handler, in its own file under commands/<area>/, takes the state it needs and that record:
//
//   asio::awaitable<Answer> get_message(CommandContext& ctx, AppState& state, MessageRef args) {
//       auto account = find_account(state, args.account_id);
//       if (!account) co_return fail(account.error());
//       ...
//   }
//
// and its row of the table in dispatch.cpp is command<&get_message>("get_message"). The row looks
// the state up and reads the record before the handler runs; a missing state, a missing key or a
// value that does not fit is answered with the shell's own text and the handler never runs. A
// command still to be built has the row not_built<Record>("name"): its keys are checked, then it
// answers that it is not built.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <asio/awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "commands/args.hpp"
#include "errors/command_error.hpp"
#include "app/app.hpp"
#include "shell/shell.hpp"
#include "state/app_state.hpp"
#include "store/accessors.hpp"

namespace pelora_lib::commands {

// An error answer as the page receives it: a CommandError object, or a plain string with the
// shell's own text (unreadable arguments, a state that is not managed).
struct Refusal {
    shell::JsonText json;

    static Refusal of(const CommandError& error) { return {{kavrin_core::json::dump(serialize_command_error(error))}}; }
    static Refusal shell_text(std::string_view text) { return {shell::json_string(text)}; }
};

// A command's answer: its finished JSON text (members in the records' order), or its refusal.
using Answer = kavrin_core::BasicResult<shell::JsonText, Refusal>;

// The log target of the commands.
inline constexpr std::string_view kLogTarget = "pelora_lib::commands";

inline Answer fail(const CommandError& error) { return Refusal::of(error); }
inline Answer null_answer() { return shell::json_null(); }
// The compact text of an answer writer, taken over as it stands.
inline Answer json_answer(std::string text) { return shell::JsonText{std::move(text)}; }

// The shell's text for a state that is not managed.
inline std::string state_missing_text(std::string_view command, std::string_view key) {
    return fmt::format("state `{}` is not managed for command `{}`", key, command);
}

// The key a state is managed under, as the shell's text names it.
template <class State>
inline constexpr std::string_view state_key = State::state_key;
template <>
inline constexpr std::string_view state_key<AppState> = "state";

class CommandContext {
public:
    CommandContext(App& app, shell::Invocation inv) : app_(app), inv_(std::move(inv)) {}

    App& app() const { return app_; }
    const std::string& command() const { return inv_.command; }
    // The shell's record of the calling window.
    const std::string& label() const { return inv_.label; }
    const nlohmann::json& args() const { return inv_.args; }
    const std::shared_ptr<shell::Responder>& responder() const { return inv_.responder; }

    // Keeps the handler's state alive until the command has answered.
    void keep(std::shared_ptr<void> state) { kept_ = std::move(state); }

private:
    App& app_;
    shell::Invocation inv_;
    std::shared_ptr<void> kept_;
};

// The stored account with this id, or {"notFound", "Unknown account"}.
inline CommandResult<AccountRecord> find_account(const AppState& state, std::string_view account_id) {
    auto account = account_by_id(state.store(), account_id);
    if (!account) return unknown_account_error();
    return std::move(*account);
}

}  // namespace pelora_lib::commands
