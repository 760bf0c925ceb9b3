/*
 * Maps each ErrorKind to its display prefix and its short code, and joins prefix and text for
 * display.
 */
#include "base/result.hpp"

namespace kavrin_core {

std::string_view error_prefix(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Auth: return "authentication failed: ";
        case ErrorKind::Tls:
        // Both TLS kinds share this prefix, so a caller that must tell them apart has to compare
        // the kind.
        case ErrorKind::TlsUnavailable: return "TLS error: ";
        case ErrorKind::Network: return "network error: ";
        case ErrorKind::Protocol: return "protocol error: ";
        case ErrorKind::NotFound: return "not found: ";
        case ErrorKind::Smtp: return "SMTP error: ";
        case ErrorKind::Parse: return "parse error: ";
        case ErrorKind::KeywordsFull: return "keywords full: ";
    }
    // Reached only by a value outside the enumerators; without a default label the compiler can
    // warn about a kind that has no case.
    return "";
}

std::string_view error_code(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Auth: return "auth";
        case ErrorKind::Tls:
        case ErrorKind::TlsUnavailable: return "tls";
        case ErrorKind::Network: return "network";
        case ErrorKind::Protocol: return "protocol";
        case ErrorKind::NotFound: return "notFound";
        case ErrorKind::Smtp: return "smtp";
        case ErrorKind::Parse: return "parse";
        case ErrorKind::KeywordsFull: return "keywordsFull";
    }
    return "";
}

std::string CoreError::display() const {
    // not_found("x") displays as "not found: x".
    std::string out(error_prefix(kind));
    out += text;
    return out;
}

}  // namespace kavrin_core
