#pragma once
// What the session pool needs of the IMAP layer: the mailbox layer's own session and settings, and
// the two operations that open and end one. The operations are injected, so the pool runs over
// open_session/imap_logout in the program and over fakes in tests.

#include <functional>
#include <string>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "imap/client/session.hpp"
#include "store/records.hpp"

namespace pelora_lib {

// The account's address as the user name, and both endpoints.
kavrin_core::imap::ConnectionSettings connection_settings(const AccountRecord& account);

struct SessionBackend {
    // Connect and log in; never retries by itself.
    std::function<asio::awaitable<kavrin_core::Result<kavrin_core::imap::ImapSession>>(
        kavrin_core::imap::ConnectionSettings settings, std::string password)>
        open;
    // LOGOUT within its own limits; always completes, failures ignored.
    std::function<asio::awaitable<void>(kavrin_core::imap::ImapSession session)> logout;
};

}  // namespace pelora_lib
