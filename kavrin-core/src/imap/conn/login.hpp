#pragma once
// LOGIN or AUTHENTICATE PLAIN, chosen by the capabilities; the credential is never logged.

#include <string>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "imap/conn/completion.hpp"
#include "imap/conn/connection.hpp"

namespace kavrin_core::imap {

// On success the connection is authenticated and its capabilities describe that state.
// NO -> Auth (the server's words), [UNAVAILABLE] -> Network, [PRIVACYREQUIRED] -> Tls, BAD -> Protocol.
asio::awaitable<Status> imap_login(ImapConnection& conn, std::string user, std::string password);

// AUTHENTICATE PLAIN (initial response with SASL-IR, else after the "+"); the completion whatever
// its status, or the failure of the exchange.
asio::awaitable<Result<Completion>> authenticate_plain(ImapConnection& conn, const std::string& user,
                                                       const std::string& password);

// base64 of NUL user NUL password (RFC 4616).
std::string plain_credential(std::string_view user, std::string_view password);

}  // namespace kavrin_core::imap
