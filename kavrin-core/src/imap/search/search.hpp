#pragma once
// Structured search of one folder: validation, the UID SEARCH command, the CHARSET retry and the
// attachment filter.
//
//   auto terms = validate_search_query(q);          // error, no criteria (nullopt) or SearchTerms
//   auto found = co_await search_folder(s, "INBOX", q, 100);

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "decode/models.hpp"
#include "imap/client/session.hpp"
#include "imap/conn/command.hpp"

namespace kavrin_core::imap {

struct SearchQuery {
    std::string text;
    std::optional<std::string> from, to, subject, body, since, before;
    bool unread = false;
    bool flagged = false;
    bool has_attachments = false;
};

struct SearchTerms {
    std::optional<std::string> text, from, to, subject, body;
    std::optional<std::string> since, before;  // IMAP dates ("5-Mar-2024"); before is the day after
    bool unread = false;
    bool flagged = false;
    bool has_attachments = false;
    bool operator==(const SearchTerms&) const = default;
};

inline constexpr std::size_t kMaxSearchTextChars = 256;

// nullopt inside: the query sets no criterion at all.
Result<std::optional<SearchTerms>> validate_search_query(const SearchQuery& query);
ImapCommand build_uid_search_command(const SearchTerms& terms, bool esearch, bool charset);

asio::awaitable<Result<std::vector<MessageSummary>>> search_folder(ImapSession& session, std::string_view folder,
                                                                   const SearchQuery& query, std::uint32_t limit);

}  // namespace kavrin_core::imap
