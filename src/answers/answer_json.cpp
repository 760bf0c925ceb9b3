#include "answers/answer_json.hpp"

#include <charconv>
#include <optional>

#include "base/text.hpp"

namespace pelora_lib {

namespace km = kavrin_core;

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_number(std::string& out, std::uint32_t n) {
    char buf[10];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    (void)ec;
    out.append(buf, end);
}

void append_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

// The written size of a text, escapes included (an ill-formed byte may still take two more).
std::size_t escaped_size(std::string_view text) {
    std::size_t extra = 0;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') extra += 1;
        else if (c < 0x20) extra += 5;
    }
    return text.size() + extra + 2;
}

void append_opt_string(std::string& out, const std::optional<std::string>& s) {
    if (s) append_json_string(out, *s);
    else out += "null";
}

void append_key(std::string& out, std::string_view key) {
    out += '"';
    out += key;
    out += "\":";
}

void append_address(std::string& out, const km::Address& a) {
    out += "{\"name\":";
    append_opt_string(out, a.name);
    out += ",\"email\":";
    append_json_string(out, a.email);
    out += '}';
}

void append_opt_address(std::string& out, const std::optional<km::Address>& a) {
    if (a) append_address(out, *a);
    else out += "null";
}

void append_addresses(std::string& out, const std::vector<km::Address>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        append_address(out, list[i]);
    }
    out += ']';
}

void append_strings(std::string& out, const std::vector<std::string>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        append_json_string(out, list[i]);
    }
    out += ']';
}

void append_flags(std::string& out, const km::mail::Flags& f) {
    out += "{\"seen\":";
    append_bool(out, f.seen);
    out += ",\"flagged\":";
    append_bool(out, f.flagged);
    out += ",\"answered\":";
    append_bool(out, f.answered);
    out += ",\"draft\":";
    append_bool(out, f.draft);
    out += ",\"forwarded\":";
    append_bool(out, f.forwarded);
    out += ",\"mdnSent\":";
    append_bool(out, f.mdn_sent);
    out += ",\"keywords\":";
    append_strings(out, f.keywords);
    out += '}';
}

void append_attachment(std::string& out, const km::Attachment& a) {
    out += "{\"id\":";
    append_json_string(out, a.id);
    out += ",\"filename\":";
    append_json_string(out, a.filename);
    out += ",\"mimeType\":";
    append_json_string(out, a.mime_type);
    out += ",\"size\":";
    append_number(out, a.size);
    out += ",\"inline\":";
    append_bool(out, a.is_inline);
    out += ",\"contentId\":";
    append_opt_string(out, a.content_id);
    out += '}';
}

// The eighteen summary members without the braces, shared by the detail.
void append_summary_members(std::string& out, const km::MessageSummary& s) {
    append_key(out, "folder");
    append_json_string(out, s.folder);
    out += ',';
    append_key(out, "uid");
    append_number(out, s.uid);
    out += ',';
    append_key(out, "messageId");
    append_opt_string(out, s.message_id);
    out += ',';
    append_key(out, "subject");
    append_json_string(out, s.subject);
    out += ',';
    append_key(out, "from");
    append_opt_address(out, s.from);
    out += ',';
    append_key(out, "to");
    append_addresses(out, s.to);
    out += ',';
    append_key(out, "cc");
    append_addresses(out, s.cc);
    out += ',';
    append_key(out, "date");
    append_json_string(out, s.date);
    out += ',';
    append_key(out, "preview");
    append_json_string(out, s.preview);
    out += ',';
    append_key(out, "flags");
    append_flags(out, s.flags);
    out += ',';
    append_key(out, "hasAttachments");
    append_bool(out, s.has_attachments);
    out += ',';
    append_key(out, "size");
    append_number(out, s.size);
    out += ',';
    append_key(out, "isBulk");
    append_bool(out, s.is_bulk);
    out += ',';
    append_key(out, "sendAt");
    append_opt_string(out, s.send_at);
    out += ',';
    append_key(out, "importance");
    append_json_string(out, km::importance_name(s.importance));
    out += ',';
    append_key(out, "inReplyTo");
    append_opt_string(out, s.in_reply_to);
    out += ',';
    append_key(out, "references");
    append_strings(out, s.references);
    out += ',';
    append_key(out, "smime");
    if (s.smime) append_json_string(out, km::smime_name(*s.smime));
    else out += "null";
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    // Runs that need no escape are copied whole: a body of many megabytes is mostly one run.
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            // a well-formed sequence stays in the run; each ill-formed piece becomes U+FFFD
            std::size_t pos = i;
            const char32_t scalar = kavrin_core::text::next_scalar(text, pos);
            if (scalar != U'\uFFFD' || text.substr(i, pos - i) == "\xEF\xBF\xBD") {
                i = pos;
                continue;
            }
            out.append(text.data() + run, i - run);
            out += "\xEF\xBF\xBD";
            i = run = pos;
            continue;
        }
        out.append(text.data() + run, i - run);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
        run = ++i;
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

