/*
 * Builds IMAP commands as a list of text and literal parts and turns them into the segments
 * written to the connection. The command_from functions start a command and the push functions
 * extend it. An argument that cannot be sent does not fail at once: the reason is stored in the
 * command, building goes on, and check_command reports it when encode_command runs. Callers can
 * therefore chain pushes without testing each one.
 */
#include "imap/conn/command.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "utf7.hpp"

namespace kavrin_core::imap {

namespace {

// "UID FETCH 1:5 FLAGS" gives "UID FETCH". With a single space, second is npos and the whole text
// is returned.
std::string log_text_of(std::string_view t) {
    auto first = t.find(' ');
    if (first == std::string_view::npos) return std::string(t);
    auto second = t.find(' ', first + 1);
    return std::string(t.substr(0, second));
}

ImapCommand single_text(std::string text) {
    ImapCommand c;
    // Taken before the text is moved into the part below.
    c.log_text = log_text_of(text);
    c.parts.push_back({CommandPart::Kind::Text, std::move(text)});
    return c;
}

// An empty value is quotable and travels as "". The bytes are read as unsigned so that those above
// 0x7F fail the range test instead of turning negative. The length is measured before escaping.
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

// Extends a trailing Text part instead of adding another, which keeps the rule that two Text parts
// never stand in a row.
ImapCommand& push_text(ImapCommand& command, std::string_view text) {
    if (!command.parts.empty() && command.parts.back().kind == CommandPart::Kind::Text)
        command.parts.back().bytes.append(text);
    else
        command.parts.push_back({CommandPart::Kind::Text, std::string(text)});
    return command;
}

ImapCommand& refuse_command(ImapCommand& command, std::string why) {
    if (!command.refused) command.refused = std::move(why);
    return command;
}

std::string nul_folder_name_text(std::string_view folder) {
    std::string shown = text::lossy_utf8(folder);
    for (char& c : shown)
        if (c == '\0') c = ' ';
    return fmt::format("folder \"{}\" has a NUL character in its name, which IMAP cannot send", shown);
}

ImapCommand& push_astring(ImapCommand& command, std::string_view value) {
    // RFC 3501 strings are CHAR8 at most: a literal holding NUL is a protocol violation.
    if (value.find('\0') != std::string_view::npos)
        return refuse_command(command, "an argument has a NUL character, which IMAP cannot send");
    if (!quotable(value)) {
        // A literal is announced by its length, so its bytes need no escaping.
        command.parts.push_back({CommandPart::Kind::Literal, std::string(value)});
        return command;
    }
    std::string q;
    q.reserve(value.size() + 2);
    q += '"';
    for (char c : value) {
        // Quotes and backslashes would end or alter the quoted string, so a"b is sent as "a\"b".
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    q += '"';
    return push_text(command, q);
}

ImapCommand& push_mailbox(ImapCommand& command, std::string_view folder) {
    // Tested before encoding so that the refusal names the folder; push_astring would give its
    // general reason.
    if (folder.find('\0') != std::string_view::npos) return refuse_command(command, nul_folder_name_text(folder));
    return push_astring(command, utf7_encode_folder_name(folder));
}

// Inside, command is an lvalue, so this calls the overload above. The result refers to the
// caller's object, and a temporary must be used within the same expression.
ImapCommand&& push_text(ImapCommand&& command, std::string_view text) { return std::move(push_text(command, text)); }
ImapCommand&& push_astring(ImapCommand&& command, std::string_view value) {
    return std::move(push_astring(command, value));
}
ImapCommand&& push_mailbox(ImapCommand&& command, std::string_view folder) {
    return std::move(push_mailbox(command, folder));
}

Status check_command(const ImapCommand& command) {
    if (command.refused) return CoreError::protocol(*command.refused);
    if (command.parts.empty()) return CoreError::protocol("empty command");
    for (const auto& p : command.parts) {
        if (p.kind != CommandPart::Kind::Text) continue;
        // The length 3 is explicit because the NUL in the set would otherwise end it after "\r\n".
        if (p.bytes.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return CoreError::protocol("command text holds a line break or NUL");
    }
    return {};
}

// With tag A1, text "APPEND x " and a 5-byte literal without literal_plus, the segments are "A1
// APPEND x {5}\r\n" with the bytes, then "\r\n".
Result<std::vector<WireSegment>> encode_command(const ImapCommand& command, std::string_view tag,
                                                bool literal_plus) {
    KC_TRY_VOID(check_command(command));
    std::vector<WireSegment> out;
    WireSegment cur;
    cur.text.reserve(128);
    cur.text.append(tag);
    cur.text += ' ';
    for (const auto& p : command.parts) {
        if (p.kind == CommandPart::Kind::Text) {
            cur.text += p.bytes;
            continue;
        }
        const std::size_t n = p.bytes.size();
        cur.text += literal_plus ? fmt::format("{{{}+}}\r\n", n) : fmt::format("{{{}}}\r\n", n);
        cur.literal = p.bytes;
        cur.await_continuation = !literal_plus;
        out.push_back(std::move(cur));
        // Starts clean, so the closing segment does not inherit the literal or the wait.
        cur = WireSegment{};
    }
    cur.text += "\r\n";
    out.push_back(std::move(cur));
    return out;
}

}  // namespace kavrin_core::imap
