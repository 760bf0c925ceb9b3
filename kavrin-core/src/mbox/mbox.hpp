#pragma once
// The mbox format we write and read, sans I/O: bytes in, bytes out, nothing assumed about charsets.
//
//   Writing (the export): per batch one growing buffer, per message
//       append_mbox_message(buf, internal_date_or_none, raw)
//     gives "From MAILER-DAEMON Wed Jul 17 09:44:25 1996\n", the message's lines with LF line ends and
//     mboxrd quoting (">*From " gets one more ">"), and one empty line.
//   Reading (the import): is_mbox_file(name, first line) decides; an mbox stream goes line by line
//       MboxSplitState st;  for each line (with its LF): if (auto m = split_mbox(st, line)) take(*m);
//       at the end: if (st.current) if (auto m = mbox_message_finish(std::move(*st.current))) take(*m);
//     which undoes the quoting and gives messages with CR LF line ends. read_single_or_mbox(name, data)
//     does the same over bytes already in memory, or normalises a single message (single_message).
//     MailFileSplitter (mbox/splitter.hpp) gives the same messages from pieces of any size.
//
// The split state owns only the message being collected, so a stream far larger than memory can be
// split. Day and month names are fixed English: the process locale (set by GTK) is never consulted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin_core::mbox {

// The separator date for a message without a (readable) arrival time.
inline constexpr std::string_view no_date_text = "Thu Jan  1 00:00:00 1970";
// How many bytes after "From " the separator test looks at: a long line costs no more than a short one.
inline constexpr std::size_t separator_scan_bytes = 512;

// "%a %b %e %H:%M:%S %Y" of an instant in UTC, English names: "Wed Jul 17 09:44:25 1996".
std::string format_separator_date(std::int64_t unix_seconds);

// Appends one message in the written form. The date is an IMAP INTERNALDATE text; none or an unreadable
// one gives the 1970 date.
void append_mbox_message(std::string& out, std::optional<std::string_view> internal_date, std::string_view raw);

// Whether one line (without its LF and without one CR before it) is a separator line: "From ", then
// among the next 512 bytes a month word and a word that starts with a time.
bool is_mbox_separator(std::string_view line);

// Whether a file is read as mbox: by its name (".mbox", ".mbx", any case) or by its first line.
bool is_mbox_file(std::string_view file_name, std::string_view data);

// Room a message being collected starts with: most mail is larger, and growing from nothing costs more.
inline constexpr std::size_t message_start_capacity = 4096;

// The state of reading one mbox stream line by line.
struct MboxSplitState {
    std::optional<std::string> current;  // the message being collected; none before the first line
    std::uint64_t lines = 0;             // lines seen so far
};

// Feeds one line as read, with its LF (the last line of a file may lack it). A separator hands out the
// message it ends, closed with mbox_message_finish; other lines are un-quoted and collected with CR LF.
std::optional<std::string> split_mbox(MboxSplitState& state, std::string_view line);

// Closes a collected message: one trailing empty line (CR LF) dropped; nothing when it is then empty or
// only TAB, LF, FF, CR and space.
std::optional<std::string> mbox_message_finish(std::string message);

// A single message (an .eml file) with CR LF line ends, nothing undone or dropped; none when the data
// is empty or only white space.
std::optional<std::string> single_message(std::string_view data);

// The messages of a whole file's content, in file order: split as mbox when is_mbox_file says so,
// otherwise one message (or none).
std::vector<std::string> read_single_or_mbox(std::string_view file_name, std::string_view data);

// TAB, LF, FF, CR and space: the white space of the closing rule (VT is not one).
bool is_format_space(char c) noexcept;
bool all_format_space(std::string_view bytes) noexcept;

}  // namespace kavrin_core::mbox
