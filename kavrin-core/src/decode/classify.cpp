/*
 * Judges a message from its header fields, its MIME parameters and its body structure, without
 * reading body content. The header functions take fields already gathered into a list, and
 * is_bulk_by_headers falls back on is_automated_sender when no field settles the matter.
 * structure_has_attachments walks the part tree and stops at the first part that counts. The
 * functions keep no state, so they can be called in whatever order suits.
 */
#include "decode/classify.hpp"

#include "base/text.hpp"
#include "decode/structure.hpp"

namespace kavrin_core::decode {
namespace {

// An absent parameter and an empty one both come back as an empty string.
std::string cleaned_param(ParamSpan params, std::string_view name) {
    auto v = param_list_value(params, name);
    return v ? text::ascii_lowercase(text::trim_unquote(*v)) : std::string();
}

bool is_signature_type(std::string_view t) {
    return t == "application/pkcs7-signature" || t == "application/x-pkcs7-signature" || t == "application/pgp-signature";
}

}  // namespace

// Keeps just letters and digits of the part before the "@", so "No-Reply+42" becomes "noreply42"
// and matches. "mailerdaemon" must be the whole of it. Without an "@" the whole text is examined.
bool is_automated_sender(std::string_view email) {
    const std::string_view local = email.substr(0, email.find('@'));
    std::string reduced;
    for (char c : local) {
        const char l = text::ascii_lower(c);
        if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) reduced.push_back(l);
    }
    return reduced.find("noreply") != std::string::npos || reduced.find("donotreply") != std::string::npos ||
           reduced == "mailerdaemon";
}

bool is_bulk_by_headers(const std::vector<HeaderField>& fields, const std::optional<Address>& from) {
    for (const HeaderField& f : fields) {
        if ((text::iequals_ascii(f.name, "List-Id") || text::iequals_ascii(f.name, "List-Unsubscribe")) &&
            !text::trim(f.value).empty())
            return true;
        if (text::iequals_ascii(f.name, "Precedence")) {
            const std::string v = text::ascii_lowercase(text::trim(f.value));
            // A prefix is enough, so text after the keyword does no harm. Another value, such as
            // "first-class", leaves the later fields and the sender to decide.
            if (v.starts_with("bulk") || v.starts_with("list") || v.starts_with("junk")) return true;
        }
    }
    return from && is_automated_sender(from->email);
}

// The three headers are asked in a fixed order, and a value that is not recognised in one passes
// the question to the next.
Importance importance_from_headers(const std::vector<HeaderField>& fields) {
    if (const HeaderField* f = first_field(fields, "Importance")) {
        const std::string v = text::ascii_lowercase(text::trim(f->value));
        if (v == "high") return Importance::High;
        if (v == "normal") return Importance::Normal;
        if (v == "low") return Importance::Low;
    }
    if (const HeaderField* f = first_field(fields, "X-Priority")) {
        const std::string_view v = text::trim(f->value);
        unsigned n = 0;
        // Reads leading digits only, so "1 (Highest)" gives 1. The loop stops once n is above 255,
        // which keeps a long run of digits from overflowing; "300" is then ignored, as are 0 and 6
        // to 255.
        std::size_t digits = 0;
        while (digits < v.size() && v[digits] >= '0' && v[digits] <= '9' && n <= 255) n = n * 10 + static_cast<unsigned>(v[digits++] - '0');
        if (digits > 0 && n <= 255) {
            if (n == 1 || n == 2) return Importance::High;
            if (n == 3) return Importance::Normal;
            if (n == 4 || n == 5) return Importance::Low;
        }
    }
    if (const HeaderField* f = first_field(fields, "Priority")) {
        const std::string v = text::ascii_lowercase(text::trim(f->value));
        if (v == "urgent") return Importance::High;
        if (v == "non-urgent") return Importance::Low;
    }
    return Importance::Normal;
}

// mime_type is compared exactly, so it must be in lower case. Nothing is returned for a part that
// is not recognised as S/MIME.
std::optional<SmimeState> classify_signed_part(std::string_view mime_type, ParamSpan ct,
                                               ParamSpan disposition) {
    if (mime_type == "multipart/signed") {
        const std::string protocol = cleaned_param(ct, "protocol");
        if (protocol == "application/pkcs7-signature" || protocol == "application/x-pkcs7-signature")
            return SmimeState::Signed;
        return std::nullopt;
    }
    if (mime_type == "application/pkcs7-mime" || mime_type == "application/x-pkcs7-mime") {
        const std::string kind = cleaned_param(ct, "smime-type");
        if (kind == "signed-data") return SmimeState::OpaqueSigned;
        if (kind == "enveloped-data" || kind == "authenveloped-data") return SmimeState::Encrypted;
        // A stated but different kind, such as "certs-only", ends the matter here; the file name
        // is a hint only when no kind is given.
        if (!kind.empty()) return std::nullopt;
        if (cleaned_param(ct, "name") == "smime.p7m") return SmimeState::Encrypted;
        if (cleaned_param(disposition, "filename") == "smime.p7m") return SmimeState::Encrypted;
    }
    return std::nullopt;
}

bool structure_has_attachments(const mail::BodyStructure& part, bool in_related, bool top) {
    using K = mail::BodyStructure::Kind;
    // An empty optional never equals a literal, so the comparisons below are simply false for a
    // part without a disposition.
    const std::optional<std::string> disposition =
        part.disposition ? std::optional<std::string>(text::ascii_lowercase(part.disposition->type)) : std::nullopt;
    switch (part.kind) {
        case K::Multipart: {
            const bool related = in_related || text::iequals_ascii(part.content_type.subtype, "related");
            // Once inside multipart/related, parts nested deeper still count as related.
            for (const auto& child : part.parts)
                if (structure_has_attachments(child, related, false)) return true;
            return false;
        }
        // An enclosed message counts as an attachment; the outermost one is the mail itself.
        case K::Message: return !top;
        case K::Text:
            if (disposition == "inline") return false;
            if (disposition == "attachment") return true;
            return body_param_value(part, "name").has_value() || disposition_filename(part).has_value();
        case K::Basic: break;
    }
    const std::string mime = body_part_mime_type(part);
    // Comes before the disposition check, so a detached signature marked "attachment" is still not
    // counted.
    if (is_signature_type(mime)) return false;
    if (disposition == "attachment") return true;
    const bool has_cid = part.fields.id.has_value();
    // A part with a Content-ID inside multipart/related is taken as something the HTML shows,
    // unless it was marked "attachment" above.
    if (in_related && has_cid) return false;
    if (mime.starts_with("image/")) {
        if (disposition == "inline") return false;
        if (!disposition && has_cid) return false;
        return true;
    }
    // Outside the cases above, "inline" does not exempt a part that is not an image, so an inline
    // PDF counts.
    return true;
}

}  // namespace kavrin_core::decode
