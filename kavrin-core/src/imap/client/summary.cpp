// Summaries, preview plans and part records built from fetched rows (pure parts).
#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/time.hpp"
#include "compose/text.hpp"
#include "decode/classify.hpp"
#include "decode/detail.hpp"
#include "decode/filename.hpp"
#include "decode/header.hpp"
#include "decode/preview.hpp"
#include "imap/client/messages.hpp"
#include "imap/client/uids.hpp"
#include "mail/flags.hpp"

namespace kavrin_core::imap {

namespace {

// Turns fetched rows into message summaries, preview texts and part contents, with no network
// access of its own. A row with an envelope goes through summary_from_row, one with only a header
// block through summary_from_header_block. Previews take two steps around a fetch: plan_previews
// picks a part and builds the commands, and decode_previews needs that same plan to read the
// answers. For a single part, find_body_part locates its description by section number and
// part_content_from combines it with the fetched bytes.
std::optional<std::string_view> as_view(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return std::string_view(*s);
}

// Takes a charset from the body to serve as a hint when decoding header text. A text message gives
// its own charset and a multipart is searched for one; other kinds give no hint.
std::optional<std::string> header_charset(const FetchRow& row) {
    if (!row.body_structure) return std::nullopt;
    const mail::BodyStructure& top = row.body_structure->root();
    if (top.kind == mail::BodyStructure::Kind::Text) return decode::body_param_value(top, "charset");
    if (top.kind == mail::BodyStructure::Kind::Multipart) return decode::find_charset_param(top);
    return std::nullopt;
}

std::optional<std::int64_t> envelope_date(std::string_view raw) {
    const std::string t(text::trim(text::lossy_utf8(raw)));
    if (t.empty()) return std::nullopt;
    const auto p = parse_rfc2822_date(t);
    if (!p) return std::nullopt;
    // Out-of-range fields are turned down before the conversion to seconds. A leap second written
    // as :60 also fails, and summary_from_row then falls back to INTERNALDATE.
    if (p->year < 1900 || p->year > 3000 || p->month < 1 || p->month > 12 || p->day < 1 || p->day > 31 ||
        p->hour > 23 || p->minute > 59 || p->second > 59 || p->zone_hours > 23 || p->zone_minutes > 59)
        return std::nullopt;
    return unix_seconds_of(*p);
}

std::optional<std::string> send_at_of(const std::vector<decode::HeaderField>& fields) {
    const decode::HeaderField* f = decode::first_field(fields, "X-Pelora-Send-At");
    if (!f) return std::nullopt;
    std::string v(text::trim(f->value));
    // Index 10 is the place right after a ten-character date. A space or small t there becomes T,
    // so "2024-03-05 14:07:09Z" is parsed as "2024-03-05T14:07:09Z".
    if (v.size() > 10 && (v[10] == ' ' || v[10] == 't')) v[10] = 'T';
    const auto dt = parse_rfc3339(v);
    if (!dt) return std::nullopt;
    // Written anew from the Unix seconds, so the offset used in the header is not carried over.
    return format_rfc3339(dt->unix_seconds);
}

std::span<const mail::BodyParam> params_or_empty(const mail::BodyParams& p) {
    return p ? *p : std::span<const mail::BodyParam>();
}

}  // namespace

MessageSummary summary_from_row(std::string_view folder, std::uint32_t uid, const FetchRow& row, std::string preview,
                                std::int64_t now) {
    MessageSummary s;
    // Stands in for a missing envelope, so the reads below need no separate branch.
    const mail::Envelope empty_env;
    const mail::Envelope& env = row.envelope ? *row.envelope : empty_env;
    const std::optional<std::string> charset = header_charset(row);
    // The hint points into charset, which must therefore outlive the decoding calls below.
    const auto hint = as_view(charset);
    const FetchSection* header = row.section("HEADER");
    const std::vector<decode::HeaderField> fields =
        header ? decode::split_header_fields(header->data) : std::vector<decode::HeaderField>{};

    s.folder = std::string(folder);
    s.uid = uid;
    if (env.message_id()) s.message_id = compose::strip_angle_brackets(text::lossy_utf8(*env.message_id()));
    s.subject = env.subject() ? decode::decode_header_text(*env.subject(), hint) : std::string();
    // Only the first From address is kept. It has to be set before the bulk check further down,
    // which reads it.
    auto from = decode::envelope_address_list(env.from(), hint);
    if (!from.empty()) s.from = std::move(from.front());
    s.to = decode::envelope_address_list(env.to(), hint);
    s.cc = decode::envelope_address_list(env.cc(), hint);
    // The date comes from the first usable source: the envelope, then INTERNALDATE, then now.
    std::optional<std::int64_t> when;
    if (env.date()) when = envelope_date(*env.date());
    if (!when && row.internal_date)
        if (auto d = parse_internal_date(*row.internal_date)) when = d->unix_seconds;
    s.date = format_rfc3339(when.value_or(now));
    s.preview = std::move(preview);
    s.flags = mail::flags_from_list(row.flags);
    s.has_attachments = row.body_structure && decode::has_attachment_parts(row.body_structure->root(), false, true);
    s.size = row.size.value_or(0);
    s.is_bulk = decode::is_bulk_by_headers(fields, s.from);
    s.send_at = send_at_of(fields);
    s.importance = decode::importance_from_headers(fields);
    // The fetched header is tried first and the envelope only if it gave no id. When several ids
    // are listed, the first one is taken.
    if (const auto* irt = decode::first_field(fields, "In-Reply-To")) {
        auto ids = decode::parse_message_id_list(irt->value);
        if (!ids.empty()) s.in_reply_to = std::move(ids.front());
    }
    if (!s.in_reply_to && env.in_reply_to()) {
        auto ids = decode::parse_message_id_list(text::lossy_utf8(*env.in_reply_to()));
        if (!ids.empty()) s.in_reply_to = std::move(ids.front());
    }
    if (const auto* refs = decode::first_field(fields, "References")) s.references = decode::parse_message_id_list(refs->value);
    if (row.body_structure) {
        // Only the outermost part is classified, so a signed part nested deeper does not set this
        // field.
        const mail::BodyStructure& top = row.body_structure->root();
        s.smime = decode::classify_signed_part(decode::body_part_mime_type(top), params_or_empty(top.content_type.params),
                                               top.disposition ? params_or_empty(top.disposition->params)
                                                               : std::span<const mail::BodyParam>());
    }
    return s;
}

std::optional<MessageSummary> summary_from_header_block(std::string_view folder, std::uint32_t uid, const FetchRow& row) {
    const FetchSection* header = row.section("HEADER");
    if (!header) return std::nullopt;
    std::optional<std::string_view> idate;
    if (row.internal_date) idate = *row.internal_date;
    // Parses the header bytes as if they were a whole message, which yields the same kind of
    // fields without an envelope. If that fails the row gives no summary.
    auto detail = decode::build_message_detail(folder, uid, header->data, mail::flags_from_list(row.flags), idate,
                                               row.size.value_or(0));
    if (!detail.ok()) return std::nullopt;
    // Moves just the MessageSummary base out of the detail; the rest of the detail is dropped.
    MessageSummary s = static_cast<MessageSummary&&>(std::move(detail).value());
    s.preview.clear();
    // There is no body structure to inspect, so the top Content-Type decides: multipart/mixed
    // counts as having attachments, multipart/alternative does not.
    s.has_attachments = false;
    for (const auto& f : decode::split_header_fields(header->data))
        if (text::iequals_ascii(f.name, "Content-Type") && text::istarts_with_ascii(text::ascii_lowercase(f.value), "multipart/mixed"))
            s.has_attachments = true;
    return s;
}

PreviewPlan plan_previews(const FetchRows& rows) {
    PreviewPlan plan;
    // Messages that want the same section and byte count share a command. If UIDs 5 and 9 want
    // 2048 bytes of section 1 and UID 7 wants section 1.1, that makes two groups.
    std::map<std::pair<std::string, std::size_t>, std::vector<std::uint32_t>> groups;
    for (const auto& [uid, row] : rows) {
        if (!row.body_structure) continue;
        auto part = decode::choose_preview_part(row.body_structure->root());
        if (!part) continue;
        // Must come before the next line, which moves the part away.
        groups[{part->section, decode::preview_fetch_size(*part)}].push_back(uid);
        plan.parts.emplace(uid, std::move(*part));
    }
    // A group with many UIDs may be split into several commands. The <0.N> suffix asks for the
    // first N bytes only, so a large text part is not fetched whole.
    for (auto& [key, uids] : groups)
        for (const std::string& set : uid_chunks(std::move(uids)))
            plan.commands.push_back(fmt::format("UID FETCH {} (UID BODY.PEEK[{}]<0.{}>)", set, key.first, key.second));
    return plan;
}

std::map<std::uint32_t, std::string> decode_previews(const PreviewPlan& plan, const FetchRows& preview_rows) {
    std::map<std::uint32_t, std::string> out;
    for (const auto& [uid, row] : preview_rows) {
        auto it = plan.parts.find(uid);
        // Rows for UIDs outside the plan are ignored. A planned message whose section did not
        // arrive gets no entry at all, not an empty text.
        if (it == plan.parts.end()) continue;
        const FetchSection* s = row.section(it->second.section);
        if (!s) continue;
        out[uid] = decode::preview_text(s->data, it->second);
    }
    return out;
}

bool valid_part_id(std::string_view id) noexcept {
    if (id.empty()) return false;
    std::size_t start = 0;
    while (true) {
        // A trailing dot is caught by one more round: for "1." the next piece starts at the end of
        // the string, is empty and fails. The size of a number is not limited here.
        std::size_t dot = id.find('.', start);
        const std::string_view piece = id.substr(start, dot == std::string_view::npos ? id.npos : dot - start);
        if (piece.empty() || piece.front() < '1' || piece.front() > '9') return false;
        for (char c : piece)
            if (c < '0' || c > '9') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// Walks down one level per number and returns a pointer into the given structure. In "2.1" the 2
// picks the second child of a multipart root; if that is an enclosed message with a multipart
// body, the 1 picks the first child of that body.
const mail::BodyStructure* find_body_part(const mail::BodyStructure& structure, std::string_view part_id) {
    const mail::BodyStructure* current = &structure;
    std::size_t start = 0;
    bool first = true;
    while (true) {
        const std::size_t dot = part_id.find('.', start);
        const std::string_view piece = part_id.substr(start, dot == std::string_view::npos ? part_id.npos : dot - start);
        const auto n = read_uid_number(piece);
        if (!n || *n == 0) return nullptr;
        // An enclosed message is entered only when another number follows, so an id that ends on
        // it returns the message part itself.
        if (!first && current->kind == mail::BodyStructure::Kind::Message && current->body) current = current->body;
        if (current->kind == mail::BodyStructure::Kind::Multipart) {
            if (*n > current->parts.size()) return nullptr;
            current = &current->parts[*n - 1];
        } else if (*n != 1) {
            // A part without children has just the number 1, which stands for the part itself: "1"
            // finds the root of a plain text message and "2" finds nothing.
            return nullptr;
        }
        first = false;
        if (dot == std::string_view::npos) return current;
        start = dot + 1;
    }
}

PartContent part_content_from(const mail::BodyStructure& part, std::string_view part_id, std::string_view section_bytes) {
    const std::string mime = decode::body_part_mime_type(part);
    std::optional<std::string> name = decode::disposition_param_value(part);
    if (!name) name = decode::body_param_value(part, "name");
    std::optional<std::string> cid;
    // Content-ID and transfer encoding are read from the part only when it is not a multipart.
    const bool single = part.kind != mail::BodyStructure::Kind::Multipart;
    if (single && part.fields.id) {
        // The brackets are cut off, so "<a@b>" gives "a@b"; if nothing is left, the part has no
        // content id.
        std::string_view v = text::trim(*part.fields.id);
        while (!v.empty() && v.front() == '<') v.remove_prefix(1);
        while (!v.empty() && v.back() == '>') v.remove_suffix(1);
        if (!v.empty()) cid = std::string(v);
    }
    // Only images can be inline. A disposition decides when there is one, so an image marked
    // attachment is not inline even with a Content-ID; without a disposition, having a Content-ID
    // makes it inline.
    bool is_inline = false;
    if (mime.rfind("image/", 0) == 0)
        is_inline = part.disposition ? text::iequals_ascii(part.disposition->type, "inline") : cid.has_value();
    const decode::TransferEncoding enc = single ? decode::body_part_transfer_encoding(part) : decode::TransferEncoding::Other;
    PartContent out;
    out.bytes = decode::decode_transfer_encoding(enc, section_bytes);
    std::string filename = name ? decode::sanitize_file_name(*name) : std::string();
    // Cleaning may leave nothing of a name, so the default by MIME type covers that case as well
    // as a missing name.
    if (filename.empty()) filename = decode::default_attachment_name(mime);
    out.attachment.id = std::string(part_id);
    out.attachment.filename = std::move(filename);
    out.attachment.mime_type = mime;
    // The size counts the decoded bytes, not those on the wire, and stops at 4294967295 instead of
    // wrapping in the 32-bit field.
    out.attachment.size = static_cast<std::uint32_t>(std::min<std::size_t>(out.bytes.size(), 0xFFFFFFFFu));
    out.attachment.is_inline = is_inline;
    out.attachment.content_id = std::move(cid);
    return out;
}

}  // namespace kavrin_core::imap
