#include "imap/conn/command.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "utf7.hpp"

namespace kavrin_core::imap {

namespace {

std::string log_text_of(std::string_view t) {
    auto first = t.find(' ');
    if (first == std::string_view::npos) return std::string(t);
    auto second = t.find(' ', first + 1);
    return std::string(t.substr(0, second));
}

ImapCommand single_text(std::string text) {
    ImapCommand c;
    c.log_text = log_text_of(text);
    c.parts.push_back({CommandPart::Kind::Text, std::move(text)});
    return c;
}

bool quotable(std::string_view v) noexcept {
    if (v.size() > 999) return false;
    for (unsigned char b : v) {
        if (b < 0x20 || b > 0x7E) return false;
    }
    return true;
}

}  // namespace

ImapCommand command_from_str(std::string_view text) { return single_text(std::string(text)); }
ImapCommand command_from_string(std::string text) { return single_text(std::move(text)); }
ImapCommand command_from_words(std::string_view text) { return single_text(std::string(text)); }

ImapCommand& push_text(ImapCommand& command, std::string_view text) {
    if (!command.parts.empty() && command.parts.back().kind == CommandPart::Kind::Text)
        command.parts.back().bytes.append(text);
    else
        command.parts.push_back({CommandPart::Kind::Text, std::string(text)});
    return command;
}

ImapCommand& push_astring(ImapCommand& command, std::string_view value) {
    if (!quotable(value)) {
        command.parts.push_back({CommandPart::Kind::Literal, std::string(value)});
        return command;
    }
    std::string q;
    q.reserve(value.size() + 2);
    q += '"';
    for (char c : value) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    q += '"';
    return push_text(command, q);
}

ImapCommand& push_mailbox(ImapCommand& command, std::string_view folder) {
    return push_astring(command, utf7_encode_folder_name(folder));
}

ImapCommand&& push_text(ImapCommand&& command, std::string_view text) { return std::move(push_text(command, text)); }
ImapCommand&& push_astring(ImapCommand&& command, std::string_view value) {
    return std::move(push_astring(command, value));
}
ImapCommand&& push_mailbox(ImapCommand&& command, std::string_view folder) {
    return std::move(push_mailbox(command, folder));
}

Status check_command(const ImapCommand& command) {
    if (command.parts.empty()) return CoreError::protocol("empty command");
    for (const auto& p : command.parts) {
        if (p.kind != CommandPart::Kind::Text) continue;
        if (p.bytes.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return CoreError::protocol("command text holds a line break or NUL");
    }
    return {};
}

Result<std::vector<WireSegment>> encode_command(const ImapCommand& command, std::string_view tag,
                                                bool literal_plus) {
    KC_TRY_VOID(check_command(command));
    std::vector<WireSegment> out;
    std::string cur;
    std::size_t total = tag.size() + 3;
    for (const auto& p : command.parts) total += p.bytes.size() + 16;
    cur.reserve(literal_plus ? total : 128);
    cur.append(tag);
    cur += ' ';
    for (const auto& p : command.parts) {
        if (p.kind == CommandPart::Kind::Text) {
            cur += p.bytes;
        } else if (literal_plus) {
            cur += fmt::format("{{{}+}}\r\n", p.bytes.size());
            cur += p.bytes;
        } else {
            cur += fmt::format("{{{}}}\r\n", p.bytes.size());
            out.push_back({std::move(cur), true});
            out.push_back({p.bytes, false});
            cur.clear();
        }
    }
    cur += "\r\n";
    out.push_back({std::move(cur), false});
    return out;
}

}  // namespace kavrin_core::imap
