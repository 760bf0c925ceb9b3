#pragma once
// The outgoing message as the composer sends it (UiOutgoing, read from a command's arguments) and as
// the MIME builder and the submission take it (OutgoingMessage, every attachment carrying its own
// content or a path). The readers are pure and answer the strict reader's refusal texts.
//
//   auto msg = json::read_arg<compose::UiOutgoing>(args, "send_message", "message");
//   auto draft = json::read_optional_arg<compose::DraftRef>(args, "send_message", "draft");

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_reader.hpp"
#include "decode/models.hpp"  // Address, Importance

namespace kavrin_core::compose {

// A part of a stored message that is fetched to become an attachment's content.
struct ImapPart {
    std::string folder;
    std::uint32_t uid = 0;
    std::string part_id;
    bool operator==(const ImapPart&) const = default;
};

struct UiAttachment {
    std::string filename;
    std::string mime_type;
    std::optional<std::string> data_base64;  // base64, or a data: URL
    std::optional<ImapPart> imap_part;
    std::optional<std::string> path;
    bool operator==(const UiAttachment&) const = default;
};

struct OutgoingAttachment {
    std::string filename;
    std::string mime_type;
    std::optional<std::string> data_base64;
    std::optional<std::string> path;
    bool operator==(const OutgoingAttachment&) const = default;
};

// The fields both forms share; only the attachments differ.
template <class AttachmentT>
struct OutgoingFields {
    std::vector<Address> to, cc, bcc;
    std::string subject;
    std::string html;
    std::string text;
    std::vector<AttachmentT> attachments;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
    std::optional<std::string> send_at;  // RFC 3339, judged by the builder
    Importance importance = Importance::Normal;
    bool request_read_receipt = false;
    bool operator==(const OutgoingFields&) const = default;
};

using UiOutgoing = OutgoingFields<UiAttachment>;
using OutgoingMessage = OutgoingFields<OutgoingAttachment>;

// A stored draft: where it lies.
struct DraftRef {
    std::string folder;
    std::uint32_t uid = 0;
    bool operator==(const DraftRef&) const = default;
};

// {"folder": ..., "uid": ...}, keys in that order.
nlohmann::ordered_json to_json(const DraftRef& d);

// Every field carried over; attachments as given, without their ImapPart (the caller fetches those
// first and puts the content into dataBase64).
OutgoingMessage without_imap_parts(UiOutgoing message);

}  // namespace kavrin_core::compose

namespace kavrin_core::json {

// An address as input: email required, name optional (null is none).
template <>
struct Reader<Address> {
    static ReadResult<Address> read(JsonRef v);
};
template <>
struct Reader<compose::ImapPart> {
    static ReadResult<compose::ImapPart> read(JsonRef v);
};
template <>
struct Reader<compose::UiAttachment> {
    static ReadResult<compose::UiAttachment> read(JsonRef v);
};
template <>
struct Reader<compose::UiOutgoing> {
    static ReadResult<compose::UiOutgoing> read(JsonRef v);
};
template <>
struct Reader<compose::DraftRef> {
    static ReadResult<compose::DraftRef> read(JsonRef v);
};
// "high", "normal" or "low", matched with their case.
template <>
struct Reader<Importance> {
    static ReadResult<Importance> read(JsonRef v);
};

}  // namespace kavrin_core::json
