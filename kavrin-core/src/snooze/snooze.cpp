// The snoozed folder, snoozing into it and waking out of it.
#include "snooze/snooze.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.hpp"
#include "imap/client/flags.hpp"
#include "imap/client/uids.hpp"
#include "imap/conn/completion.hpp"
#include "imap/conn/execution.hpp"
#include "imap/folders/folders.hpp"
#include "keywords.hpp"

namespace kavrin_core::snooze {

namespace im = kavrin_core::imap;

namespace {

// Takes the first match in list order and passes over folders that have the role but cannot be
// selected, since messages could not be fetched or searched there.
std::optional<std::string> snoozed_in(const std::vector<im::Folder>& folders) {
    for (const im::Folder& f : folders)
        if (f.role == im::FolderRole::Snoozed && f.selectable) return f.path;
    return std::nullopt;
}

// Response filter for read_uidnext: keeps the STATUS data that run_command collects and drops the
// other responses.
im::Keep keep_status_data(const im::ImapResponse& r) {
    const auto* md = std::get_if<im::MailboxData>(&r);
    return {md && std::holds_alternative<im::MailboxStatus>(md->datum) ? im::Keep::How::Each : im::Keep::How::Drop};
}

std::vector<std::uint32_t> uids_of(const std::vector<FlagRow>& rows) {
    std::vector<std::uint32_t> out;
    out.reserve(rows.size());
    for (const FlagRow& r : rows) out.push_back(r.uid);
    return out;
}

// The store failed or was not kept: take the keyword off the copies and put them back.
asio::awaitable<void> roll_back(im::ImapSession& s, const std::string& snoozed, const std::vector<std::uint32_t>& copies,
                                const std::string& keyword, const std::string& source) {
    std::vector<std::string> taken_off(1, keyword);
    // The keyword comes off first, while the UIDs in `copies` still name the messages; moving them
    // back gives them new UIDs. A failure here does not stop the move. Both failures are only
    // logged, so the caller can report the error that caused the rollback.
    auto cleared = co_await im::store_keywords(s, snoozed, copies, {}, std::move(taken_off));
    if (!cleared.ok())
        KC_LOG(Level::Warn, im::kClientLogTarget, "could not clear a snooze time that was not kept: {}",
               cleared.error().display());
    auto back = co_await im::move_uids_to(s, snoozed, copies, source);
    if (!back.ok())
        KC_LOG(Level::Warn, im::kClientLogTarget, "could not move messages back after a snooze failed: {}",
               back.error().display());
}

}  // namespace

// Looks for the folder by role before creating one, so a mailbox that already has a snoozed folder
// under another name keeps using it. Without `create`, a missing folder is an empty optional and
// not an error.
asio::awaitable<Result<std::optional<std::string>>> ensure_snoozed_folder(im::ImapSession& session, bool create) {
    KC_CO_TRY(std::vector<im::Folder> folders, co_await im::list_folders_status(session, false));
    if (auto found = snoozed_in(folders)) co_return found;
    if (!create) co_return std::optional<std::string>{};
    auto created = co_await im::create_folder_subscribe(session, kSnoozedFolderName);
    if (created.ok()) {
        // The folder may have been created under a namespace prefix, so its real path is resolved
        // and not assumed to equal the plain name.
        KC_CO_TRY(std::string path, co_await im::resolve_folder_path(session, kSnoozedFolderName));
        co_return std::optional<std::string>{std::move(path)};
    }
    // Another session may have made it in the meantime.
    KC_CO_TRY(std::vector<im::Folder> again, co_await im::list_folders_status(session, false));
    if (auto found = snoozed_in(again)) co_return found;
    // Still no such folder: the error from the creation is returned, as it says why there is none.
    co_return std::move(created).error();
}

// Asks with STATUS, which leaves the selected folder as it is, so snooze_uids can call this
// between reading the source and moving out of it.
asio::awaitable<Result<std::uint32_t>> read_uidnext(im::ImapSession& session, std::string_view folder) {
    im::ImapCommand cmd = im::command_from_str("STATUS ");
    im::push_folder(session, cmd, folder);
    im::push_text(cmd, " (UIDNEXT)");
    KC_CO_TRY(im::Completion c, co_await im::run_command(session.connection, std::move(cmd), keep_status_data));
    KC_CO_TRY(im::Completion ok, im::command_failed_error(std::move(c), "STATUS"));
    for (const im::ImapResponse& r : ok.untagged) {
        const auto* md = std::get_if<im::MailboxData>(&r);
        const auto* st = md ? std::get_if<im::MailboxStatus>(&md->datum) : nullptr;
        if (!st) continue;
        for (const im::StatusAttribute& a : st->attributes)
            if (a.kind == im::StatusAttribute::Kind::UidNext) co_return static_cast<std::uint32_t>(a.value);
    }
    // A successful reply without the value is an error, since a made-up number would make the
    // later UID search pick the wrong messages.
    co_return CoreError::protocol("STATUS reply without UIDNEXT");
}

// Returns one row for each entry that fetch_flags gives back. snooze_uids goes on with the UIDs of
// these rows and not with those it was asked for, so messages that are gone drop out.
asio::awaitable<Result<std::vector<FlagRow>>> fetch_flag_rows(im::ImapSession& session, std::string_view folder,
                                                              std::vector<std::uint32_t> uids) {
    KC_CO_TRY(auto fetched, co_await im::fetch_flags(session, folder, std::move(uids)));
    std::vector<FlagRow> rows;
    rows.reserve(fetched.size());
    for (auto& [uid, flags] : fetched) rows.push_back({uid, std::move(flags.keywords)});
    co_return rows;
}

// Success needs three things: the STORE is accepted, it reports nothing refused, and the keyword
// is there when the flags are read back. The rows returned are the flags after the store, which
// the caller needs to find older snooze times.
asio::awaitable<Result<std::vector<FlagRow>>> store_snooze_keyword(im::ImapSession& session, std::string_view folder,
                                                                   std::vector<std::uint32_t> uids,
                                                                   std::string keyword) {
    std::vector<std::string> added(1, keyword);
    auto refused = co_await im::store_keywords(session, folder, uids, std::move(added), {});
    if (!refused.ok()) {
        // A protocol refusal is turned into the keywords_full error, with the server's text kept.
        // Errors of other kinds pass through unchanged, so a broken connection is not mistaken for
        // a full keyword table.
        if (refused.error().kind == ErrorKind::Protocol)
            co_return CoreError::keywords_full(
                fmt::format("the server refused the snooze time on \"{}\": {}", folder, refused.error().text));
        co_return std::move(refused).error();
    }
    if (!refused->empty())
        co_return CoreError::keywords_full(
            fmt::format("folder \"{}\" does not store keywords, so it cannot snooze", folder));
    // An accepted STORE does not prove that the keyword was kept, so the flags are fetched again
    // and compared.
    KC_CO_TRY(std::vector<FlagRow> rows, co_await fetch_flag_rows(session, folder, std::move(uids)));
    for (const FlagRow& row : rows)
        if (!has_keyword(row.keywords, keyword))
            co_return CoreError::keywords_full(
                fmt::format("folder \"{}\" did not keep the snooze time (its keyword table may be full)", folder));
    co_return rows;
}

// snooze_uids calls this once the new time has been stored and read back, so a failure midway
// leaves a message with an extra snooze time and not without one. It stops at the first error;
// lists already handled stay removed.
asio::awaitable<Status> remove_stale_snooze_keywords(im::ImapSession& session, std::string_view folder,
                                                     const std::vector<FlagRow>& rows, std::string_view keyword) {
    for (auto& [stale, uids] : stale_keyword_stores(rows, keyword)) {
        auto removed = co_await im::store_keywords(session, folder, uids, {}, stale);
        if (!removed.ok()) co_return std::move(removed).error();
    }
    co_return Status{};
}

// Runs in a fixed order: checks that change no message, then the move, then the keyword on the
// moved copies, then the removal of older times. Messages already in the snoozed folder skip the
// move. If the keyword cannot be stored, the change is undone as far as possible and the store's
// error is returned.
asio::awaitable<Status> snooze_uids(im::ImapSession& session, std::string source, std::vector<std::uint32_t> uids,
                                    std::int64_t minutes, SnoozeProgress* progress) {
    if (minutes < 1) co_return CoreError::parse("a snooze time must be a positive number of Unix minutes");
    if (uids.empty()) co_return Status{};
    KC_CO_TRY(std::string keyword, snooze_keyword_for(minutes));
    // The select has to come before the next check, which reads the permanent flags of the
    // selected folder.
    KC_CO_TRY_VOID(co_await im::select_folder(session, source, false));
    // Testing the source first refuses early, while the messages are still in place and no folder
    // has been created.
    if (!im::keywords_allowed(session.selected ? session.selected->permanent_flags : std::vector<std::string>{}, keyword))
        co_return CoreError::protocol(fmt::format("folder \"{}\" does not store keywords, so it cannot snooze", source));
    KC_CO_TRY(std::optional<std::string> found, co_await ensure_snoozed_folder(session, true));
    if (!found) co_return CoreError::not_found(fmt::format("the mailbox has no \"{}\" folder", kSnoozedFolderName));
    const std::string snoozed = std::move(*found);
    // The flags from before the change serve two ends: they show which messages still exist, and
    // in the same-folder case which of them already carried this keyword.
    KC_CO_TRY(std::vector<FlagRow> before, co_await fetch_flag_rows(session, source, std::move(uids)));
    if (before.empty()) co_return Status{};
    const std::vector<std::uint32_t> present = uids_of(before);

    // Snoozing again inside the snoozed folder changes the keywords in place; there are no copies
    // to find and nothing to move back.
    if (source == snoozed) {
        auto rows = co_await store_snooze_keyword(session, source, present, keyword);
        if (!rows.ok()) {
            // Messages that carried this time before keep it.
            std::vector<std::uint32_t> added;
            // If UID 5 already had $snz_30 and UID 6 did not, a failed snooze to 30 clears the
            // keyword from UID 6 alone.
            for (const FlagRow& r : before)
                if (!has_keyword(r.keywords, keyword)) added.push_back(r.uid);
            std::vector<std::string> taken_off(1, keyword);
            auto cleared = co_await im::store_keywords(session, source, added, {}, std::move(taken_off));
            if (!cleared.ok())
                KC_LOG(Level::Warn, im::kClientLogTarget, "could not clear a snooze time that was not kept: {}",
                       cleared.error().display());
            co_return std::move(rows).error();
        }
        co_return co_await remove_stale_snooze_keywords(session, source, *rows, keyword);
    }

    // Has to be read before the move: messages arriving in the folder get UIDs from this value
    // upwards, which is how the copies are found when the server does not report their new UIDs.
    KC_CO_TRY(std::uint32_t uidnext, co_await read_uidnext(session, snoozed));
    // Set before the command is sent, because a move that fails may already have taken some
    // messages away.
    if (progress) progress->moving = true;
    KC_CO_TRY(std::vector<im::UidPair> pairs, co_await im::move_messages_uids(session, source, present, snoozed));
    std::vector<std::uint32_t> copies;
    if (!pairs.empty()) {
        for (const auto& [from, to] : pairs) copies.push_back(to);
    } else {
        KC_CO_TRY_VOID(co_await im::select_folder(session, snoozed, true));
        // With a uidnext of 120, two copies are found as 120 and 121. If nothing arrived and the
        // highest UID is 119, the search still returns 119, and the comparison below drops it.
        KC_CO_TRY(std::vector<std::uint32_t> found_uids, co_await im::uid_search(session, fmt::format("UID {}:*", uidnext)));
        // n:* also names the highest UID when none reaches n.
        for (std::uint32_t u : found_uids)
            if (u >= uidnext) copies.push_back(u);
    }
    // The move went through but the copies are unknown, so there are no UIDs to store the keyword
    // on or to roll back.
    if (copies.empty())
        co_return CoreError::protocol(fmt::format("the snoozed messages could not be found in \"{}\"", snoozed));

    auto rows = co_await store_snooze_keyword(session, snoozed, copies, keyword);
    if (!rows.ok()) {
        // Finishes before the error is returned, so the caller gets the session back with no
        // rollback commands still to run.
        co_await roll_back(session, snoozed, copies, keyword, source);
        co_return std::move(rows).error();
    }
    // Uses the rows read from the snoozed folder, as their UIDs are those of the copies. An error
    // here reaches the caller although the messages are already snoozed.
    co_return co_await remove_stale_snooze_keywords(session, snoozed, *rows, keyword);
}

// The snooze keywords come off last. If the move fails, the messages in `from` still carry their
// time and remain due for a later attempt.
asio::awaitable<Status> wake_snoozed(im::ImapSession& session, std::string from, std::string to,
                                     std::vector<WakeItem> items) {
    if (items.empty()) co_return Status{};
    std::vector<std::uint32_t> uids;
    uids.reserve(items.size());
    for (const WakeItem& item : items) uids.push_back(item.uid);
    std::vector<im::MessageFlag> unseen(1, im::MessageFlag::Seen);
    // Done before the move, while the UIDs in `items` are still valid. A failed call ends the
    // wake-up here, but what the call reports on success is ignored.
    KC_CO_TRY(auto left_out, co_await im::store_flags(session, from, uids, {}, std::move(unseen)));
    (void)left_out;
    KC_CO_TRY(std::vector<im::UidPair> pairs, co_await im::move_messages_uids(session, from, uids, to));
    const WakeKeywordPlan plan = wake_keyword_plan(items, pairs);
    // After a failure the loop goes on with the next list, so one refused STORE does not keep the
    // other keywords on.
    for (const auto& [keywords, copies] : plan.by_uid) {
        auto removed = co_await im::store_keywords(session, to, copies, {}, keywords);
        if (!removed.ok())
            KC_LOG(Level::Debug, im::kClientLogTarget, "could not take the snooze times off the woken messages: {}",
                   removed.error().display());
    }
    // Covers the items whose new UID was not reported. The search spans the whole destination, so
    // a message there that kept the same keyword from an earlier wake-up loses it too.
    for (const std::string& keyword : plan.by_search) {
        // The inner coroutine confines the early returns of the KC_CO_TRY macros to one keyword: a
        // failure ends up in `done` and the loop continues, where otherwise wake_snoozed itself
        // would return.
        Status done = co_await [&]() -> asio::awaitable<Status> {
            KC_CO_TRY_VOID(co_await im::select_folder(session, to, true));
            KC_CO_TRY(std::vector<std::uint32_t> found, co_await im::uid_search(session, fmt::format("KEYWORD {}", keyword)));
            std::vector<std::string> taken_off(1, keyword);
            KC_CO_TRY(auto refused, co_await im::store_keywords(session, to, std::move(found), {}, std::move(taken_off)));
            (void)refused;
            co_return Status{};
        }();
        if (!done.ok())
            KC_LOG(Level::Debug, im::kClientLogTarget, "could not take {} off the woken messages: {}", keyword,
                   done.error().display());
    }
    // Reports success even if keywords were left behind, since the messages have already been
    // moved.
    co_return Status{};
}

}  // namespace kavrin_core::snooze
