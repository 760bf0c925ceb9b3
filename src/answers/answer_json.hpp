#pragma once
// Compact JSON answers of the folder and message commands, written straight from the records into
// one growing buffer: keys in the records' order, empty values as null, no white space. Summaries
// can also be written with sorted keys, for the events.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode/models.hpp"
#include "imap/folders/list.hpp"

namespace pelora_lib {

// A JSON string: quote and backslash escaped, \b \f \n \r \t, other controls as \u00xx (lower-case
// hex), everything else raw UTF-8. Ill-formed UTF-8 becomes U+FFFD so the answer always parses.
void append_json_string(std::string& out, std::string_view text);

// Record: the members in the records' order, as the commands answer. Sorted: ascending by key at
// every depth, as the events carry them.
enum class KeyOrder { Record, Sorted };

void append_summary(std::string& out, const kavrin_core::MessageSummary& summary, KeyOrder order = KeyOrder::Record);
void append_folder(std::string& out, const kavrin_core::imap::Folder& folder);

// Takes the list over; the array text of an answer.
std::string summaries_to_json(std::vector<kavrin_core::MessageSummary> summaries);
std::string message_detail_to_json(const kavrin_core::MessageDetail& detail);
std::string folders_to_json(const std::vector<kavrin_core::imap::Folder>& folders);

// The sending commands: {"folder":...,"uid":...} (save_draft), {"maxSize":n|null} (smtp_limits),
// {"mdnStored":b} (send_read_receipt).
std::string draft_ref_to_json(std::string_view folder, std::uint32_t uid);
std::string smtp_limits_to_json(std::optional<std::uint64_t> max_size);
std::string mdn_stored_to_json(bool stored);

}  // namespace pelora_lib
