#include "state/mail_session.hpp"

#include "imap/conn/pipeline.hpp"

namespace pelora_lib {

// Both library calls take their arguments by value, so the coroutines own what they use.
SessionBackend mailbox_session_backend(im::ConnectOptions options) {
    return {
        [options](im::ConnectionSettings settings, std::string password) {
            return im::open_session(std::move(settings), std::move(password), options);
        },
        [](im::ImapSession session) { return im::imap_logout(std::move(session.connection)); },
    };
}

}  // namespace pelora_lib
