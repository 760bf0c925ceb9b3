// Keyword checks, flag names, COPYUID pairs and APPEND dates (pure parts).
#include "imap/client/flags.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/time.hpp"

namespace kavrin_core::imap {

// Covers the side of flag handling that needs no connection: flags become wire names, keywords are
// checked, COPYUID answers become UID pairs and times become APPEND dates. For a move or copy,
// keep_copyuid picks which responses survive in the completion, and copyuid_pairs then reads them
// back through add_pairs and expand_set. No state is kept between calls.
std::string_view message_flag_name(MessageFlag flag) noexcept {
    switch (flag) {
        case MessageFlag::Seen: return "\\Seen";
        case MessageFlag::Flagged: return "\\Flagged";
        case MessageFlag::Answered: return "\\Answered";
        case MessageFlag::Draft: return "\\Draft";
        case MessageFlag::Forwarded: return "$Forwarded";
        case MessageFlag::MdnSent: return "$MDNSent";
        case MessageFlag::Deleted: return "\\Deleted";
    }
    return "";
}

namespace {

std::string escaped(std::string_view s) {
    std::string out;
    std::size_t pos = 0;
    while (pos < s.size()) {
        const char32_t c = text::next_scalar(s, pos);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\'': out += "\\'"; break;
            case '\\': out += "\\\\"; break;
            case 0: out += "\\0"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default:
                if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029 || c == 0xFEFF)
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                else
                    text::append_utf8(out, c);
        }
    }
    return out;
}

}  // namespace

Status validate_keyword(std::string_view keyword) {
    auto fail = [&](std::string_view why) {
        return CoreError::parse(fmt::format("invalid keyword \"{}\": {}", escaped(keyword), why));
    };
    if (keyword.empty()) return fail("it is empty");
    if (text::scalar_len(keyword) > 64) return fail("it is longer than 64 characters");
    // Bytes from 0x80 up fail here too, so non-ASCII text cannot pass. The backslash in the set
    // below keeps system flags such as \Seen from passing as keywords, while $Pinned is accepted.
    for (unsigned char c : keyword) {
        if (c <= 0x20 || c >= 0x7F) return fail("it must be printable ASCII without spaces");
        if (std::string_view("\"%()*\\]{}").find(static_cast<char>(c)) != std::string_view::npos)
            return fail("it contains a character an IMAP atom cannot have");
    }
    return Status{};
}

Status validate_keywords(const std::vector<std::string>& keywords) {
    for (const std::string& k : keywords) KC_TRY_VOID(validate_keyword(k));
    return Status{};
}

namespace {

std::vector<std::uint32_t> expand_set(const UidSet& set) {
    constexpr std::size_t kMax = 100'000;
    std::vector<std::uint32_t> out;
    for (const UidRange& r : set) {
        if (r.last < r.first) continue;
        // The counter has 64 bits because r.last may be 4294967295; a 32-bit one would wrap to 0
        // and never end.
        for (std::uint64_t u = r.first; u <= r.last; ++u) {
            if (out.size() >= kMax) return out;
            out.push_back(static_cast<std::uint32_t>(u));
        }
    }
    return out;
}

void add_pairs(const ResponseCode& code, std::vector<UidPair>& out) {
    if (code.kind != ResponseCode::Kind::CopyUid) return;
    const auto src = expand_set(code.uids);
    const auto dst = expand_set(code.dest_uids);
    // Pairs are made by position, so lists of unequal length give none. Sets 5:7 and 10:12 give
    // (5,10), (6,11) and (7,12).
    if (src.size() != dst.size()) return;
    for (std::size_t i = 0; i < src.size(); ++i) out.emplace_back(src[i], dst[i]);
}

}  // namespace

// copyuid_pairs sees only the untagged responses let through here, so both must look for the same
// kind of code.
Keep keep_copyuid(const ImapResponse& r) {
    const auto* s = std::get_if<UntaggedStatus>(&r);
    return {s && s->code && s->code->kind == ResponseCode::Kind::CopyUid ? Keep::How::Each : Keep::How::Drop};
}

std::vector<UidPair> copyuid_pairs(const Completion& completion) {
    std::vector<UidPair> out;
    if (completion.code) add_pairs(*completion.code, out);
    for (const ImapResponse& r : completion.untagged)
        if (const auto* s = std::get_if<UntaggedStatus>(&r); s && s->code) add_pairs(*s->code, out);
    return out;
}

std::string append_date_text(std::int64_t t) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The parts are in UTC, which is why the zone below can be the constant +0000.
    const DateParts p = utc_parts_of(t);
    return fmt::format("{:02}-{}-{:04} {:02}:{:02}:{:02} +0000", p.day, kMonths[p.month - 1], p.year, p.hour, p.minute,
                       p.second);
}

}  // namespace kavrin_core::imap
