/*
 * Judges a message by its header block and reads the subject and date out of it. read_mail_headers
 * splits the block once; the other functions then look fields up by name through last() and decode
 * the values they need. The fields stay views into the message bytes, so the message must outlive
 * the MailHeaders and whatever last() returns.
 */
#include "mbox/mail_headers.hpp"

#include "base/text.hpp"
#include "decode/address.hpp"
#include "decode/header.hpp"

namespace kavrin_core::mbox {
namespace {

bool has_addresses(std::optional<std::string_view> raw) {
    if (!raw) return false;
    const decode::ParsedAddressList list = decode::parse_address_list(text::lossy_utf8(*raw));
    // A group counts even without entries, so a header that names only an empty group still
    // passes.
    return list.has_group || !list.entries.empty();
}

}  // namespace

std::optional<std::string_view> MailHeaders::last(std::string_view name) const {
    for (auto it = fields.rbegin(); it != fields.rend(); ++it)
        if (text::iequals_ascii(it->name, name)) return it->value;
    return std::nullopt;
}

std::optional<MailHeaders> read_mail_headers(std::string_view message) {
    auto fields = decode::parse_top_level_headers(message);
    if (!fields) return std::nullopt;
    return MailHeaders{std::move(*fields)};
}

std::optional<std::string> subject_text(const MailHeaders& headers) {
    const auto raw = headers.last("Subject");
    if (!raw) return std::nullopt;
    std::string t = decode::decode_header_text(*raw, std::nullopt);
    // Trimming is for the test alone; the text is returned as decoded.
    if (text::trim(t).empty()) return std::nullopt;
    return t;
}

std::optional<DateTime> date_value(const MailHeaders& headers) {
    const auto raw = headers.last("Date");
    if (!raw) return std::nullopt;
    const auto p = parse_rfc2822_date(text::lossy_utf8(*raw));
    if (!p) return std::nullopt;
    // Second 60 is let through for leap seconds; a zone may reach 23:59 at most.
    if (p->year < 1900 || p->year > 3000 || p->month < 1 || p->month > 12 || p->day < 1 || p->day > 31 ||
        p->hour > 23 || p->minute > 59 || p->second > 60 || p->zone_hours > 23 || p->zone_minutes > 59)
        return std::nullopt;
    // The zone is kept as signed minutes: sign -1 with 5 hours and 30 minutes gives -330.
    return DateTime{unix_seconds_of(*p), p->zone_sign * (p->zone_hours * 60 + p->zone_minutes)};
}

bool looks_like_mail(const MailHeaders& headers) {
    if (has_addresses(headers.last("From")) || has_addresses(headers.last("To")) || has_addresses(headers.last("Cc")))
        return true;
    if (subject_text(headers)) return true;
    if (date_value(headers)) return true;
    if (const auto id = headers.last("Message-ID"); id && !decode::parse_message_id_list(text::lossy_utf8(*id)).empty())
        return true;
    const auto received = headers.last("Received");
    return received && text::is_valid_utf8(*received);
}

}  // namespace kavrin_core::mbox
