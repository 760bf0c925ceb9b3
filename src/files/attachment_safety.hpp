#pragma once
// Which attachments are never handed to the system's default application: anything whose name or
// declared type marks it as able to run code or act as a web page. The user gets the warning box
// and the save dialog instead.

#include <span>
#include <string_view>

#include <asio/awaitable.hpp>

#include "shell/shell.hpp"

namespace pelora_lib::files {

// Lower case, compared exactly; the Linux desktop launchers among them.
std::span<const std::string_view> blocked_attachment_extensions();
// Compared with the whole trimmed, lower-cased type (a type with parameters does not match).
std::span<const std::string_view> blocked_attachment_types();

// Every extension counts, not only the last ("report.pdf.exe", "setup.exe.txt"); each piece is
// trimmed. The name is the cleaned one; the type is the one the message declared.
bool is_blocked_attachment(std::string_view cleaned_name, std::string_view declared_type);

// The warning box's text: Arabic, an empty line, English.
extern const std::string_view blocked_attachment_warning;
shell::MessageBoxOptions blocked_attachment_box();
// Shows the box and returns once the user has closed it.
asio::awaitable<void> warn_blocked_attachment(shell::Shell& shell);

}  // namespace pelora_lib::files
