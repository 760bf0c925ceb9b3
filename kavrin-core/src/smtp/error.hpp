#pragma once
// Failures of the SMTP client and their conversion into the library's error kinds.
//
//   ClientError{ClientErrorKind::Permanent, 535, "5.7.8 bad credentials"}.description()
//       == "permanent error (535): 5.7.8 bad credentials";   smtp_error_text(...) is kind Auth

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace kavrin_core::smtp {

inline constexpr std::string_view kLogTarget = "kavrin_core::smtp";

enum class ClientErrorKind {
    Transient,          // a 4xx reply
    Permanent,          // a 5xx reply
    Response,           // a reply that cannot be read or is too large
    Client,             // found by the client itself
    Connection,         // resolution, connect, TLS handshake
    Network,            // I/O on an established connection
    Tls,                // the TLS configuration could not be built
    TransportShutdown,  // the connection was closed already
};

struct ClientError {
    ClientErrorKind kind = ClientErrorKind::Client;
    std::optional<std::uint16_t> code;  // negative replies
    std::string cause;                  // empty: none
    bool timed_out = false;             // a time-out along the chain of causes

    // The kind's text, then ": " and the cause when there is one.
    std::string description() const;
    bool operator==(const ClientError&) const = default;
};

template <class T>
using ClientResult = BasicResult<T, ClientError>;
using ClientStatus = ClientResult<void>;

ClientError client_error(std::string cause);
ClientError response_error(std::string cause);

// Tls for a configuration failure; Network for anything that timed out; Auth for a 535; otherwise by
// the kind (Smtp for replies and the client's own findings, Network for connections and I/O).
CoreError smtp_error_text(const ClientError& error);

}  // namespace kavrin_core::smtp
