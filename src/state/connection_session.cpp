/*
 * Opens a session by connecting and then logging in, and ends it by logging out, with both steps
 * packed as the two callables of a SessionBackend.
 */
#include "state/connection_session.hpp"

#include "imap/conn/login.hpp"
#include "imap/conn/pipeline.hpp"

namespace pelora_lib {

namespace im = kavrin_core::imap;

namespace {

// Free coroutines with by-value parameters: the std::function targets below only forward to them.
asio::awaitable<kavrin_core::Result<std::unique_ptr<ImapSession>>> open_connection_session(
    ConnectionSettings settings, std::string password, im::ConnectOptions options) {
    auto conn = co_await im::imap_connect(settings.imap, options);
    if (!conn.ok()) co_return std::move(conn).error();
    auto login = co_await im::imap_login(*conn, settings.user, std::move(password));
    if (!login.ok()) co_return std::move(login).error();  // dropped without LOGOUT
    co_return std::unique_ptr<ImapSession>(std::make_unique<ConnectionSession>(std::move(*conn)));
}

asio::awaitable<void> logout_connection_session(std::unique_ptr<ImapSession> session) {
    // A null session or one of another type fails the cast, and no logout is sent. The frame owns
    // the session, so s stays valid during the wait.
    if (auto* s = dynamic_cast<ConnectionSession*>(session.get())) co_await im::imap_logout(std::move(s->conn));
}

}  // namespace

SessionBackend connection_session_backend(im::ConnectOptions options) {
    return {
        [options](ConnectionSettings settings, std::string password) {
            return open_connection_session(std::move(settings), std::move(password), options);
        },
        [](std::unique_ptr<ImapSession> session) { return logout_connection_session(std::move(session)); },
    };
}

}  // namespace pelora_lib
