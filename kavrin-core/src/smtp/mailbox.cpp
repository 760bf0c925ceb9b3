/*
 * Checks addresses and pairs them into an envelope. parse_mailbox splits the address and hands the
 * halves to separate checks for the local part and the domain, the latter either a bracketed IP
 * literal or a name that ICU converts to ASCII. Only parse_mailbox can put text into a Mailbox, so
 * a non-empty one has passed these checks.
 */
#include "smtp/mailbox.hpp"

#include <unicode/uidna.h>

#include <asio/ip/address.hpp>

#include "base/text.hpp"

namespace kavrin_core::smtp {

namespace {

bool atext(unsigned char c) {
    // Bytes from 0x80 up pass here because valid_local has already checked the whole part as
    // UTF-8.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80) return true;
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_local(std::string_view l) {
    if (l.empty() || l.size() > 64 || !text::is_valid_utf8(l)) return false;
    if (l.size() >= 2 && l.front() == '"' && l.back() == '"') {
        for (std::size_t i = 1; i + 1 < l.size(); ++i) {
            const auto c = static_cast<unsigned char>(l[i]);
            if (c == '\\') {
                // The escaped character must come before the closing quote. In "a\" the backslash
                // is at index 2 of 4 bytes, so it would escape the closing quote itself, and the
                // part is refused.
                if (i + 2 >= l.size()) return false;
                const auto q = static_cast<unsigned char>(l[++i]);
                if (q < 0x20 || q == 0x7F) return false;
                continue;
            }
            // qtextSMTP: printable ASCII but '"' and '\', and UTF-8
            if (c == '"' || c < 0x20 || c == 0x7F) return false;
        }
        return true;
    }
    // Dots may only separate non-empty atoms: ".ann", "ann." and "a..b" all fail.
    if (l.front() == '.' || l.back() == '.' || l.find("..") != std::string_view::npos) return false;
    for (char c : l)
        if (c != '.' && !atext(static_cast<unsigned char>(c))) return false;
    return true;
}

bool ldh_label(std::string_view label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

bool valid_domain_name(std::string_view d) {
    UErrorCode err = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_USE_STD3_RULES | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                      UIDNA_NONTRANSITIONAL_TO_ASCII,
                                  &err);
    if (U_FAILURE(err)) return false;
    char buf[512];
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n =
        uidna_nameToASCII_UTF8(idna, d.data(), static_cast<int32_t>(d.size()), buf, sizeof buf, &info, &err);
    uidna_close(idna);
    // Faults in the name are reported in info.errors while err still shows success, so both are
    // tested. A result that fills the buffer exactly is only a warning in ICU, hence the test on
    // n.
    if (U_FAILURE(err) || info.errors != 0 || n <= 0 || n >= static_cast<int32_t>(sizeof buf)) return false;
    std::string_view ascii(buf, static_cast<std::size_t>(n));
    if (ascii.size() > 253) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = ascii.find('.', start);
        // Each label of the converted name is checked, the last one included; "example.org."
        // leaves an empty last label and is refused.
        if (!ldh_label(ascii.substr(start, dot == std::string_view::npos ? ascii.npos : dot - start))) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

bool valid_address_literal(std::string_view d) {
    if (d.size() < 3 || d.front() != '[' || d.back() != ']') return false;
    std::string_view inner = d.substr(1, d.size() - 2);
    asio::error_code ec;
    if (text::istarts_with_ascii(inner, "IPv6:")) {
        const auto a = asio::ip::make_address(std::string(inner.substr(5)), ec);
        // make_address takes both families, so an IPv4 address behind the IPv6 tag has to be
        // turned down here.
        return !ec && a.is_v6();
    }
    // An IPv6 address without its tag, such as [::1], stops here at the first colon.
    for (char c : inner)
        if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
    const auto a = asio::ip::make_address(std::string(inner), ec);
    return !ec && a.is_v4();
}

}  // namespace

bool Mailbox::is_ascii() const noexcept {
    for (char c : text_)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

BasicResult<Mailbox, MailboxError> parse_mailbox(std::string_view address) {
    // A quoted local part may hold an "@" itself: "a@b"@example.org splits into "a@b" and
    // example.org.
    const std::size_t at = address.rfind('@');
    if (at == std::string_view::npos) return MailboxError{"Missing domain or user"};
    const std::string_view local = address.substr(0, at), domain = address.substr(at + 1);
    if (!valid_local(local)) return MailboxError{"Invalid email user"};
    // A domain that opens with "[" is judged as a literal only and never tried as a name.
    if (!(valid_address_literal(domain) || (!domain.empty() && domain.front() != '[' && valid_domain_name(domain))))
        return MailboxError{"Invalid email domain"};
    Mailbox m;
    // The address is kept as given, not with the domain's ASCII form, so an international domain
    // makes is_ascii() false.
    m.text_ = std::string(address);
    return m;
}

BasicResult<Envelope, MailboxError> make_envelope(Mailbox from, std::vector<Mailbox> to) {
    if (to.empty()) return MailboxError{"missing destination address"};
    return Envelope{std::move(from), std::move(to)};
}

}  // namespace kavrin_core::smtp
