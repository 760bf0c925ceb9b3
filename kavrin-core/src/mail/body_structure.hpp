#pragma once
// A message's MIME tree as the server describes it (BODYSTRUCTURE): the response reader builds it,
// the decoder reads it. Text fields are UTF-8 text; NIL is an empty optional.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mail/boxed.hpp"
#include "mail/envelope.hpp"

namespace kavrin_core::mail {

using BodyParams = std::vector<std::pair<std::string, std::string>>;

struct ContentType {
    std::string type, subtype;
    std::optional<BodyParams> params;
    bool operator==(const ContentType&) const = default;
};

struct ContentDisposition {
    std::string type;
    std::optional<BodyParams> params;
    bool operator==(const ContentDisposition&) const = default;
};

struct TransferEncoding {
    enum class Kind { SevenBit, EightBit, Binary, Base64, QuotedPrintable, Other };
    Kind kind = Kind::SevenBit;
    Boxed<std::string> other;  // the encoding as sent, for Other only: boxed, a part is 24 bytes smaller
    bool operator==(const TransferEncoding&) const = default;
};

struct BodyPartFields {
    Boxed<std::string> id, description;  // rarely sent: boxed, a part is smaller by 64 bytes
    TransferEncoding encoding;
    std::uint32_t octets = 0;
    bool operator==(const BodyPartFields&) const = default;
};

struct BodyExtension {
    enum class Kind { Number, Text, List };
    Kind kind = Kind::Text;
    std::uint32_t number = 0;
    std::optional<std::string> text;
    std::vector<BodyExtension> list;
    bool operator==(const BodyExtension&) const = default;
};

// The extension data after a part's disposition, and a single part's MD5: rarely sent and read by
// nobody, so a part holds them apart (null when all are absent) and stays small.
struct BodyTail {
    std::optional<std::string> md5;                       // single parts
    std::optional<std::vector<std::string>> language;
    std::optional<std::string> location;
    std::optional<BodyExtension> extension;               // what follows the location
};

struct BodyStructure {
    enum class Kind { Basic, Text, Message, Multipart };
    Kind kind = Kind::Basic;
    // common fields
    ContentType content_type;
    Boxed<ContentDisposition> disposition;  // boxed: most parts have none
    // single-part fields (Basic, Text, Message)
    BodyPartFields fields;
    std::uint32_t lines = 0;                    // Text, Message
    std::unique_ptr<Envelope> envelope;         // Message: the enclosed message's envelope
    std::unique_ptr<BodyStructure> body;        // Message: the enclosed message's tree
    std::vector<BodyStructure> parts;           // Multipart: the children in order
    std::unique_ptr<BodyTail> tail;             // null when the server sent none of it
};

}  // namespace kavrin_core::mail
