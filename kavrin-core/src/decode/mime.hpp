#pragma once
// Our adapter over a parsed MIME message: an ordered part list (top-level part first), each part
// with its raw headers, byte offsets and a body kind, plus the HTML and text body lists.
//
// Parts refer into the caller's bytes (no copy of bodies); a ParsedMessage must not outlive them.
// Bodies are decoded on demand, so a large attachment costs nothing until its bytes are wanted.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode/params.hpp"
#include "decode/transfer.hpp"

namespace kavrin_core::decode {

enum class BodyKind { Text, Html, Binary, InlineBinary, Message, Multipart };

struct RawHeader {
    std::string_view name;
    std::string_view value;  // after the colon, continuation lines included
};

struct ParsedMessage;

struct MimePart {
    std::vector<RawHeader> headers;
    BodyKind kind = BodyKind::Text;
    std::size_t header_start = 0;  // offsets in the raw bytes of the message holding the part
    std::size_t end = 0;
    std::string_view content;  // the body as it stands (still transfer-encoded)
    TransferEncoding encoding = TransferEncoding::Other;
    std::optional<std::string> charset;         // Text and Html
    std::vector<std::size_t> children;          // Multipart: indexes into the same part list
    std::unique_ptr<ParsedMessage> message;     // Message: the attached message

    // The last header of that name (ASCII case-insensitive): the last occurrence is the one used.
    std::optional<std::string_view> header(std::string_view name) const;
    std::optional<ContentTypeValue> content_type() const;         // nothing when missing or unreadable
    std::optional<ContentTypeValue> content_disposition() const;
};

struct ParsedMessage {
    std::string_view raw;
    std::vector<MimePart> parts;
    std::vector<std::size_t> html_body, text_body;
    std::shared_ptr<const std::string> owned;  // an attached message that had to be decoded first
};

struct MimeLimits {
    int message_depth = 3;      // attached messages parsed as messages down to this depth
    int multipart_depth = 64;   // deeper multiparts are kept as opaque bodies
};

// Nothing when the bytes hold no message (no header field at all).
std::unique_ptr<ParsedMessage> parse_mime_message(std::string_view raw, const MimeLimits& limits = {});

// Only the top-level header block, read as parse_mime_message reads it (nothing when there is no header
// field): the body is never looked at, so a message of any size costs its headers only.
std::optional<std::vector<RawHeader>> parse_top_level_headers(std::string_view raw);

// Decoded bytes of a part: UTF-8 text for Text and Html, transfer-decoded bytes for binaries,
// the attached message's raw bytes for Message; empty for Multipart.
std::string part_bytes(const MimePart& part);
// The part's own bytes when part_bytes would give them back unchanged (text without a transfer encoding,
// already valid UTF-8 under its label), so a caller holding the message can take them without a copy.
std::optional<std::string_view> part_text_as_it_stands(const MimePart& part);
// The bytes as the sender attached them: only the transfer encoding undone, text left in its own
// charset; the attached message's raw bytes for Message; empty for Multipart.
std::string part_transfer_bytes(const MimePart& part);
// The same length without building the bytes where that is cheap.
std::size_t part_size(const MimePart& part);

}  // namespace kavrin_core::decode
