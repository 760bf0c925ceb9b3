/*
 * Plain value records for a decoded message: a summary, and a detail that extends it with bodies,
 * attachments and further addresses. Their text is held in std::string, so it does not depend on
 * the raw message staying in memory. Optional members tell an absent value from an empty one, and
 * the to_json overloads turn each record into ordered JSON.
 */
#pragma once
// The decoded records the front end sees, with their JSON forms (field order fixed, nulls written).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mail/flags.hpp"

namespace kavrin_core {

struct Address {
    std::optional<std::string> name;
    std::string email;
    bool operator==(const Address&) const = default;
};

enum class Importance { Normal, High, Low };
enum class SmimeState { Signed, Encrypted, OpaqueSigned };

struct Attachment {
    std::string id;  // the part's section number, "1", "1.2", ...
    std::string filename;
    std::string mime_type;  // lower case
    // Longer parts are stored as 4294967295, so that value means at least that many bytes.
    std::uint32_t size = 0;
    bool is_inline = false;
    std::optional<std::string> content_id;
    bool operator==(const Attachment&) const = default;
};

struct MessageSummary {
    std::string folder;
    std::uint32_t uid = 0;
    std::optional<std::string> message_id;
    std::string subject;
    std::optional<Address> from;
    std::vector<Address> to, cc;
    std::string date;  // RFC 3339, UTC
    std::string preview;
    mail::Flags flags;
    bool has_attachments = false;
    std::uint32_t size = 0;
    bool is_bulk = false;
    std::optional<std::string> send_at;
    Importance importance = Importance::Normal;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
    std::optional<SmimeState> smime;
    bool operator==(const MessageSummary&) const = default;
};

// A detail can be passed where a summary is expected. Its defaulted comparison covers the base
// part as well as the members added here.
struct MessageDetail : MessageSummary {
    std::vector<Address> reply_to, bcc;
    std::optional<std::string> html, text;
    std::vector<Attachment> attachments;
    std::optional<std::string> list_unsubscribe;
    std::optional<Address> read_receipt_to;
    bool read_receipt_matches_sender = false;
    bool operator==(const MessageDetail&) const = default;
};

// Both functions return views of string literals, which stay valid for the whole run.
std::string_view importance_name(Importance i) noexcept;
std::string_view smime_name(SmimeState s) noexcept;

nlohmann::ordered_json to_json(const Address& a);
nlohmann::ordered_json to_json(const mail::Flags& f);
nlohmann::ordered_json to_json(const Attachment& a);
nlohmann::ordered_json to_json(const MessageSummary& s);
nlohmann::ordered_json to_json(const MessageDetail& d);

}  // namespace kavrin_core
