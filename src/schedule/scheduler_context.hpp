#pragma once
// What a scheduler tick hands to its passes, and the session use of every IMAP phase of a pass:
// one slot for the phase, one reconnection after a network failure, errors through the command-error
// form like the commands' (so a "keychain" failure reaches the pass as its own code's kind).
//
// A phase prefers the last slot when it already has a session: a tick selects Drafts and the snoozed
// folder, and on the first slot it would leave the user's next command to select its folder again.
// An empty last slot is not taken while the first is free, since filling it means a login and a
// password read that the first slot's session spares.

#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "state/mail_session.hpp"
#include "state/app_state.hpp"
#include "store/records.hpp"

namespace pelora_lib {

struct SchedulerContext {
    AccountRecord account;
    AppState& state;
};

template <class T, class Op>
asio::awaitable<kavrin_core::Result<T>> scheduler_phase(const SchedulerContext& ctx, Op op) {
    auto r = co_await with_mail_session(ctx.state, ctx.account, std::move(op), SlotChoice::LastWithSession);
    if (!r.ok()) co_return error_code_to_kind(std::move(r).error());
    if constexpr (std::is_void_v<T>)
        co_return kavrin_core::Result<void>{};
    else
        co_return std::move(r).value();
}

}  // namespace pelora_lib
