#pragma once
// Unencrypted connections are allowed to the local machine only.

#include "base/result.hpp"
#include "net/endpoint.hpp"

namespace kavrin_core::net {

// tls and starttls always pass; plain passes for "localhost" (any case), 127.0.0.0/8 and ::1.
Status check_plain_allowed(const Endpoint& endpoint);

}  // namespace kavrin_core::net
