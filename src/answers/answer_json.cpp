/*
 * Writes JSON by appending to one string, with no document tree in between. Addresses, flags and
 * summaries go through tables that pair a key with a writer, so one table serves both key orders;
 * folders, attachments and the small answers have their keys fixed in code. Text values pass
 * through append_json_string, which does the escaping and the UTF-8 repair. A message detail
 * writes the summary's members first and then adds its own to the same object.
 */
#include "answers/answer_json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "base/text.hpp"

namespace pelora_lib {

namespace km = kavrin_core;

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_number(std::string& out, std::uint32_t n) {
    // Ten characters hold the longest value, 4294967295, and to_chars writes no terminator, so the
    // conversion cannot run out of room.
    char buf[10];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    (void)ec;
    out.append(buf, end);
}

void append_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

// An absent value becomes null; a present but empty string is written as two quotes.
void append_opt_string(std::string& out, const std::optional<std::string>& s) {
    if (s) append_json_string(out, *s);
    else out += "null";
}

// The key is copied without escaping, so it must hold no quote, backslash or control character.
// The literals in the tables below meet this.
void append_key(std::string& out, std::string_view key) {
    out += '"';
    out += key;
    out += "\":";
}

// An object's members, written in the record's order or sorted by key (the order of a parsed json
// written back, which the events carry at every depth). One table per record, so both orders share
// one definition of each member.
template <class T>
struct Member {
    std::string_view key;
    // A plain function pointer, so the table lambdas must capture nothing; that also lets the
    // tables be constexpr. The order is handed on so that nested objects follow the outer one.
    void (*write)(std::string& out, const T& value, KeyOrder order);
};

template <class T, std::size_t N>
struct Members {
    std::array<Member<T>, N> record;
    std::array<std::size_t, N> sorted{};  // indices into record, by ascending key bytes

