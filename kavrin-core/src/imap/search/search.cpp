// Searching one folder with the CHARSET retry and the attachment filter.
#include <algorithm>
#include <limits>

#include "base/log.hpp"
#include "imap/client/messages.hpp"
#include "imap/client/uids.hpp"
#include "imap/conn/execution.hpp"
#include "imap/search/search.hpp"

namespace kavrin_core::imap {

// Validates the query, selects the folder, searches it and fetches the summaries of the newest
// matches. The attachment criterion is not part of the SEARCH command, so it is applied here to
// the fetched summaries, batch by batch, until enough are found.
asio::awaitable<Result<std::vector<MessageSummary>>> search_folder(ImapSession& session, std::string_view folder,
                                                                   const SearchQuery& query, std::uint32_t limit) {
    std::vector<MessageSummary> none;
    KC_CO_TRY(std::optional<SearchTerms> terms, validate_search_query(query));
    if (!terms || limit == 0) co_return none;
    KC_CO_TRY_VOID(co_await select_folder(session, folder, true));
    const bool esearch = session.connection.has_capability("ESEARCH");
    KC_CO_TRY(Completion first,
              co_await run_command(session.connection, build_uid_search_command(*terms, esearch, true), keep_search));
    Completion answer = std::move(first);
    // Any answer other than OK leads to a second try without CHARSET. If that fails too, its error
    // is the one reported.
    if (answer.status != CompletionStatus::Ok) {
        KC_LOG(Level::Debug, kClientLogTarget, "SEARCH with CHARSET refused ({}), retrying without", response_text(answer));
        KC_CO_TRY(Completion second,
                  co_await run_command(session.connection, build_uid_search_command(*terms, esearch, false),
                                       keep_search));
        KC_CO_TRY(Completion ok, command_failed_error(std::move(second), "SEARCH"));
        answer = std::move(ok);
    }
    std::vector<std::uint32_t> uids = parse_search_uids(answer.untagged);
    if (!terms->has_attachments) co_return co_await fetch_summaries(session, folder, sort_uids_newest(std::move(uids), limit));

    // Looks at up to three times the limit, as many candidates will drop out; matches older than
    // these are not examined. The product is formed in 64 bits: a limit of 2,000,000,000 would
    // overflow 32 bits and is capped instead.
    const std::uint64_t wanted = std::min<std::uint64_t>(std::uint64_t{limit} * 3, std::numeric_limits<std::uint32_t>::max());
    std::vector<std::uint32_t> candidates = sort_uids_newest(std::move(uids), static_cast<std::uint32_t>(wanted));
    // For a limit of 10 there are up to 30 candidates, fetched as 20 and then 10, the second part
    // only if the first gave fewer than 10 hits.
    const std::size_t batch = limit > 20 ? limit : 20;
    std::vector<MessageSummary> found;
    for (std::size_t at = 0; at < candidates.size() && found.size() < limit; at += batch) {
        const auto end = candidates.begin() + static_cast<std::ptrdiff_t>(std::min(candidates.size(), at + batch));
        std::vector<std::uint32_t> part(candidates.begin() + static_cast<std::ptrdiff_t>(at), end);
        KC_CO_TRY(std::vector<MessageSummary> got, co_await fetch_summaries(session, folder, std::move(part)));
        for (MessageSummary& s : got)
            if (s.has_attachments) found.push_back(std::move(s));
    }
    // A batch is filtered as a whole, so the last one can overshoot the limit.
    if (found.size() > limit) found.resize(limit);
    co_return found;
}

}  // namespace kavrin_core::imap
