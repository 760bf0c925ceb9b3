#pragma once
// One batch of imported messages into a folder: the mail test, the label of the report's texts, the
// stored date, the server's size limit, and APPEND marked as read, one message after another. The
// texts are a contract that the import dialog parses (tests/fixtures/mail_io_texts.json).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "mbox/mail_headers.hpp"

namespace kavrin_core::imap {
struct ImapSession;
}

namespace pelora_lib::mail_io {

inline constexpr std::size_t max_report_errors = 20;
inline constexpr std::uint32_t refusals_before_giving_up = 5;
inline constexpr std::string_view gave_up_text = "the server kept refusing messages, so the rest was not tried";

// The counts, texts and stop reason of a batch, and of the whole import (ImportReport).
struct ImportCounts {
    std::uint32_t imported = 0;
    std::uint32_t skipped = 0;
    std::vector<std::string> errors;  // at most 20
    std::optional<std::string> stopped_by;

    // Added only while fewer than 20 are held.
    void add_error(std::string text);
};
using BatchResult = ImportCounts;

// The first reason wins; "Stopped: {}" goes into the list while there is room.
void record_stop(ImportCounts& report, std::string reason);

// The first "APPENDLIMIT=" capability with a valid value ("+"? digits, fits 64 bits), in order.
std::optional<std::uint64_t> parse_append_limit(const std::vector<std::string>& capabilities);
// "{} MB" from 1 MiB up (rounded up), else "{} KB" (rounded up, at least 1).
std::string append_limit_text(std::uint64_t limit);
// "not an email message", with the first non-blank line's first 40 characters when they are text.
std::string check_message_start(std::string_view message);
// The last Subject in double quotes (white space collapsed, 60 characters), or "a message without a subject".
std::string message_label(const kavrin_core::mbox::MailHeaders& headers);
// The Date in UTC seconds when it lies after 1970-01-01 00:00:00 and not after now.
std::optional<std::int64_t> internal_date_of(const kavrin_core::mbox::MailHeaders& headers, std::int64_t now);

using Batch = std::vector<std::string>;

// A failure only when an unexpected error came before anything of the batch was imported or skipped.
asio::awaitable<kavrin_core::Result<BatchResult>> append_batch(kavrin_core::imap::ImapSession& session,
                                                               std::string_view folder, Batch batch);

}  // namespace pelora_lib::mail_io