    // Sorts the indices and leaves record as it is. For kAddress, sorted becomes {1, 0}, since
    // "email" comes before "name"; for kFlags it is {2, 3, 1, 4, 6, 5, 0}. The tables are
    // constexpr, so this runs at compile time.
    constexpr explicit Members(std::array<Member<T>, N> in) : record(in) {
        for (std::size_t i = 0; i < N; ++i) sorted[i] = i;
        std::sort(sorted.begin(), sorted.end(), [this](std::size_t a, std::size_t b) { return record[a].key < record[b].key; });
    }
};

// Without the braces; `first` false puts a comma before the first member.
template <class T, std::size_t N>
void append_members(std::string& out, const Members<T, N>& members, const T& value, KeyOrder order, bool first = true) {
    for (std::size_t i = 0; i < N; ++i) {
        const Member<T>& m = members.record[order == KeyOrder::Sorted ? members.sorted[i] : i];
        if (!first) out += ',';
        first = false;
        append_key(out, m.key);
        m.write(out, value, order);
    }
}

template <class T, std::size_t N>
void append_object(std::string& out, const Members<T, N>& members, const T& value, KeyOrder order) {
    out += '{';
    append_members(out, members, value, order);
    out += '}';
}

constexpr Members<km::Address, 2> kAddress{{{
    {"name", [](std::string& out, const km::Address& a, KeyOrder) { append_opt_string(out, a.name); }},
    {"email", [](std::string& out, const km::Address& a, KeyOrder) { append_json_string(out, a.email); }},
}}};

void append_address(std::string& out, const km::Address& a, KeyOrder order = KeyOrder::Record) {
    append_object(out, kAddress, a, order);
}

void append_opt_address(std::string& out, const std::optional<km::Address>& a, KeyOrder order = KeyOrder::Record) {
    if (a) append_address(out, *a, order);
    else out += "null";
}

void append_addresses(std::string& out, const std::vector<km::Address>& list, KeyOrder order = KeyOrder::Record) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        append_address(out, list[i], order);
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

using km::mail::Flags;
constexpr Members<Flags, 7> kFlags{{{
    {"seen", [](std::string& out, const Flags& f, KeyOrder) { append_bool(out, f.seen); }},
    {"flagged", [](std::string& out, const Flags& f, KeyOrder) { append_bool(out, f.flagged); }},
    {"answered", [](std::string& out, const Flags& f, KeyOrder) { append_bool(out, f.answered); }},
    {"draft", [](std::string& out, const Flags& f, KeyOrder) { append_bool(out, f.draft); }},
    {"forwarded", [](std::string& out, const Flags& f, KeyOrder) { append_bool(out, f.forwarded); }},
    {"mdnSent", [](std::string& out, const Flags& f, KeyOrder) { append_bool(out, f.mdn_sent); }},
    {"keywords", [](std::string& out, const Flags& f, KeyOrder) { append_strings(out, f.keywords); }},
}}};

using km::MessageSummary;
// A member added here also appears in message details. The count in the type must change with it:
// one set too high would leave an entry whose write pointer is null.
constexpr Members<MessageSummary, 18> kSummary{{{
    {"folder", [](std::string& out, const MessageSummary& s, KeyOrder) { append_json_string(out, s.folder); }},
    {"uid", [](std::string& out, const MessageSummary& s, KeyOrder) { append_number(out, s.uid); }},
    {"messageId", [](std::string& out, const MessageSummary& s, KeyOrder) { append_opt_string(out, s.message_id); }},
    {"subject", [](std::string& out, const MessageSummary& s, KeyOrder) { append_json_string(out, s.subject); }},
    {"from", [](std::string& out, const MessageSummary& s, KeyOrder o) { append_opt_address(out, s.from, o); }},
    {"to", [](std::string& out, const MessageSummary& s, KeyOrder o) { append_addresses(out, s.to, o); }},
    {"cc", [](std::string& out, const MessageSummary& s, KeyOrder o) { append_addresses(out, s.cc, o); }},
    {"date", [](std::string& out, const MessageSummary& s, KeyOrder) { append_json_string(out, s.date); }},
    {"preview", [](std::string& out, const MessageSummary& s, KeyOrder) { append_json_string(out, s.preview); }},
    {"flags", [](std::string& out, const MessageSummary& s, KeyOrder o) { append_object(out, kFlags, s.flags, o); }},
    {"hasAttachments", [](std::string& out, const MessageSummary& s, KeyOrder) { append_bool(out, s.has_attachments); }},
    {"size", [](std::string& out, const MessageSummary& s, KeyOrder) { append_number(out, s.size); }},
    {"isBulk", [](std::string& out, const MessageSummary& s, KeyOrder) { append_bool(out, s.is_bulk); }},
    {"sendAt", [](std::string& out, const MessageSummary& s, KeyOrder) { append_opt_string(out, s.send_at); }},
    {"importance",
     [](std::string& out, const MessageSummary& s, KeyOrder) { append_json_string(out, km::importance_name(s.importance)); }},
    {"inReplyTo", [](std::string& out, const MessageSummary& s, KeyOrder) { append_opt_string(out, s.in_reply_to); }},
    {"references", [](std::string& out, const MessageSummary& s, KeyOrder) { append_strings(out, s.references); }},
    {"smime",
     [](std::string& out, const MessageSummary& s, KeyOrder) {
         if (s.smime) append_json_string(out, km::smime_name(*s.smime));
         else out += "null";
     }},
}}};

// Takes no key order, because its one caller, message_detail_to_json, writes in record order.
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

}  // namespace

