#pragma once
// The read receipt: an RFC 8098 message disposition notification (multipart/report with an Arabic and
// English text part and a message/disposition-notification part), sent from the account's address to
// the address that asked for it.

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "decode/models.hpp"

namespace kavrin_core::compose {

// Errors (kind Parse): "the message did not ask for a read receipt", "a read receipt needs the
// address it is sent from", "cannot build message: {}". `now` is the Date in Unix seconds (none: the clock).
Result<std::string> build_read_receipt(const MessageDetail& detail, const Address& sender,
                                       std::optional<std::int64_t> now = std::nullopt);

}  // namespace kavrin_core::compose
