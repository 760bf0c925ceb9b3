#pragma once
// Part ids (the server's body-section numbers), MIME types, attachment records, part extraction.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "decode/mime.hpp"
#include "decode/models.hpp"

namespace kavrin_core::decode {

struct PartIdEntry {
    std::size_t index;
    std::string id;
    bool operator==(const PartIdEntry&) const = default;
};

// Leaf parts only, depth first; an attached message is one leaf.
std::vector<PartIdEntry> list_part_ids(const ParsedMessage& message);
std::string part_mime_type(const MimePart& part);
std::string strip_content_id(std::string_view text);
std::optional<std::string> part_content_id(const MimePart& part);
std::string default_attachment_name(std::string_view mime_type);
Attachment attachment_from_part(const MimePart& part, std::string_view part_id);

struct PartContent {
    Attachment attachment;
    std::string bytes;
};
// Parse: "message could not be parsed"; NotFound: "part {} not found" (the id must match exactly).
Result<PartContent> extract_message_part(std::string_view raw, std::string_view part_id);
// The same part with only its transfer encoding undone (a text part keeps its charset): the bytes
// that BODY.PEEK[id] decodes to, for saving a file as it was sent.
Result<PartContent> extract_message_part_bytes(std::string_view raw, std::string_view part_id);

}  // namespace kavrin_core::decode
