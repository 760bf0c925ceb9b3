/*
 * Reads what the server reports about a message without its body: which part to preview, how that
 * part is encoded, and who the envelope names. For a preview, choose_preview_part walks the
 * structure and returns a TextPartRef, preview_fetch_size says how much of that section to fetch,
 * and preview_text decodes the fetched bytes with the charset and encoding kept in the same
 * TextPartRef. The envelope functions stand apart and turn raw address fields into display names
 * and addresses.
 */
#include "decode/structure.hpp"

#include "base/text.hpp"
#include "decode/header.hpp"
#include "decode/preview.hpp"

namespace kavrin_core::decode {

using mail::BodyStructure;

TransferEncoding body_part_transfer_encoding(const BodyStructure& part) {
    using K = mail::TransferEncoding::Kind;
    const auto& enc = part.fields.encoding;
    switch (enc.kind) {
        case K::Base64: return TransferEncoding::Base64;
        case K::QuotedPrintable: return TransferEncoding::QuotedPrintable;
        // An encoding the parser left as text is still recognised after trimming and lowering, so
        // " BASE64 " counts as base64.
        case K::Other: {
            const std::string_view sent = enc.other ? std::string_view(*enc.other) : std::string_view();
            const std::string e = text::ascii_lowercase(text::trim(sent));
            if (e == "base64") return TransferEncoding::Base64;
            if (e == "quoted-printable") return TransferEncoding::QuotedPrintable;
            return TransferEncoding::Other;
        }
        // Other means the bytes are later passed through unchanged.
        default: return TransferEncoding::Other;
    }
}

std::string body_part_mime_type(const BodyStructure& part) {
    return text::ascii_lowercase(part.content_type.type + "/" + part.content_type.subtype);
}

std::optional<std::string> body_param_value(const BodyStructure& part, std::string_view name) {
    if (!part.content_type.params) return std::nullopt;
    return param_list_value(*part.content_type.params, name);
}

// Looks at the disposition alone; a name given in the content type is not consulted.
std::optional<std::string> disposition_filename(const BodyStructure& part) {
    if (!part.disposition || !part.disposition->params) return std::nullopt;
    return param_list_value(*part.disposition->params, "filename");
}

// The first charset found depth first. A text part without one does not stop the search, and
// attached messages are not entered.
std::optional<std::string> find_charset_param(const BodyStructure& s) {
    switch (s.kind) {
        case BodyStructure::Kind::Text: return body_param_value(s, "charset");
        case BodyStructure::Kind::Multipart:
            for (const BodyStructure& child : s.parts)
                if (auto c = find_charset_param(child)) return c;
            return std::nullopt;
        default: return std::nullopt;
    }
}

// wanted must be lower case: the subtype is compared without regard to case, but is_html comes
// from an exact match with "html".
std::optional<TextPartRef> choose_text_part(const BodyStructure& part, std::string_view section,
                                            std::string_view wanted) {
    if (part.kind != BodyStructure::Kind::Text || !text::iequals_ascii(part.content_type.subtype, wanted))
        return std::nullopt;
    // A text file sent as an attachment is not the message's text. Other dispositions, such as
    // inline, are accepted.
    if (part.disposition && text::ascii_lowercase(part.disposition->type) == "attachment") return std::nullopt;
    return TextPartRef{std::string(section), body_param_value(part, "charset"), wanted == "html",
                       body_part_transfer_encoding(part)};
}

// An empty prefix is meant for a multipart root. A single text part given one would get an empty
// section, which is why choose_preview_part passes "TEXT" there.
std::optional<TextPartRef> find_text_parts(const BodyStructure& part, std::string_view prefix, std::string_view wanted) {
    if (part.kind == BodyStructure::Kind::Message) return std::nullopt;
    if (part.kind != BodyStructure::Kind::Multipart) return choose_text_part(part, prefix, wanted);
    std::size_t n = 0;
    for (const BodyStructure& child : part.parts) {
        // Counts children that do not match too, because the number has to agree with the
        // server's. In a multipart whose first child holds plain and html, the html part is "1.2".
        ++n;
        const std::string section = prefix.empty() ? std::to_string(n) : std::string(prefix) + "." + std::to_string(n);
        if (auto found = find_text_parts(child, section, wanted)) return found;
    }
    return std::nullopt;
}

std::optional<TextPartRef> choose_preview_part(const BodyStructure& s) {
    if (s.kind == BodyStructure::Kind::Multipart) {
        // Two full walks, so a plain part at "2" wins over an html part at "1".
        if (auto p = find_text_parts(s, "", "plain")) return p;
        return find_text_parts(s, "", "html");
    }
    if (auto p = choose_text_part(s, "TEXT", "plain")) return p;
    return choose_text_part(s, "TEXT", "html");
}

// Counted before transfer decoding: 2048 bytes of base64 give at most 1536 bytes of text. HTML
// gets more because its markup yields no preview text.
std::size_t preview_fetch_size(const TextPartRef& part) noexcept { return part.is_html ? 8192 : 2048; }

std::string preview_text(std::string_view bytes, const TextPartRef& part) {
    return preview_from_section(bytes, part.charset ? std::optional<std::string_view>(*part.charset) : std::nullopt,
                                part.is_html, part.encoding);
}

std::optional<Address> envelope_address(const mail::EnvelopeAddress& a, std::optional<std::string_view> hint) {
    // IMAP marks the start and end of an address group with a null host, so those entries are
    // skipped.
    if (!a.mailbox || !a.host) return std::nullopt;
    const std::string mailbox = text::lossy_utf8(*a.mailbox);
    const std::string host = text::lossy_utf8(*a.host);
    Address out;
    // Either placeholder leaves the email empty, but the entry survives if it has a display name.
    if (!text::iequals_ascii(mailbox, "missing_mailbox") && !text::iequals_ascii(host, "missing_domain"))
        out.email = mailbox + "@" + host;
    if (a.name) {
        const std::string decoded = decode_header_text(*a.name, hint);
        // name may point into decoded, so it is copied out while decoded is alive.
        const std::string_view name = text::trim_unquote(decoded);
        if (!name.empty()) out.name = std::string(name);
    }
    if (out.email.empty() && !out.name) return std::nullopt;
    return out;
}

// Keeps the order and skips unusable entries, so the result can be shorter than the list. A null
// list gives an empty one.
std::vector<Address> envelope_address_list(mail::EnvelopeAddresses list,
                                           std::optional<std::string_view> hint) {
    std::vector<Address> out;
    if (!list) return out;
    for (const auto& a : *list)
        if (auto addr = envelope_address(a, hint)) out.push_back(std::move(*addr));
    return out;
}

}  // namespace kavrin_core::decode
