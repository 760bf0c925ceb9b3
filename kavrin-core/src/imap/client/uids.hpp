#pragma once
// UID sets and UID search.
//
//   uid_chunks({5,3,4,9,10}) -> {"3:5,9:10"}        each set at most 900 characters
//   co_await uid_search(session, "UID 1:99 UNDELETED")  (folder selected first)
//   sort_uids_newest(uids, 50)                      descending, unique, at most 50
//   co_await uids_above(session, 100)               new mail since UID 100, newest first

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "imap/client/session.hpp"
#include "imap/conn/completion.hpp"
#include "imap/conn/records.hpp"

namespace kavrin_core::imap {

using UidChunks = std::vector<std::string>;

inline constexpr std::size_t kMaxUidSetLen = 900;
// A single ESEARCH range wider than this is dropped whole.
inline constexpr std::uint32_t kMaxSearchRangeSpan = 10'000'000;
// All ranges of one answer together expand to at most this many UIDs; ranges past it are dropped.
inline constexpr std::size_t kMaxSearchExpansion = 10'000'000;

UidChunks uid_chunks(std::vector<std::uint32_t> uids);

// The SEARCH/ESEARCH answers as ranges (ascending members, nothing expanded), in response order.
std::vector<UidRange> parse_search_ranges(const std::vector<ImapResponse>& responses);
// The same, expanded; the total is capped at kMaxSearchExpansion.
std::vector<std::uint32_t> parse_search_uids(const std::vector<ImapResponse>& responses,
                                             std::size_t max_total = kMaxSearchExpansion);
// What a SEARCH command keeps: the responses parse_search_ranges reads.
Keep keep_search(const ImapResponse& response);
// The newest `limit` UIDs below `below` (when given) without expanding every range.
std::vector<std::uint32_t> newest_uids_in(const std::vector<UidRange>& ranges, std::uint32_t limit,
                                          std::optional<std::uint32_t> below = std::nullopt);

std::vector<std::uint32_t> sort_uids_newest(std::vector<std::uint32_t> uids, std::uint32_t limit);

// "+"? digits, at most 4294967295.
std::optional<std::uint32_t> read_uid_number(std::string_view text) noexcept;

asio::awaitable<Result<std::vector<std::uint32_t>>> uid_search(ImapSession& session, std::string_view criteria);
// The answer kept as ranges (the message pages take the newest few of a large folder from it).
asio::awaitable<Result<std::vector<UidRange>>> uid_search_ranges(ImapSession& session, std::string_view criteria);
// The UIDs above last_uid of messages not marked deleted, newest first ("n:*" also answers the
// highest UID when it lies below n: it is left out).
asio::awaitable<Result<std::vector<std::uint32_t>>> uids_above(ImapSession& session, std::uint32_t last_uid);

}  // namespace kavrin_core::imap
