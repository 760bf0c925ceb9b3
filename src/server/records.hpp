#pragma once
// The records that cross the wire to the account service: the resolution reply, the resolution
// request body and the usage event.

#include <string>
#include <string_view>
#include <variant>

#include "base/json_reader.hpp"
#include "store/records.hpp"

namespace pelora_lib {

struct ProviderRef {
    std::string id;
    std::string name;
    bool operator==(const ProviderRef&) const = default;
};

struct ResolveAccepted {
    ProviderRef provider;
    Endpoint imap;
    Endpoint smtp;
    bool operator==(const ResolveAccepted&) const = default;
};

struct ResolveRejected {
    std::string reason;  // free text: "blocked", "notAllowed", ...
    bool operator==(const ResolveRejected&) const = default;
};

using Resolve = std::variant<ResolveAccepted, ResolveRejected>;

// The whole reply body, read strictly (no byte-order mark, one document, no repeated members).
kavrin_core::json::ReadResult<Resolve> deserialize_resolve(std::string_view body);

inline constexpr std::string_view usage_platform = "linux";
inline constexpr std::string_view app_version = "0.1.0";

struct UsageEvent {
    std::string_view email;
    std::string_view type;  // "login", "logout" or "heartbeat"
    std::string_view platform = usage_platform;
    std::string_view app_version = pelora_lib::app_version;
    std::string_view device_id;
};

// Compact JSON: {"email":...}.
std::string resolve_request_body(std::string_view email);
// Compact JSON, members email, type, platform, appVersion, deviceId in that order.
std::string usage_event_body(const UsageEvent& event);

}  // namespace pelora_lib
