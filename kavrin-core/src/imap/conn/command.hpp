#pragma once
// IMAP commands before they are tagged, and the helpers every command builder shares.
//
//   ImapCommand{parts, log_text}   CommandPart{kind Text|Literal, bytes}
//   command_from_str("SELECT ") / command_from_string(std::string) / command_from_words(text)
//   push_text(cmd, " (UIDNEXT)")   push_astring(cmd, value)   push_mailbox(cmd, unicode_name)
//   check_command(cmd)             Protocol error when a Text part holds CR, LF or NUL
//   encode_command(cmd, tag, literal_plus) -> the write segments of the command line (see below)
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
};

ImapCommand command_from_str(std::string_view text);
ImapCommand command_from_string(std::string text);
ImapCommand command_from_words(std::string_view text);

ImapCommand& push_text(ImapCommand& command, std::string_view text);
ImapCommand& push_astring(ImapCommand& command, std::string_view value);
ImapCommand& push_mailbox(ImapCommand& command, std::string_view folder);
ImapCommand&& push_text(ImapCommand&& command, std::string_view text);
ImapCommand&& push_astring(ImapCommand&& command, std::string_view value);
ImapCommand&& push_mailbox(ImapCommand&& command, std::string_view folder);

// A Text part travels unchanged, so CR, LF or NUL in one would split or corrupt the command line.
Status check_command(const ImapCommand& command);

// One write of a command line. With await_continuation the writer must wait for the server's "+"
// (or a tagged refusal) before the next segment.
struct WireSegment {
    std::string bytes;
    bool await_continuation = false;
    bool operator==(const WireSegment&) const = default;
};

// The command line "tag parts CRLF": with LITERAL+ one segment ("{n+}" prefixes); without it, one
// segment up to each "{n}\r\n" (awaiting the continuation), one per literal's bytes, one for the rest.
// Fails (nothing to write) when check_command fails.
Result<std::vector<WireSegment>> encode_command(const ImapCommand& command, std::string_view tag,
                                                bool literal_plus);

}  // namespace kavrin_core::imap
