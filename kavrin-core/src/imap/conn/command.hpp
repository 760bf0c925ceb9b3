#pragma once
// IMAP commands before they are tagged, and the helpers every command builder shares.
//
//   ImapCommand{parts, log_text}   CommandPart{kind Text|Literal, bytes}
//   command_from_str("SELECT ") / command_from_string(std::string) / command_from_words(text)
//   push_text(cmd, " (UIDNEXT)")   push_astring(cmd, value)   push_mailbox(cmd, unicode_name)
//   check_command(cmd)             Protocol error when a Text part holds CR, LF or NUL, or when an
//                                  argument cannot travel (refuse_command: a string holding NUL)
//   encode_command(cmd, tag, literal_plus) -> the write segments of the command line (see below);
//                                  run_command and run_pipelined send exactly these
// The log text is the first two space-separated pieces of the built text; pushes never change it,
// so arguments, passwords and literals never reach the log.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kavrin_core::imap {

struct CommandPart {
    enum class Kind { Text, Literal };
    Kind kind = Kind::Text;
    std::string bytes;
    bool operator==(const CommandPart&) const = default;
};

struct ImapCommand {
    std::vector<CommandPart> parts;  // never two Text parts in a row
    std::string log_text;
    // Why the command must not be sent (the first argument that could not travel); check_command
    // answers it, so nothing of the command is written.
    std::optional<std::string> refused;
};

ImapCommand command_from_str(std::string_view text);
ImapCommand command_from_string(std::string text);
ImapCommand command_from_words(std::string_view text);

ImapCommand& push_text(ImapCommand& command, std::string_view text);
// No IMAP string, quoted or literal, can hold NUL: such a value refuses the command instead.
ImapCommand& push_astring(ImapCommand& command, std::string_view value);
ImapCommand& push_mailbox(ImapCommand& command, std::string_view folder);
// Marks the command as not to be sent; the first reason stays.
ImapCommand& refuse_command(ImapCommand& command, std::string why);
// The refusal for a folder name holding NUL, naming the folder.
std::string nul_folder_name_text(std::string_view folder);
ImapCommand&& push_text(ImapCommand&& command, std::string_view text);
ImapCommand&& push_astring(ImapCommand&& command, std::string_view value);
ImapCommand&& push_mailbox(ImapCommand&& command, std::string_view folder);

// A Text part travels unchanged, so CR, LF or NUL in one would split or corrupt the command line.
Status check_command(const ImapCommand& command);

// A piece of a command line: text (the tag, Text parts, literal prefixes), then the bytes of one
// literal, viewed in the command (a large APPEND is never copied). With await_continuation the
// writer waits for the server's "+" (or a tagged refusal) between the two.
struct WireSegment {
    std::string text;
    std::string_view literal;
    bool await_continuation = false;
    bool operator==(const WireSegment&) const = default;
};

// The command line "tag parts CRLF": one segment per literal, ending in its prefix ("{n+}\r\n" with
// LITERAL+, else "{n}\r\n" awaiting the continuation) and holding its bytes, and one for the rest.
// The segments point into the command, which must outlive them unchanged. Fails (nothing to write)
// when check_command fails.
Result<std::vector<WireSegment>> encode_command(const ImapCommand& command, std::string_view tag,
                                                bool literal_plus);

}  // namespace kavrin_core::imap
