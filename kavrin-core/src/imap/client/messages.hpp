#pragma once
// Message summaries, previews, whole messages and parts, and message pages. All content is fetched
// with BODY.PEEK, so nothing here sets \Seen.
//
//   auto page = co_await list_message_page(s, "INBOX", std::nullopt, 50);   // newest first
//   auto sums = co_await fetch_summaries(s, "INBOX", uids);                 // folder selected first
//   auto part = co_await fetch_message_part(s, "INBOX", 42, "2.1");
//   auto raw  = co_await fetch_raw_message(s, "INBOX", 42);

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "decode/models.hpp"
#include "decode/parts.hpp"
#include "decode/structure.hpp"
#include "imap/client/fetch_rows.hpp"
#include "imap/client/session.hpp"

namespace kavrin_core::imap {

inline constexpr std::string_view kSummaryItems =
    "UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (LIST-UNSUBSCRIBE LIST-ID "
    "PRECEDENCE X-PELORA-SEND-AT IMPORTANCE X-PRIORITY PRIORITY REFERENCES IN-REPLY-TO)]";

using PreviewPart = decode::TextPartRef;
using decode::PartContent;

// The summary of one row that has an ENVELOPE; `now` stands in for a message without a usable date.
MessageSummary summary_from_row(std::string_view folder, std::uint32_t uid, const FetchRow& row,
                                std::string preview, std::int64_t now);
// The summary made of a header block alone (rows the server sent without ENVELOPE).
std::optional<MessageSummary> summary_from_header_block(std::string_view folder, std::uint32_t uid,
                                                        const FetchRow& row);

struct PreviewCommand {
    std::string text;  // "UID FETCH 5,9 (UID BODY.PEEK[1]<0.2048>)"
};
// The chosen part per UID and the batch of commands for them, in the order they are sent.
struct PreviewPlan {
    std::map<std::uint32_t, PreviewPart> parts;
    std::vector<std::string> commands;
};
PreviewPlan plan_previews(const FetchRows& rows);
std::map<std::uint32_t, std::string> decode_previews(const PreviewPlan& plan, const FetchRows& preview_rows);

asio::awaitable<Result<std::map<std::uint32_t, std::string>>> fetch_previews(ImapSession& session,
                                                                             const FetchRows& rows);
asio::awaitable<Result<std::vector<MessageSummary>>> fetch_summaries(ImapSession& session, std::string_view folder,
                                                                     std::vector<std::uint32_t> uids);

// Digits and dots as the server numbers sections: no empty piece, no leading zero, no 0.
bool valid_part_id(std::string_view part_id) noexcept;
// The part of a body structure by its section number, parts of enclosed messages included.
const mail::BodyStructure* find_body_part(const mail::BodyStructure& structure, std::string_view part_id);
PartContent part_content_from(const mail::BodyStructure& part, std::string_view part_id, std::string_view section_bytes);

// The part's bytes with only the transfer encoding undone, from the part fetch or, when the server
// does not answer the part, cut out of the whole message: the same bytes either way.
asio::awaitable<Result<PartContent>> fetch_message_part(ImapSession& session, std::string_view folder,
                                                        std::uint32_t uid, std::string_view part_id);
asio::awaitable<Result<FetchRow>> fetch_raw_message_full(ImapSession& session, std::string_view folder,
                                                         std::uint32_t uid);
asio::awaitable<Result<MessageDetail>> fetch_message_detail(ImapSession& session, std::string_view folder,
                                                            std::uint32_t uid);
asio::awaitable<Result<std::string>> fetch_raw_message(ImapSession& session, std::string_view folder,
                                                       std::uint32_t uid);

asio::awaitable<Result<std::vector<MessageSummary>>> list_message_page(ImapSession& session, std::string_view folder,
                                                                       std::optional<std::uint32_t> before_uid,
                                                                       std::uint32_t limit);

}  // namespace kavrin_core::imap
