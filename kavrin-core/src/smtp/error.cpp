/*
 * Builds client errors, words them, and sorts them into the library's own error kinds. The
 * conversion takes its text from description(), so the wording is the same whichever kind results,
 * and it tests for the special cases before it looks at the kind in general.
 */
#include "smtp/error.hpp"

#include <fmt/format.h>

namespace kavrin_core::smtp {

std::string ClientError::description() const {
    std::string text;
    switch (kind) {
        // A missing code is shown as 0 instead of failing.
        case ClientErrorKind::Transient: text = fmt::format("transient error ({})", code.value_or(0)); break;
        case ClientErrorKind::Permanent: text = fmt::format("permanent error ({})", code.value_or(0)); break;
        case ClientErrorKind::Response: text = "response error"; break;
        case ClientErrorKind::Client: text = "internal client error"; break;
        case ClientErrorKind::Connection: text = "Connection error"; break;
        case ClientErrorKind::Network: text = "network error"; break;
        case ClientErrorKind::Tls: text = "tls error"; break;
        case ClientErrorKind::TransportShutdown: text = "transport has been shut down"; break;
    }
    if (!cause.empty()) {
        text += ": ";
        text += cause;
    }
    return text;
}

ClientError client_error(std::string cause) { return {ClientErrorKind::Client, std::nullopt, std::move(cause)}; }
ClientError response_error(std::string cause) { return {ClientErrorKind::Response, std::nullopt, std::move(cause)}; }

CoreError smtp_error_text(const ClientError& e) {
    std::string text = e.description();
    // Stands before the time-out test, so a configuration failure stays Tls even when timed_out is
    // set.
    if (e.kind == ClientErrorKind::Tls) return CoreError::tls(std::move(text));
    if (e.timed_out) return CoreError::network(std::move(text));
    switch (e.kind) {
        case ClientErrorKind::Permanent:
            // An empty code never equals 535, so a permanent error without a code becomes Smtp.
            if (e.code == 535) return CoreError::auth(std::move(text));
            return CoreError::smtp(std::move(text));
        case ClientErrorKind::Transient:
        case ClientErrorKind::Response:
        case ClientErrorKind::Client: return CoreError::smtp(std::move(text));
        case ClientErrorKind::Connection:
        case ClientErrorKind::Network:
        case ClientErrorKind::TransportShutdown:
        // Already returned above; listed so that the switch names each kind.
        case ClientErrorKind::Tls: break;
    }
    return CoreError::network(std::move(text));
}

}  // namespace kavrin_core::smtp