// Copies the text in runs and calls stop at the bytes that may need work. For the three bytes a"b,
// stop(1) writes the a and the escaped quote and sets run to 2, and the final append writes the b.
void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    // Runs that need no escape are copied whole: a body of many megabytes is mostly long runs.
    std::size_t run = 0;   // the first byte not yet written
    std::size_t next = 0;  // the first byte that can end a run (a well-formed sequence is passed whole)
    const auto stop = [&](std::size_t i) {
        // The block mask is taken before its sequences are decoded, so it can still hold
        // continuation bytes of a sequence already passed.
        if (i < next) return;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // a well-formed sequence stays in the run; each ill-formed piece becomes U+FFFD
            std::size_t pos = i;
            const char32_t scalar = kavrin_core::text::next_scalar(text, pos);
            // A genuine U+FFFD in the text gives the same scalar as an ill-formed piece. Its three
            // bytes EF BF BD tell the two apart, and the genuine one stays in the run.
            if (scalar == U'\uFFFD' && text.substr(i, pos - i) != "\xEF\xBF\xBD") {
                out.append(text.data() + run, i - run);
                out += "\xEF\xBF\xBD";
                run = pos;
            }
            next = pos;
            return;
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
        run = next = i + 1;
    };
    std::size_t i = 0;
    // Bit k of the mask stands for byte i + k. The count of trailing zeros finds the lowest set
    // bit and m &= m - 1 clears it, so stops come in text order. The count is undefined for zero,
    // which the loop condition keeps out.
    for (; i + 64 <= text.size(); i += 64)
        for (std::uint64_t m = kavrin_core::text::json_stops_64(text.data() + i); m != 0; m &= m - 1)
            stop(i + static_cast<std::size_t>(__builtin_ctzll(m)));
    // Fewer than 64 bytes are left, but a sequence can reach over the end of the last block. With
    // 66 bytes and a three-byte character at 63, i is 64 and next is 66, so the scan goes on at 66
    // and not inside the character.
    for (i = kavrin_core::text::json_plain_run_end(text, std::max(i, next)); i < text.size();
         i = kavrin_core::text::json_plain_run_end(text, next))
        stop(i);
    // Writes what follows the last escape; if nothing was escaped or replaced, this is the whole
    // text in one copy.
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

void append_summary(std::string& out, const km::MessageSummary& summary, KeyOrder order) {
    append_object(out, kSummary, summary, order);
}

// The "keywords" member is a bool here, unlike the list of strings under the same key in kFlags.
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
    // A starting size and not a limit: three summaries reserve 2164 bytes, and longer ones make
    // the buffer grow.
    out.reserve(64 + summaries.size() * 700);
    out += '[';
    for (std::size_t i = 0; i < summaries.size(); ++i) {
        if (i) out += ',';
        append_summary(out, summaries[i]);
    }
    out += ']';
    // Destroys the records here; the parameter itself may live until the end of the caller's full
    // expression.
    summaries.clear();
    return out;
}

std::string message_detail_to_json(const km::MessageDetail& d) {
    std::string out;
    // Room for the bodies and their escapes, so a large message is written without growing the buffer
    // and without a pass to count them: an eighth more covers line ends and quotes (pages never
    // written are never touched), and a text of more escapes grows as a string does.
    const std::size_t bodies = (d.html ? d.html->size() : 0) + (d.text ? d.text->size() : 0);
    // With 8000 bytes of bodies this is 1024 + 8000 + 1000 = 10024.
    out.reserve(1024 + bodies + bodies / 8);
    out += '{';
    // append_object would close the brace, so the members are written bare and the detail's own
    // follow, each with a leading comma. The cast is needed because T is deduced from both the
    // table and the value, and a MessageDetail would not match the table's MessageSummary.
    append_members(out, kSummary, static_cast<const km::MessageSummary&>(d), KeyOrder::Record);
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

// Tests whether a limit is present, not its value: 0 is written as 0 and nullopt as null.
// std::to_string keeps all 64 bits, which append_number with its 32-bit parameter would not.
std::string smtp_limits_to_json(std::optional<std::uint64_t> max_size) {
    return max_size ? "{\"maxSize\":" + std::to_string(*max_size) + "}" : "{\"maxSize\":null}";
}

std::string mdn_stored_to_json(bool stored) { return stored ? "{\"mdnStored\":true}" : "{\"mdnStored\":false}"; }

}  // namespace pelora_lib