void append_summary(std::string& out, const km::MessageSummary& summary) {
    out += '{';
    append_summary_members(out, summary);
    out += '}';
}

void append_folder(std::string& out, const kavrin_core::imap::Folder& f) {
    out += "{\"path\":";
    append_json_string(out, f.path);
    out += ",\"name\":";
    append_json_string(out, f.name);
    out += ",\"delimiter\":";
    append_opt_string(out, f.delimiter);
    out += ",\"parent\":";
    append_opt_string(out, f.parent);
    out += ",\"role\":";
    if (f.role)
        append_json_string(out, kavrin_core::imap::folder_role_name(*f.role));
    else
        out += "null";
    out += ",\"selectable\":";
    append_bool(out, f.selectable);
    out += ",\"total\":";
    append_number(out, f.total);
    out += ",\"unread\":";
    append_number(out, f.unread);
    out += ",\"keywords\":";
    append_bool(out, f.keywords);
    out += '}';
}

std::string summaries_to_json(std::vector<km::MessageSummary> summaries) {
    std::string out;
    out.reserve(64 + summaries.size() * 700);
    out += '[';
    for (std::size_t i = 0; i < summaries.size(); ++i) {
        if (i) out += ',';
        append_summary(out, summaries[i]);
    }
    out += ']';
    summaries.clear();
    return out;
}

std::string message_detail_to_json(const km::MessageDetail& d) {
    std::string out;
    // Room for the bodies with their escapes, so a large message is written without growing the buffer.
    out.reserve(1024 + (d.html ? escaped_size(*d.html) : 0) + (d.text ? escaped_size(*d.text) : 0));
    out += '{';
    append_summary_members(out, d);
    out += ",\"replyTo\":";
    append_addresses(out, d.reply_to);
    out += ",\"bcc\":";
    append_addresses(out, d.bcc);
    out += ",\"html\":";
    append_opt_string(out, d.html);
    out += ",\"text\":";
    append_opt_string(out, d.text);
    out += ",\"attachments\":[";
    for (std::size_t i = 0; i < d.attachments.size(); ++i) {
        if (i) out += ',';
        append_attachment(out, d.attachments[i]);
    }
    out += "],\"listUnsubscribe\":";
    append_opt_string(out, d.list_unsubscribe);
    out += ",\"readReceiptTo\":";
    append_opt_address(out, d.read_receipt_to);
    out += ",\"readReceiptMatchesSender\":";
    append_bool(out, d.read_receipt_matches_sender);
    out += '}';
    return out;
}

std::string folders_to_json(const std::vector<kavrin_core::imap::Folder>& folders) {
    std::string out;
    out.reserve(16 + folders.size() * 160);
    out += '[';
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (i) out += ',';
        append_folder(out, folders[i]);
    }
    out += ']';
    return out;
}

std::string draft_ref_to_json(std::string_view folder, std::uint32_t uid) {
    std::string out = "{\"folder\":";
    append_json_string(out, folder);
    out += ",\"uid\":";
    out += std::to_string(uid);
    out += '}';
    return out;
}

std::string smtp_limits_to_json(std::optional<std::uint64_t> max_size) {
    return max_size ? "{\"maxSize\":" + std::to_string(*max_size) + "}" : "{\"maxSize\":null}";
}

std::string mdn_stored_to_json(bool stored) { return stored ? "{\"mdnStored\":true}" : "{\"mdnStored\":false}"; }

}  // namespace pelora_lib
