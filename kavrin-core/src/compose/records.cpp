/*
 * Moves outgoing mail between three shapes: command JSON, the composer's record and the builder's
 * record. The struct readers fill a fresh local through a Record that lists its keys, and hand
 * that local back only after the read has succeeded, so no caller sees half a record. A whole
 * message is read first; the caller then fetches stored parts, and without_imap_parts comes last,
 * since it drops the references to them.
 */
#include "compose/records.hpp"

#include <array>

namespace kavrin_core::compose {

// The keys are the two that the DraftRef reader requires, so the output can come back in as a
// command argument.
nlohmann::ordered_json to_json(const DraftRef& d) {
    nlohmann::ordered_json j;
    j["folder"] = d.folder;
    j["uid"] = d.uid;
    return j;
}

// Takes the message by value so that long bodies and base64 content are moved, not copied; a
// caller done with its message passes it with std::move.
OutgoingMessage without_imap_parts(UiOutgoing m) {
    OutgoingMessage out;
    out.to = std::move(m.to);
    out.cc = std::move(m.cc);
    out.bcc = std::move(m.bcc);
    out.subject = std::move(m.subject);
    out.html = std::move(m.html);
    out.text = std::move(m.text);
    out.attachments.reserve(m.attachments.size());
    // An attachment whose only source was its imap_part comes out with neither data_base64 nor
    // path, so its content has to be in place before this call.
    for (auto& a : m.attachments)
        out.attachments.push_back(OutgoingAttachment{std::move(a.filename), std::move(a.mime_type),
                                                     std::move(a.data_base64), std::move(a.path)});
    out.in_reply_to = std::move(m.in_reply_to);
    out.references = std::move(m.references);
    out.send_at = std::move(m.send_at);
    out.importance = m.importance;
    out.request_read_receipt = m.request_read_receipt;
    return out;
}

}  // namespace kavrin_core::compose

namespace kavrin_core::json {

namespace {
// The row count is part of the array's type, so a new level needs the 3 raised along with its row.
constexpr std::array<Variant<Importance>, 3> kImportance{{
    {"high", Importance::High},
    {"normal", Importance::Normal},
    {"low", Importance::Low},
}};
}  // namespace

ReadResult<Importance> Reader<Importance>::read(JsonRef v) {
    return read_unit_variant<Importance>(v, kImportance);
}

ReadResult<Address> Reader<Address>::read(JsonRef v) {
    Address a;
    KC_TRY_VOID(Record("struct Address").optional("name", a.name).required("email", a.email).read(v));
    return a;
}

ReadResult<compose::ImapPart> Reader<compose::ImapPart>::read(JsonRef v) {
    compose::ImapPart p;
    KC_TRY_VOID(Record("struct ImapPart")
                    .required("folder", p.folder)
                    .required("uid", p.uid)
                    .required("partId", p.part_id)
                    .read(v));
    return p;
}

// None of the three content sources is required and they do not exclude one another here: an
// attachment with none, or with several, passes the reader.
ReadResult<compose::UiAttachment> Reader<compose::UiAttachment>::read(JsonRef v) {
    compose::UiAttachment a;
    KC_TRY_VOID(Record("struct UiAttachment")
                    .required("filename", a.filename)
                    .required("mimeType", a.mime_type)
                    .optional("dataBase64", a.data_base64)
                    .optional("imapPart", a.imap_part)
                    .optional("path", a.path)
                    .read(v));
    return a;
}

ReadResult<compose::UiOutgoing> Reader<compose::UiOutgoing>::read(JsonRef v) {
    // The order of the calls below is part of the input format, because the array form goes by
    // position.
    compose::UiOutgoing m;
    // In the array form the values up to inReplyTo must be there; those after it may be left out.
    KC_TRY_VOID(Record("struct UiOutgoing")
                    .defaulted("to", m.to)
                    .defaulted("cc", m.cc)
                    .defaulted("bcc", m.bcc)
                    .defaulted("subject", m.subject)
                    .defaulted("html", m.html)
                    .defaulted("text", m.text)
                    .defaulted("attachments", m.attachments)
                    .optional("inReplyTo", m.in_reply_to)
                    .defaulted("references", m.references)
                    .defaulted("sendAt", m.send_at)
                    .defaulted("importance", m.importance)
                    .defaulted("requestReadReceipt", m.request_read_receipt)
                    .read(v));
    return m;
}

ReadResult<compose::DraftRef> Reader<compose::DraftRef>::read(JsonRef v) {
    compose::DraftRef d;
    KC_TRY_VOID(Record("struct DraftRef").required("folder", d.folder).required("uid", d.uid).read(v));
    return d;
}

}  // namespace kavrin_core::json
