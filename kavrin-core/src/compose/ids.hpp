#pragma once
// Identifiers of outgoing messages: version-4 UUIDs from the system's random source.

#include <string>
#include <string_view>

namespace kavrin_core::compose {

// 32 lower-case hexadecimal digits of a fresh version-4 UUID (no hyphens).
std::string random_uuid_hex();

// The digits, "@" and the domain after the email's last "@" (trimmed); the default domain when
// there is no "@" or nothing after it.
std::string new_message_id(std::string_view sender_email);

}  // namespace kavrin_core::compose
