/*
 * Decides by syntax alone whether a string is an acceptable address, without any lookup. The text
 * is split at its last '@', the left side is checked as a dot-atom or quoted string, and the right
 * side goes down one of three paths: bracketed literal, plain ASCII host, or a host converted to
 * ASCII by ICU first. The converted name passes through the same label check as a plain one.
 */
#include "decode/email_syntax.hpp"

#include <unicode/uidna.h>

#include <string>

#include "base/text.hpp"

namespace kavrin_core::decode {
namespace {

// Bytes from 0x80 up count as atom characters so that UTF-8 local parts pass here; valid_local
// checks their encoding afterwards.
bool atext(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80) return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '/':
        case '=': case '?': case '^': case '_': case '`': case '{': case '|': case '}': case '~':
            return true;
        default: return false;
    }
}

bool valid_local(std::string_view l) {
    // The limit of 64 counts scalar values, not bytes, so a non-ASCII local part may be longer
    // than 64 bytes.
    if (l.empty() || text::scalar_len(l) > 64) return false;
    if (l.size() >= 2 && l.front() == '"' && l.back() == '"') {
        for (std::size_t i = 1; i + 1 < l.size(); ++i) {
            const auto c = static_cast<unsigned char>(l[i]);
            // A backslash takes the next character with it, and that character must not be the
            // closing quote: in "a\" the skip lands on index 3 of 4, so the string is unterminated
            // and refused.
            if (c == '\\') { if (++i + 1 >= l.size()) return false; continue; }
            if (c == '"' || c < 0x20 || c == 0x7F) return false;
        }
        return true;
    }
    // Dots may only separate atoms, so ".a", "a." and "a..b" all fail.
    if (l.front() == '.' || l.back() == '.' || l.find("..") != std::string_view::npos) return false;
    for (char c : l)
        if (c != '.' && !atext(static_cast<unsigned char>(c))) return false;
    return text::is_valid_utf8(l);
}

bool valid_host(std::string_view h) {
    if (h.empty() || h.size() > 253) return false;
    // One trailing dot, the DNS root, is allowed; a second one leaves an empty last label, which
    // fails below.
    if (h.back() == '.') h.remove_suffix(1);
    std::size_t start = 0;
    // The bound is inclusive so that an empty label at the very end, or an empty name, still
    // reaches the check.
    while (start <= h.size()) {
        std::size_t dot = h.find('.', start);
        if (dot == std::string_view::npos) dot = h.size();
        const std::string_view label = h.substr(start, dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
        start = dot + 1;
        if (dot == h.size()) break;
    }
    return true;
}

bool valid_literal(std::string_view d) {
    // The caller has matched both brackets, so d holds at least two characters and the subtraction
    // cannot wrap.
    const std::string_view inner = d.substr(1, d.size() - 2);
    if (inner.empty()) return false;
    if (text::istarts_with_ascii(inner, "IPv6:")) {
        const std::string_view v6 = inner.substr(5);
        if (v6.empty()) return false;
        for (char c : v6)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.'))
                return false;
        return true;
    }
    int parts = 0;
    std::size_t start = 0;
    while (start <= inner.size()) {
        std::size_t dot = inner.find('.', start);
        if (dot == std::string_view::npos) dot = inner.size();
        const std::string_view n = inner.substr(start, dot - start);
        // At most three digits keeps v at 999 or below before the range check.
        if (n.empty() || n.size() > 3) return false;
        int v = 0;
        for (char c : n) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        if (v > 255) return false;
        ++parts;
        start = dot + 1;
        if (dot == inner.size()) break;
    }
    return parts == 4;
}

}  // namespace

bool is_valid_email_address(std::string_view a) {
    // Searching from the right lets a quoted local part contain '@', as in "a@b"@example.org.
    const std::size_t at = a.rfind('@');
    if (at == std::string_view::npos) return false;
    const std::string_view local = a.substr(0, at), domain = a.substr(at + 1);
    if (!valid_local(local) || domain.empty()) return false;
    if (domain.front() == '[') return domain.back() == ']' && valid_literal(domain);
    bool ascii = true;
    for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return valid_host(domain);
    UErrorCode err = U_ZERO_ERROR;
    // Nontransitional processing keeps characters such as the German sharp s distinct instead of
    // mapping them to "ss".
    UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII, &err);
    if (U_FAILURE(err)) return false;
    char buf[512];
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), buf,
                                              sizeof buf, &info, &err);
    uidna_close(idna);
    // ICU reports faults in the name through info.errors, separately from err, so both must be
    // tested.
    if (U_FAILURE(err) || info.errors != 0 || n <= 0 || n >= static_cast<int32_t>(sizeof buf)) return false;
    // The STD3 rules are not requested from ICU, so characters such as '_' can come through the
    // conversion and are refused here.
    return valid_host(std::string_view(buf, static_cast<std::size_t>(n)));
}

}  // namespace kavrin_core::decode
