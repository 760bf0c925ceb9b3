/*
 * Turns decoded mail records into ordered JSON objects whose keys appear in the order they are
 * assigned. Addresses, flags and attachments have their own overloads, and the message forms nest
 * those results. Summary and detail share one field writer, so a detail object begins with the
 * same keys as a summary and adds its own after them. Absent optional values are written as null,
 * so their keys stay present.
 */
#include "decode/models.hpp"

namespace kavrin_core {
namespace {

using J = nlohmann::ordered_json;

template <class T>
J opt(const std::optional<T>& v) {
    // Both branches must be J, since a conditional needs one common type. A present but empty
    // string gives "" and not null.
    return v ? J(*v) : J(nullptr);
}

J addresses(const std::vector<Address>& list) {
    // An explicit array makes an empty list come out as [], where a default J would be null.
    J out = J::array();
    for (const Address& a : list) out.push_back(to_json(a));
    return out;
}

void summary_fields(J& j, const MessageSummary& s) {
    j["folder"] = s.folder;
    j["uid"] = s.uid;
    j["messageId"] = opt(s.message_id);
    j["subject"] = s.subject;
    j["from"] = s.from ? to_json(*s.from) : J(nullptr);
    j["to"] = addresses(s.to);
    j["cc"] = addresses(s.cc);
    j["date"] = s.date;
    j["preview"] = s.preview;
    j["flags"] = to_json(s.flags);
    j["hasAttachments"] = s.has_attachments;
    j["size"] = s.size;
    j["isBulk"] = s.is_bulk;
    j["sendAt"] = opt(s.send_at);
    j["importance"] = importance_name(s.importance);
    j["inReplyTo"] = opt(s.in_reply_to);
    j["references"] = s.references;
    j["smime"] = s.smime ? J(smime_name(*s.smime)) : J(nullptr);
}

}  // namespace

std::string_view importance_name(Importance i) noexcept {
    // With no default label, a compiler that checks enum switches can point out an enumerator
    // added later; until it gets a case it is named "normal".
    switch (i) {
        case Importance::High: return "high";
        case Importance::Low: return "low";
        case Importance::Normal: break;
    }
    return "normal";
}

std::string_view smime_name(SmimeState s) noexcept {
    switch (s) {
        case SmimeState::Signed: return "signed";
        case SmimeState::Encrypted: return "encrypted";
        case SmimeState::OpaqueSigned: break;
    }
    return "opaqueSigned";
}

J to_json(const Address& a) {
    J j;
    j["name"] = opt(a.name);
    j["email"] = a.email;
    return j;
}

J to_json(const mail::Flags& f) {
    J j;
    j["seen"] = f.seen;
    j["flagged"] = f.flagged;
    j["answered"] = f.answered;
    j["draft"] = f.draft;
    j["forwarded"] = f.forwarded;
    j["mdnSent"] = f.mdn_sent;
    j["keywords"] = f.keywords;
    return j;
}

J to_json(const Attachment& a) {
    J j;
    j["id"] = a.id;
    j["filename"] = a.filename;
    j["mimeType"] = a.mime_type;
    j["size"] = a.size;
    j["inline"] = a.is_inline;
    j["contentId"] = opt(a.content_id);
    return j;
}

J to_json(const MessageSummary& s) {
    J j = J::object();
    summary_fields(j, s);
    return j;
}

J to_json(const MessageDetail& d) {
    J j = J::object();
    // The detail binds as its MessageSummary base, so a field added to the shared writer reaches
    // both forms.
    summary_fields(j, d);
    j["replyTo"] = addresses(d.reply_to);
    j["bcc"] = addresses(d.bcc);
    j["html"] = opt(d.html);
    j["text"] = opt(d.text);
    J atts = J::array();
    for (const Attachment& a : d.attachments) atts.push_back(to_json(a));
    j["attachments"] = std::move(atts);
    j["listUnsubscribe"] = opt(d.list_unsubscribe);
    j["readReceiptTo"] = d.read_receipt_to ? to_json(*d.read_receipt_to) : J(nullptr);
    j["readReceiptMatchesSender"] = d.read_receipt_matches_sender;
    return j;
}

}  // namespace kavrin_core
