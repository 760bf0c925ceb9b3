#pragma once
// The full record of an opened message (or the summary fields of a header block alone).

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "decode/bodies.hpp"
#include "decode/models.hpp"

namespace kavrin_core::decode {

struct DetailOptions {
    std::optional<std::int64_t> now;  // UTC seconds for a message without a usable date; the clock when absent
    std::size_t max_embedded_bytes = kMaxEmbeddedBytes;
};

// Parse: "message {uid} could not be parsed".
Result<MessageDetail> build_message_detail(std::string_view folder, std::uint32_t uid, std::string_view raw,
                                           mail::Flags flags, std::optional<std::string_view> internal_date,
                                           std::uint32_t size, const DetailOptions& options = {});
// The same; a text part that is the message's own bytes is taken from raw instead of copied, and raw is left
// empty or cut down to it.
Result<MessageDetail> build_message_detail_taking(std::string_view folder, std::uint32_t uid, std::string&& raw,
                                           mail::Flags flags, std::optional<std::string_view> internal_date,
                                           std::uint32_t size, const DetailOptions& options = {});

}  // namespace kavrin_core::decode
