#pragma once
// The pooled session as the folder and message commands use it: the mailbox layer's session inside
// the application's slot, and with_account_session over it.
//
//   auto r = co_await with_mail_session(state, account, [&](im::ImapSession& s) {
//       return im::list_message_page(s, folder, before, limit);
//   });

#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

#include "imap/client/session.hpp"
#include "imap/conn/connect.hpp"
#include "state/app_state.hpp"

namespace pelora_lib::commands {

namespace im = kavrin_core::imap;

// What a slot holds in the program: the mailbox layer's session.
struct MailboxSession final : ImapSession {
    explicit MailboxSession(im::ImapSession s) : imap(std::move(s)) {}
    im::ImapSession imap;
};

// open: open_session with the settings; logout: LOGOUT within the connection's own limits.
SessionBackend mailbox_session_backend(im::ConnectOptions options = {});

// The mailbox session in a slot, or a Protocol error for a slot filled by another backend.
kavrin_core::Result<im::ImapSession*> mailbox_of(ImapSession& session);

// with_account_session (slot, connection, one retry after a network failure) for an operation on
// the mailbox session: op(im::ImapSession&) -> awaitable<Result<T>>.
template <class Op>
auto with_mail_session(AppState& state, const AccountRecord& account, Op op) {
    using Awaited = std::invoke_result_t<Op&, im::ImapSession&>;
    return with_account_session(state, account, [op = std::move(op)](ImapSession& s) mutable -> Awaited {
        auto mailbox = mailbox_of(s);
        if (!mailbox.ok()) co_return std::move(mailbox).error();
        co_return co_await op(**mailbox);
    });
}

}  // namespace pelora_lib::commands
