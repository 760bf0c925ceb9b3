#pragma once
// What a scheduler tick hands to its passes, and the session use of every IMAP phase of a pass:
// one slot for the phase, one reconnection after a network failure, errors through the command-error
// form like the commands' (so a "keychain" failure reaches the pass as its own code's kind).
//
// A phase takes the account's last free slot, where a command takes the first: a tick selects Drafts
// and the snoozed folder, and on the first slot it would leave the session there for the user's next
// command, which would then have to select its folder again. When both slots are busy a phase queues
// on the first one, as a command does.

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

// One of the account's slots, the last free one first; when both are held, the first when it frees.
inline asio::awaitable<HeldSlot> background_session_slot(AppState& state, std::string_view account_id) {
    std::shared_ptr<SlotList> slots;
    {
        auto guard = co_await state.sessions_lock.lock();
        auto it = state.sessions.find(account_id);
        if (it == state.sessions.end()) {
            auto fresh = std::make_shared<SlotList>();
            for (auto& s : *fresh) s = std::make_shared<SessionSlot>();
            it = state.sessions.emplace(std::string(account_id), std::move(fresh)).first;
        }
        slots = it->second;
    }
    for (std::size_t i = slots->size(); i-- > 0;) {
        if (auto g = (*slots)[i]->lock.try_lock()) co_return HeldSlot((*slots)[i], std::move(*g), i);
    }
    auto g = co_await (*slots)[0]->lock.lock();
    co_return HeldSlot((*slots)[0], std::move(g), 0);
}

template <class T, class Op>
asio::awaitable<kavrin_core::Result<T>> scheduler_phase(const SchedulerContext& ctx, Op op) {
    HeldSlot held = co_await background_session_slot(ctx.state, ctx.account.id);
    bool retried = false;
    for (;;) {
        if (held.session() == nullptr) {
            auto filled = co_await fill_session(ctx.state, ctx.account, held);
            if (!filled.ok()) co_return error_code_to_kind(std::move(filled).error());
        }
        kavrin_core::Result<T> r = co_await op(*held.session());
        if (r.ok()) {
            if constexpr (std::is_void_v<T>)
                co_return kavrin_core::Result<void>{};
            else
                co_return std::move(r).value();
        }
        if (r.error().kind == kavrin_core::ErrorKind::Network && !retried) {
            held.take_session().reset();  // closed without LOGOUT
            retried = true;
            continue;
        }
        // Through the command-error form, as a command's failure would come back.
        co_return error_code_to_kind(command_error_from_core(std::move(r).error()));
    }
}

}  // namespace pelora_lib
