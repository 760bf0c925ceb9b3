#pragma once
// From an endpoint to a connection that has read the greeting, knows the capabilities and, for
// starttls, has switched to TLS. Not yet logged in: imap_login follows.

#include <chrono>
#include <string>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "imap/conn/completion.hpp"
#include "imap/conn/connection.hpp"
#include "net/endpoint.hpp"
#include "net/transport.hpp"

namespace kavrin_core::imap {

inline constexpr std::chrono::milliseconds kGreetingTimeout{15'000};

struct ConnectOptions {
    std::chrono::milliseconds connect_timeout = net::kConnectTimeout;
    std::chrono::milliseconds tls_timeout = net::kTlsHandshakeTimeout;
    std::chrono::milliseconds greeting_timeout = kGreetingTimeout;
    ConnectionLimits limits{};
};

asio::awaitable<Result<ImapConnection>> imap_connect(Endpoint endpoint, ConnectOptions options = {});

// Reads the first response within `limit`: OK or PREAUTH is accepted (its CAPABILITY code is kept),
// BYE is a Network error, anything else a Protocol error.
asio::awaitable<Status> read_greeting(ImapConnection& conn, std::chrono::milliseconds limit = kGreetingTimeout);

// CAPABILITY, and the answer stored (also when empty).
asio::awaitable<Status> request_capabilities(ImapConnection& conn);
// What CAPABILITY and LOGIN keep: the CAPABILITY responses.
Keep keep_capabilities(const ImapResponse& response);

// A short rendering of a response for error texts: its kind and content.
std::string describe_response(const ImapResponse& response);

}  // namespace kavrin_core::imap
