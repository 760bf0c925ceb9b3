// Summary, preview, message and part fetches, and message pages.
#include <algorithm>
#include <chrono>
#include <unordered_set>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/time.hpp"
#include "decode/detail.hpp"
#include "imap/client/messages.hpp"
#include "imap/client/uids.hpp"
#include "imap/conn/execution.hpp"
#include "imap/conn/pipeline.hpp"
#include "mail/flags.hpp"

namespace kavrin_core::imap {

namespace {

// Adds to the rows already present, so the caller can gather several chunks in one map. A failed
// command adds nothing and leaves the earlier rows in place.
asio::awaitable<Status> fetch_into(ImapSession& s, std::string text, FetchRows& rows) {
    KC_CO_TRY(Completion c, co_await run_command(s.connection, command_from_string(std::move(text)), keep_fetch_rows));
    KC_CO_TRY(Completion ok, command_failed_error(std::move(c), "FETCH"));
    collect_fetch_rows(std::move(ok), rows);
    co_return Status{};
}

CoreError not_in_folder(std::uint32_t uid, std::string_view folder) {
    return CoreError::not_found(fmt::format("message {} not found in \"{}\"", uid, folder));
}

}  // namespace

// Sends all preview commands before waiting for the first answer, which saves a round trip per
// command. The completions are then awaited in sending order, and their rows are gathered in one
// map for decode_previews.
asio::awaitable<Result<std::map<std::uint32_t, std::string>>> fetch_previews(ImapSession& session,
                                                                             const FetchRows& rows) {
    PreviewPlan plan = plan_previews(rows);
    std::vector<std::string> tags;
    tags.reserve(plan.commands.size());
    for (const std::string& text : plan.commands) {
        KC_CO_TRY(std::string tag, co_await run_pipelined(session.connection, command_from_string(text)));
        tags.push_back(std::move(tag));
    }
    FetchRows preview_rows;
    for (std::string& tag : tags) {
        KC_CO_TRY(Completion c, co_await await_completion(session.connection, std::move(tag), {}, keep_fetch_rows));
        // A refused preview command is only logged: a list without some previews is still useful.
        // An error from await_completion itself does end the call.
        if (c.status != CompletionStatus::Ok)
            KC_LOG(Level::Debug, kClientLogTarget, "preview fetch failed: {}", response_text(c));
        collect_fetch_rows(std::move(c), preview_rows);
    }
    co_return decode_previews(plan, preview_rows);
}

// Expects the folder to be selected already; the name only goes into the summaries. Messages are
// first read by envelope, and those that yield none are tried again through their raw header
// block. A UID that neither way can read is missing from the result, which is ordered by UID,
// highest first.
asio::awaitable<Result<std::vector<MessageSummary>>> fetch_summaries(ImapSession& session, std::string_view folder,
                                                                     std::vector<std::uint32_t> uids) {
    std::vector<MessageSummary> out;
    if (uids.empty()) co_return out;
    const std::unordered_set<std::uint32_t> requested(uids.begin(), uids.end());
    FetchRows rows;
    for (const std::string& set : uid_chunks(uids))
        KC_CO_TRY_VOID(co_await fetch_into(session, fmt::format("UID FETCH {} ({})", set, kSummaryItems), rows));
    // Servers may send FETCH responses for messages nobody asked about, and those rows go.
    // Requested rows without an envelope go too, which makes them count as missing below and sends
    // them to the header fallback.
    for (auto it = rows.begin(); it != rows.end();) {
        if (!requested.count(it->first) || !it->second.envelope)
            it = rows.erase(it);
        else
            ++it;
    }
    // Runs after the pruning, so no preview is planned for a row that was dropped.
    KC_CO_TRY(auto previews, co_await fetch_previews(session, rows));
    const std::int64_t now = now_unix_seconds();
    for (auto& [uid, row] : rows) {
        std::string preview;
        if (auto p = previews.find(uid); p != previews.end()) preview = std::move(p->second);
        out.push_back(summary_from_row(folder, uid, row, std::move(preview), now));
    }
    // With UIDs 5, 8 and 9 requested and rows left for 5 and 9, only 8 is fetched again.
    std::vector<std::uint32_t> missing;
    for (std::uint32_t u : uids)
        if (!rows.count(u)) missing.push_back(u);
    if (!missing.empty()) {
        FetchRows headers;
        for (const std::string& set : uid_chunks(std::move(missing))) {
            KC_CO_TRY(Completion c, co_await run_command(session.connection, command_from_string(fmt::format(
                "UID FETCH {} (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])", set)), keep_fetch_rows));
            // A refused chunk is passed over, so one unreadable message does not cost the caller
            // the whole list.
            if (c.status == CompletionStatus::Ok) collect_fetch_rows(std::move(c), headers);
        }
        for (const auto& [uid, row] : headers) {
            if (!requested.count(uid)) continue;
            if (auto s = summary_from_header_block(folder, uid, row)) out.push_back(std::move(*s));
        }
    }
    // The fallback summaries were appended after the others, so the two groups are merged into one
    // order here.
    std::stable_sort(out.begin(), out.end(), [](const MessageSummary& a, const MessageSummary& b) { return a.uid > b.uid; });
    co_return out;
}

// PEEK reads the body without setting \Seen.
asio::awaitable<Result<FetchRow>> fetch_raw_message_full(ImapSession& session, std::string_view folder,
                                                         std::uint32_t uid) {
    KC_CO_TRY_VOID(co_await select_folder(session, folder, false));
    FetchRows rows;
    KC_CO_TRY_VOID(co_await fetch_into(
        session, fmt::format("UID FETCH {} (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[])", uid), rows));
    auto it = rows.find(uid);
    // A server answers OK with no row for a UID that does not exist, so the missing row is what
    // signals "not found".
    if (it == rows.end()) co_return not_in_folder(uid, folder);
    co_return std::move(it->second);
}

asio::awaitable<Result<MessageDetail>> fetch_message_detail(ImapSession& session, std::string_view folder,
                                                            std::uint32_t uid) {
    KC_CO_TRY(FetchRow row, co_await fetch_raw_message_full(session, folder, uid));
    FetchSection* body = row.section("");
    if (!body || body->data.empty()) co_return CoreError::protocol("the server returned no message body");
    // The size reported by the server wins. Otherwise the body length is used, capped at
    // 0xFFFFFFFF so that the cast to 32 bits cannot wrap.
    const std::uint32_t size =
        row.size ? *row.size : static_cast<std::uint32_t>(std::min<std::size_t>(body->data.size(), 0xFFFFFFFFu));
    // The view points into row, which stays alive until the detail has been built.
    std::optional<std::string_view> idate;
    if (row.internal_date) idate = *row.internal_date;
    co_return decode::build_message_detail_taking(folder, uid, std::move(body->data), mail::flags_from_list(row.flags), idate,
                                           size);
}

// The whole message is the section with the empty name. The first such section decides: if it is
// empty, the answer is a protocol error.
asio::awaitable<Result<std::string>> fetch_raw_message(ImapSession& session, std::string_view folder,
                                                       std::uint32_t uid) {
    KC_CO_TRY(FetchRow row, co_await fetch_raw_message_full(session, folder, uid));
    for (FetchSection& s : row.sections)
        if (s.name.empty()) {
            if (s.data.empty()) break;
            co_return std::move(s.data);
        }
    co_return CoreError::protocol("the server returned no message body");
}

// Asks for the structure and the one part first, which avoids loading a large message for a small
// attachment. If either is missing from the answer, the whole message is fetched and the part is
// cut out locally. A failed first command is returned as an error and does not lead to the
// fallback.
asio::awaitable<Result<PartContent>> fetch_message_part(ImapSession& session, std::string_view folder,
                                                        std::uint32_t uid, std::string_view part_id) {
    // The id goes into the command line: only section numbers pass.
    if (!valid_part_id(part_id)) co_return CoreError::not_found(fmt::format("invalid part id \"{}\"", part_id));
    KC_CO_TRY_VOID(co_await select_folder(session, folder, false));
    {
        FetchRows rows;
        KC_CO_TRY_VOID(co_await fetch_into(
            session, fmt::format("UID FETCH {} (UID BODYSTRUCTURE BODY.PEEK[{}])", uid, part_id), rows));
        if (auto it = rows.find(uid); it != rows.end() && it->second.body_structure) {
            const mail::BodyStructure* part = find_body_part(it->second.body_structure->root(), part_id);
            const FetchSection* section = it->second.section(part_id);
            // Both are needed: the structure entry describes the part, and the section holds its
            // bytes.
            if (part && section) co_return part_content_from(*part, part_id, section->data);
        }
    }
    FetchRows whole;
    KC_CO_TRY_VOID(co_await fetch_into(session, fmt::format("UID FETCH {} (UID BODY.PEEK[])", uid), whole));
    auto it = whole.find(uid);
    if (it == whole.end()) co_return not_in_folder(uid, folder);
    const FetchSection* body = it->second.section("");
    if (!body) co_return CoreError::protocol("the server returned no message body");
    // the same bytes as the direct fetch: a text part stays in its own charset
    co_return decode::extract_message_part_bytes(body->data, part_id);
}

// Returns up to limit undeleted messages with UIDs below before_uid, newest first. The lowest UID
// of one page can serve as before_uid for the next.
asio::awaitable<Result<std::vector<MessageSummary>>> list_message_page(ImapSession& session, std::string_view folder,
                                                                       std::optional<std::uint32_t> before_uid,
                                                                       std::uint32_t limit) {
    std::vector<MessageSummary> none;
    KC_CO_TRY_VOID(co_await select_folder(session, folder, true));
    // No UID lies below 1, and the range "1:0" would not be valid in a search.
    if (before_uid && *before_uid < 2) co_return none;
    if (limit == 0) co_return none;
    // The bound is exclusive: before_uid 100 searches "UID 1:99 UNDELETED".
    const std::string criteria = before_uid ? fmt::format("UID 1:{} UNDELETED", *before_uid - 1) : "UNDELETED";
    KC_CO_TRY(std::vector<UidRange> ranges, co_await uid_search_ranges(session, criteria));
    // "UID 1:n" may answer the highest UID even when it is above n: newest_uids_in drops it.
    std::vector<std::uint32_t> uids = newest_uids_in(ranges, limit, before_uid);
    co_return co_await fetch_summaries(session, folder, std::move(uids));
}

}  // namespace kavrin_core::imap
