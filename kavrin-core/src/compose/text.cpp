/*
 * Cleans addresses, Message-IDs and free text bound for header lines, and cuts whole fields out of
 * a finished message. The functions share no state, and those that yield text return copies, not
 * views of their input. header_text repairs text, while is_header_message_id and has_line_break
 * only judge it and leave the consequence to the caller.
 */
#include "compose/text.hpp"

#include "base/text.hpp"

namespace kavrin_core::compose {

std::optional<std::string> strip_angle_brackets(std::string_view s) {
    s = text::trim(s);
    while (!s.empty() && s.front() == '<') s.remove_prefix(1);
    while (!s.empty() && s.back() == '>') s.remove_suffix(1);
    // For "< a@b >" the inner spaces show only once the brackets are gone.
    s = text::trim(s);
    if (s.empty()) return std::nullopt;
    return std::string(s);
}

std::string message_id_domain(std::string_view id) {
    const std::size_t at = id.rfind('@');
    if (at == std::string_view::npos) return std::string(kDefaultDomain);
    return std::string(id.substr(at + 1));
}

std::string strip_header(std::string_view message, std::string_view name) {
    const std::size_t blank = message.find("\r\n\r\n");
    // Counts in the last field's CRLF only; the blank line's own CRLF goes out with the body, so
    // the separator survives even if every field is dropped.
    const std::size_t header_end = blank == std::string_view::npos ? message.size() : blank + 2;
    std::string out;
    out.reserve(message.size());
    bool dropping = false;
    std::size_t pos = 0;
    while (pos < header_end) {
        std::size_t eol = message.find("\r\n", pos);
        const std::size_t next = (eol == std::string_view::npos || eol + 2 > header_end) ? header_end : eol + 2;
        const std::string_view line = message.substr(pos, next - pos);
        const bool continuation = line.front() == ' ' || line.front() == '\t';
        if (!continuation) {
            // The colon must follow the name at once, so "To" does not drop "Topic: x".
            // Continuation lines skip this test and share the fate of their field.
            dropping = line.size() > name.size() && text::istarts_with_ascii(line, name) && line[name.size()] == ':';
        }
        if (!dropping) out.append(line);
        pos = next;
    }
    out.append(message.substr(header_end));
    return out;
}

OutgoingAddress outgoing_address(const Address& a) {
    OutgoingAddress out;
    if (a.name) {
        const std::string_view n = text::trim(*a.name);
        if (!n.empty()) out.name = std::string(n);
    }
    out.email = std::string(text::trim(a.email));
    return out;
}

std::string header_text(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return out;
}

bool is_header_message_id(std::string_view id) noexcept {
    if (id.empty()) return false;
    for (char ch : id) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x21 || c > 0x7E || c == '<' || c == '>') return false;
    }
    return true;
}

bool has_line_break(std::string_view s) noexcept {
    // The explicit length keeps the NUL in the search set; built from the pointer alone, the view
    // would end before it.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace kavrin_core::compose
