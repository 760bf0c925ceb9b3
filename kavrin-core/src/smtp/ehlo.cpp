/*
 * Reads what a server announced from an already parsed EHLO reply. Both public functions cut a
 * line at white space and compare its first piece, the keyword, without regard to ASCII case; one
 * gathers flags into an Extensions, the other looks for a usable SIZE. The pieces are views into
 * the reply's own strings, so they hold only while that reply lives, and the server name is copied
 * out.
 */
#include "smtp/ehlo.hpp"

#include <vector>

#include "base/text.hpp"

namespace kavrin_core::smtp {

namespace {

// Pieces between runs of Unicode white space.
std::vector<std::string_view> pieces(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t pos = 0, start = 0;
    bool in_piece = false;
    while (pos < line.size()) {
        // next_scalar moves pos past the character it returns, so the character's start is saved
        // first: a piece has to end before the space.
        const std::size_t here = pos;
        const char32_t c = text::next_scalar(line, pos);
        const bool space = text::is_unicode_whitespace(c);
        if (space && in_piece) {
            out.push_back(line.substr(start, here - start));
            in_piece = false;
        } else if (!space && !in_piece) {
            start = here;
            in_piece = true;
        }
    }
    if (in_piece) out.push_back(line.substr(start));
    return out;
}

std::optional<std::uint64_t> positive_u64(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned overflow would wrap silently. With v at
        // 1844674407370955161 a next digit of 5 still fits, while 6 is refused.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    if (v == 0) return std::nullopt;
    return v;
}

}  // namespace

ClientResult<Extensions> parse_ehlo(const Reply& reply) {
    Extensions ext;
    if (reply.lines.empty()) return response_error("Could not read server name");
    const auto first = pieces(reply.lines.front());
    if (first.empty()) return response_error("Could not read server name");
    ext.server_name = std::string(first.front());
    for (std::size_t i = 1; i < reply.lines.size(); ++i) {
        const auto p = pieces(reply.lines[i]);
        if (p.empty()) continue;
        std::string_view keyword = p.front();
        std::vector<std::string_view> params(p.begin() + 1, p.end());
        // The old "AUTH=PLAIN LOGIN" form as well.
        if (text::istarts_with_ascii(keyword, "AUTH=")) {
            // "AUTH=PLAIN LOGIN" becomes the keyword AUTH with PLAIN and LOGIN as parameters; the
            // parameter is taken before the keyword is cut.
            params.insert(params.begin(), keyword.substr(5));
            keyword = keyword.substr(0, 4);
        }
        if (text::iequals_ascii(keyword, "STARTTLS")) ext.starttls = true;
        else if (text::iequals_ascii(keyword, "8BITMIME")) ext.eight_bit_mime = true;
        else if (text::iequals_ascii(keyword, "SMTPUTF8")) ext.smtputf8 = true;
        else if (text::iequals_ascii(keyword, "AUTH")) {
            for (auto m : params) {
                if (text::iequals_ascii(m, "PLAIN")) ext.auth_plain = true;
                else if (text::iequals_ascii(m, "LOGIN")) ext.auth_login = true;
            }
        }
    }
    return ext;
}

std::optional<std::uint64_t> size_from_ehlo(const Reply& reply) {
    for (std::size_t i = 1; i < reply.lines.size(); ++i) {
        const auto p = pieces(reply.lines[i]);
        if (p.size() < 2 || !text::iequals_ascii(p[0], "SIZE")) continue;
        // An unusable value such as 0 does not end the search.
        if (auto v = positive_u64(p[1])) return v;
    }
    return std::nullopt;
}

}  // namespace kavrin_core::smtp
