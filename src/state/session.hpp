#pragma once
// What the session pool needs of the IMAP layer: the settings of a connection, a logged-in session
// and the two operations that open and end one. The operations are injected, so the pool runs over
// the mailbox layer's open_session/imap_logout in the program and over fakes in tests.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "store/records.hpp"

namespace pelora_lib {

// The user name (the account's address) and both endpoints; the password travels beside it.
struct ConnectionSettings {
    std::string user;
    Endpoint imap;
    Endpoint smtp;
};

ConnectionSettings connection_settings(const AccountRecord& account);

// A logged-in session as a slot holds it; operations downcast to the kind their backend made
// (ConnectionSession today, a wrapper of the mailbox layer's session later). Dropping it closes
// the connection without LOGOUT.
class ImapSession {
public:
    virtual ~ImapSession() = default;
};

struct SessionBackend {
    // Connect and log in; never retries by itself.
    std::function<asio::awaitable<kavrin_core::Result<std::unique_ptr<ImapSession>>>(ConnectionSettings settings,
                                                                                     std::string password)>
        open;
    // LOGOUT within its own limits; always completes, failures ignored.
    std::function<asio::awaitable<void>(std::unique_ptr<ImapSession> session)> logout;
};

}  // namespace pelora_lib
