/*
 * Fits the mailbox layer's session into the polymorphic ImapSession that the application's slots
 * hold. The backend's open callback connects and wraps the result in a MailboxSession. Its logout
 * callback and mailbox_of unwrap it again with dynamic_cast, because the slot type alone does not
 * tell which backend filled it.
 */
#include "commands/session.hpp"

#include "imap/conn/pipeline.hpp"

namespace pelora_lib::commands {

namespace {

asio::awaitable<kavrin_core::Result<std::unique_ptr<ImapSession>>> open_mailbox_session(ConnectionSettings settings,
                                                                                       std::string password,
                                                                                       im::ConnectOptions options) {
    auto opened = co_await im::open_session(im::connection_settings(settings.user, settings.imap, settings.smtp),
                                            std::move(password), options);
    if (!opened.ok()) co_return std::move(opened).error();
    co_return std::unique_ptr<ImapSession>(std::make_unique<MailboxSession>(std::move(*opened)));
}

// The coroutine owns the session until LOGOUT has finished. A null pointer or another session type
// fails the cast and is destroyed without a LOGOUT.
asio::awaitable<void> logout_mailbox_session(std::unique_ptr<ImapSession> session) {
    if (auto* m = dynamic_cast<MailboxSession*>(session.get())) co_await im::imap_logout(std::move(m->imap.connection));
}

}  // namespace

SessionBackend mailbox_session_backend(im::ConnectOptions options) {
    return {
        [options](ConnectionSettings settings, std::string password) {
            // The lambda only forwards: settings, password and options pass by value into the
            // coroutine's own frame, so the running open does not refer back to the lambda's
            // captures.
            return open_mailbox_session(std::move(settings), std::move(password), options);
        },
        [](std::unique_ptr<ImapSession> session) { return logout_mailbox_session(std::move(session)); },
    };
}

kavrin_core::Result<im::ImapSession*> mailbox_of(ImapSession& session) {
    if (auto* m = dynamic_cast<MailboxSession*>(&session)) return &m->imap;
    return kavrin_core::CoreError::protocol("the pooled session is not a mailbox session");
}

}  // namespace pelora_lib::commands
