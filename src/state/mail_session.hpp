#pragma once
// The pooled session as commands and background tasks use it: with_account_session over the
// mailbox layer's session, and the backend that opens and ends those sessions in the program.
//
//   auto r = co_await with_mail_session(state, account, [&](im::ImapSession& s) {
//       return im::list_message_page(s, folder, before, limit);
//   });

#include <utility>

#include "imap/client/session.hpp"
#include "imap/conn/connect.hpp"
#include "state/app_state.hpp"

namespace pelora_lib {

namespace im = kavrin_core::imap;

// open: open_session with the settings; logout: LOGOUT within the connection's own limits.
SessionBackend mailbox_session_backend(im::ConnectOptions options = {});

// with_account_session (slot, connection, one retry after a network failure) for an operation on
// the mailbox session: op(im::ImapSession&) -> awaitable<Result<T>>.
template <class Op>
auto with_mail_session(AppState& state, const AccountRecord& account, Op op, SlotChoice choice = SlotChoice::FirstFree) {
    return with_account_session(state, account, std::move(op), choice);
}

}  // namespace pelora_lib
