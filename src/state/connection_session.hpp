#pragma once
// A minimal logged-in session over the connection layer (connect, log in, log out), serving the
// pool until the mailbox layer's own session and open_session take its place.

#include <memory>

#include "imap/conn/connect.hpp"
#include "imap/conn/connection.hpp"
#include "state/session.hpp"

namespace pelora_lib {

struct ConnectionSession final : ImapSession {
    explicit ConnectionSession(kavrin_core::imap::ImapConnection c) : conn(std::move(c)) {}
    kavrin_core::imap::ImapConnection conn;
};

// open: imap_connect to the IMAP endpoint, then imap_login with the settings' user name.
// logout: imap_logout within its own limits.
SessionBackend connection_session_backend(kavrin_core::imap::ConnectOptions options = {});

}  // namespace pelora_lib
