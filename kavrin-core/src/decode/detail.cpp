/*
 * Builds the full detail record of one message from its raw bytes. Both public functions lead to
 * build_detail, which parses the MIME tree, builds the bodies and fills the record from the top
 * part's headers. The charset of the first text part that names one serves as a hint for header
 * bytes that are not valid UTF-8. The order of steps matters: parsed parts may point into the raw
 * bytes, so the variant that takes over the caller's string cuts it only at the very end.
 */
#include "decode/detail.hpp"

#include <chrono>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/time.hpp"
#include "compose/text.hpp"
#include "decode/address.hpp"
#include "decode/charset.hpp"
#include "decode/classify.hpp"
#include "decode/email_syntax.hpp"
#include "decode/header.hpp"
#include "decode/mime.hpp"
#include "decode/parts.hpp"
#include "decode/preview.hpp"

namespace kavrin_core::decode {
namespace {

// Header bytes as text: UTF-8 when valid, else by the message's charset (windows-1252 without one).
std::string header_text(std::string_view raw, const std::optional<std::string>& hint) {
    if (text::is_valid_utf8(raw)) return std::string(raw);
    // A string made here for the fallback lives until the call has returned, so the view of it
    // stays good for the whole decode.
    return charset_decoder_for_label(raw, std::string_view(hint ? *hint : std::string("windows-1252")));
}

std::vector<Address> collect_addresses(const MimePart& top, std::string_view name, const std::optional<std::string>& hint,
                                       ParsedAddressList* parsed_out = nullptr) {
    std::vector<Address> out;
    const auto raw = top.header(name);
    if (!raw) return out;
    ParsedAddressList list = parse_address_list(header_text(*raw, hint));
    for (ParsedAddress& a : list.entries) out.push_back(Address{std::move(a.name), std::move(a.email)});
    if (parsed_out) *parsed_out = std::move(list);
    return out;
}

std::vector<std::string> message_ids_from_header(const MimePart& top, std::string_view name) {
    const auto raw = top.header(name);
    if (!raw) return {};
    return parse_message_id_list(text::collapse_whitespace(text::lossy_utf8(*raw)));
}

std::vector<HeaderField> raw_header_list(const MimePart& top) {
    std::vector<HeaderField> out;
    out.reserve(top.headers.size());
    for (const RawHeader& h : top.headers) {
        // A field whose value is not valid UTF-8 is left out, so the bulk, importance and
        // read-receipt checks do not see it.
        if (!text::is_valid_utf8(h.value)) continue;
        out.push_back({std::string(h.name), text::collapse_whitespace(h.value)});
    }
    return out;
}

std::optional<std::int64_t> header_date(const MimePart& top) {
    const auto raw = top.header("Date");
    if (!raw) return std::nullopt;
    const auto p = parse_rfc2822_date(text::lossy_utf8(*raw));
    if (!p) return std::nullopt;
    // Out-of-range fields make the Date header count as absent, and build_detail goes on to its
    // next source. A leap second, 60, is refused too.
    if (p->year < 1900 || p->year > 3000 || p->month < 1 || p->month > 12 || p->day < 1 || p->day > 31 ||
        p->hour > 23 || p->minute > 59 || p->second > 59 || p->zone_hours > 23 || p->zone_minutes > 59)
        return std::nullopt;
    return unix_seconds_of(*p);
}

std::optional<std::string> first_charset(const ParsedMessage& m) {
    for (const MimePart& p : m.parts)
        if ((p.kind == BodyKind::Text || p.kind == BodyKind::Html) && p.charset) return p.charset;
    return std::nullopt;
}

std::optional<Address> read_receipt_to(const std::vector<HeaderField>& headers) {
    const HeaderField* found = nullptr;
    for (const HeaderField& h : headers) {
        if (!text::iequals_ascii(h.name, "Disposition-Notification-To")) continue;
        // A second such field makes the request ambiguous, so none is reported, even if both name
        // the same address.
        if (found) return std::nullopt;
        found = &h;
    }
    if (!found || found->value.empty()) return std::nullopt;
    const ParsedAddressList list = parse_address_list(found->value);
    // A receipt goes to exactly one mailbox: a group, an empty list or several addresses give
    // nothing.
    if (list.has_group || list.entries.size() != 1) return std::nullopt;
    const ParsedAddress& a = list.entries.front();
    const std::string email(text::trim(a.email));
    if (email.empty() || !is_valid_email_address(email)) return std::nullopt;
    std::optional<std::string> name;
    if (a.name) {
        std::string n = text::collapse_whitespace(*a.name);
        if (!n.empty()) name = std::move(n);
    }
    return Address{std::move(name), email};
}

// Ignores ASCII case in the whole address, including the part before the "@".
bool same_address(std::string_view a, std::string_view b) { return text::iequals_ascii(text::trim(a), text::trim(b)); }

// With an owner, a text that stands in the message as it is becomes the owner's string, cut to the text, in
// place of a copy: for a large plain message that copy was the most of the work after the fetch.
Result<MessageDetail> build_detail(std::string_view folder, std::uint32_t uid, std::string_view raw, std::string* owner,
                                   mail::Flags flags, std::optional<std::string_view> internal_date, std::uint32_t size,
                                   const DetailOptions& options) {
    const auto msg = parse_mime_message(raw);
    if (!msg) return CoreError::parse(fmt::format("message {} could not be parsed", uid));
    const MimePart& top = msg->parts[0];
    const std::optional<std::string> hint = first_charset(*msg);

    // The last argument allows build_bodies to leave the text as a view in text_as_it_stands. That
    // is allowed only with an owner, since the end of this function cuts the owner's string to
    // that view.
    MessageBodies bodies = build_bodies(*msg, options.max_embedded_bytes, owner != nullptr);
    MessageDetail d;
    d.folder = std::string(folder);
    d.uid = uid;
    const std::vector<Address> from = collect_addresses(top, "From", hint);
    if (!from.empty()) d.from = from.front();

    // The first source that works wins: the Date header, the server's internal date, options.now,
    // then the clock.
    std::int64_t when;
    if (auto t = header_date(top)) when = *t;
    else if (auto i = internal_date ? parse_internal_date(*internal_date) : std::nullopt) when = i->unix_seconds;
    else if (options.now) when = *options.now;
    else when = now_unix_seconds();
    d.date = format_rfc3339(when);

    const std::vector<HeaderField> headers = raw_header_list(top);
    if (const HeaderField* f = first_field(headers, "List-Unsubscribe"); f && !f->value.empty())
        d.list_unsubscribe = f->value;

    const auto ct = top.content_type();
    const auto cd = top.content_disposition();
    d.smime = classify_signed_part(part_mime_type(top), ct ? ct->params : ParamList{}, cd ? cd->params : ParamList{});
    // The content of encrypted and opaque-signed mail is not shown as a body. This must come
    // before the preview is made, which would otherwise be drawn from that content; clearing
    // text_as_it_stands also keeps the owner from being cut below.
    if (d.smime == SmimeState::Encrypted || d.smime == SmimeState::OpaqueSigned) {
        bodies.html.reset();
        bodies.text.reset();
        bodies.text_as_it_stands.reset();
    }

    // The last id is taken if the header holds several, while In-Reply-To below uses its first.
    if (auto id = message_ids_from_header(top, "Message-ID"); !id.empty()) d.message_id = std::move(id.back());
    // Raw bytes become text first and encoded words are decoded after, as those carry charsets of
    // their own.
    if (const auto s = top.header("Subject")) d.subject = text::collapse_whitespace(decode_encoded_words(header_text(*s, hint)));
    d.to = collect_addresses(top, "To", hint);
    d.cc = collect_addresses(top, "Cc", hint);
    // Views either bodies.text or the raw bytes. The preview has to be made before bodies.text is
    // moved away.
    const std::string_view text = bodies.text ? std::string_view(*bodies.text) : bodies.text_as_it_stands.value_or("");
    d.preview = clean_preview_text(text);
    d.flags = std::move(flags);
    // A message whose attachments are all inline reports none.
    for (const Attachment& a : bodies.attachments) d.has_attachments = d.has_attachments || !a.is_inline;
    d.size = size;
    d.is_bulk = is_bulk_by_headers(headers, d.from);
    // A value that does not parse leaves send_at unset; one that does is written out anew from its
    // Unix time.
    if (const HeaderField* f = first_field(headers, "X-Pelora-Send-At"))
        if (auto t = parse_rfc3339(text::trim(f->value))) d.send_at = format_rfc3339(t->unix_seconds);
    d.importance = importance_from_headers(headers);
    if (auto ids = message_ids_from_header(top, "In-Reply-To"); !ids.empty()) d.in_reply_to = std::move(ids.front());
    d.references = message_ids_from_header(top, "References");
    d.reply_to = collect_addresses(top, "Reply-To", hint);
    d.bcc = collect_addresses(top, "Bcc", hint);
    d.html = std::move(bodies.html);
    d.text = std::move(bodies.text);
    d.attachments = std::move(bodies.attachments);
    d.read_receipt_to = read_receipt_to(headers);
    // Needs d.from and d.reply_to filled in already: the receipt address matches if it equals the
    // sender or one of the Reply-To addresses.
    if (d.read_receipt_to) {
        const std::string& r = d.read_receipt_to->email;
        bool match = d.from && same_address(r, d.from->email);
        for (const Address& a : d.reply_to) match = match || same_address(r, a.email);
        d.read_receipt_matches_sender = match;
    }
    // Relies on bodies.text being empty here, so that text still views the owner's buffer and the
    // pointer difference gives its offset.
    if (bodies.text_as_it_stands) {
        // the last use of raw: everything above that pointed into it is copied out by now
        const std::size_t start = static_cast<std::size_t>(text.data() - owner->data());
        // The tail goes first, while start still counts from the old beginning. With 1000 bytes
        // and a text of 700 at offset 200, this drops everything from 900 and the next line drops
        // the first 200, which leaves the 700.
        owner->erase(start + text.size());
        owner->erase(0, start);
        d.text = std::move(*owner);
    }
    return d;
}

}  // namespace

// Without an owner the caller's bytes are left unchanged, and the text in the result is a string
// of its own.
Result<MessageDetail> build_message_detail(std::string_view folder, std::uint32_t uid, std::string_view raw,
                                           mail::Flags flags, std::optional<std::string_view> internal_date,
                                           std::uint32_t size, const DetailOptions& options) {
    return build_detail(folder, uid, raw, nullptr, std::move(flags), internal_date, size, options);
}

Result<MessageDetail> build_message_detail_taking(std::string_view folder, std::uint32_t uid, std::string&& raw,
                                           mail::Flags flags, std::optional<std::string_view> internal_date,
                                           std::uint32_t size, const DetailOptions& options) {
    // The view and the pointer name the same string, which the offset arithmetic in build_detail
    // depends on. After success the caller must not count on the content of raw; after a parse
    // error it has not been touched.
    return build_detail(folder, uid, raw, &raw, std::move(flags), internal_date, size, options);
}

}  // namespace kavrin_core::decode
