// The session: opening, selecting and leaving folders, and UID search.
#include "imap/client/session.hpp"

#include <limits>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "imap/client/uids.hpp"
#include "imap/conn/execution.hpp"
#include "imap/conn/login.hpp"

namespace kavrin_core::imap {

// Opens a logged-in session, moves it between folders and runs UID searches in the selected one.
// The ImapSession passed to each step carries the shared state: select_folder fills in the
// selected folder and what is known about its keywords, leave_folder clears the selection, and
// push_folder reads the wire names. A folder must be selected before a search, since UID SEARCH
// works on whatever the server has open.
ConnectionSettings connection_settings(std::string_view email, const Endpoint& imap, const Endpoint& smtp) {
    return {std::string(email), imap, smtp};
}

ImapCommand& push_folder(const ImapSession& session, ImapCommand& command, std::string_view folder) {
    // Remembered bytes bypass the modified UTF-7 encoder. They are already in wire form, and
    // encoding them again would name another folder: an & would turn into &-.
    if (auto it = session.wire_names.find(std::string(folder)); it != session.wire_names.end()) {
        // An IMAP string cannot carry a NUL byte, so a name holding one is refused instead of
        // sent.
        if (it->second.find('\0') != std::string::npos) return refuse_command(command, nul_folder_name_text(folder));
        return push_astring(command, it->second);
    }
    return push_mailbox(command, folder);
}

asio::awaitable<Result<ImapSession>> open_session(ConnectionSettings settings, std::string password,
                                                  ConnectOptions options) {
    KC_CO_TRY(ImapConnection conn, co_await imap_connect(settings.imap, options));
    Status st = co_await imap_login(conn, settings.user, std::move(password));
    // The session object is built only after a successful login; on failure the stream is closed
    // before the error is handed on.
    if (!st.ok()) {
        conn.stream.close();
        co_return std::move(st).error();
    }
    co_return ImapSession{std::move(conn)};
}

std::vector<std::string> permanent_flags_of(const std::vector<ImapResponse>& untagged) {
    std::vector<std::string> flags;
    for (const ImapResponse& r : untagged) {
        const auto* s = std::get_if<UntaggedStatus>(&r);
        // Each later code replaces the list found so far. A code without a list resets it to
        // empty, which keywords_allowed reads as no restriction.
        if (s && s->code && s->code->kind == ResponseCode::Kind::PermanentFlags)
            flags = s->code->texts.value_or(std::vector<std::string>{});
    }
    return flags;
}

// The two kinds use separate slots, 0 and 1, so a late EXISTS does not push out the PERMANENTFLAGS
// response that select_folder needs.
Keep keep_select(const ImapResponse& r) {
    const auto* s = std::get_if<UntaggedStatus>(&r);
    if (s && s->code && s->code->kind == ResponseCode::Kind::PermanentFlags) return {Keep::How::Latest, 0};
    if (const auto* md = std::get_if<MailboxData>(&r); md && std::holds_alternative<MailboxExists>(md->datum))
        return {Keep::How::Latest, 1};
    return {Keep::How::Drop};
}

// The entry \* means the server accepts new keywords. With \Seen and \* in the list $Pinned is
// allowed; with \Seen alone it is not.
bool keywords_allowed(const std::vector<std::string>& permanent_flags, std::string_view keyword) {
    if (permanent_flags.empty()) return true;
    for (const std::string& f : permanent_flags)
        if (f == "\\*" || text::iequals_ascii(f, keyword)) return true;
    return false;
}

asio::awaitable<Status> select_folder(ImapSession& session, std::string_view folder, bool refresh) {
    // The comparison is exact, so asking for "inbox" while "INBOX" is selected sends a new SELECT.
    if (session.selected && session.selected->name == folder) {
        if (!refresh) co_return Status{};
        KC_CO_TRY(Completion c, co_await run_command(session.connection, command_from_str("NOOP"), keep_none));
        (void)c;
        co_return Status{};
    }
    // Cleared before the command goes out, because a failed SELECT leaves the server with no
    // folder open. A stale name here would make the next call skip its SELECT.
    session.selected.reset();
    ImapCommand cmd = command_from_str("SELECT ");
    push_folder(session, cmd, folder);
    KC_CO_TRY(Completion c, co_await run_command(session.connection, std::move(cmd), keep_select));
    if (c.status == CompletionStatus::No)
        co_return CoreError::not_found(fmt::format("folder \"{}\" cannot be opened: {}", folder, response_text(c)));
    if (c.status == CompletionStatus::Bad)
        co_return CoreError::protocol(fmt::format("SELECT \"{}\" failed: {}", folder, response_text(c)));
    std::vector<std::string> flags = permanent_flags_of(c.untagged);
    // A keyword that matches no flag: only an empty list or "\*" lets it through.
    const bool kept = keywords_allowed(flags, std::string_view{});
    session.folder_keywords[std::string(folder)] = kept;
    // IMAP treats INBOX without regard to case, so every spelling of it updates this one field.
    if (text::iequals_ascii(folder, "inbox") && folder.size() == 5)
        session.inbox_keywords = kept ? KeywordSupport::Yes : KeywordSupport::No;
    session.selected = SelectedFolder{std::string(folder), std::move(flags)};
    co_return Status{};
}

asio::awaitable<Status> leave_folder(ImapSession& session) {
    std::optional<SelectedFolder> was = std::move(session.selected);
    // Moving out of an optional leaves it engaged, so the reset is what really clears the
    // selection. It comes before the command, so even after a failure the next select_folder sends
    // a full SELECT.
    session.selected.reset();
    if (!was) co_return Status{};
    // Neither command expunges messages marked \Deleted, as CLOSE would. After the EXAMINE
    // fallback the server has INBOX open read-only while the session records no selection, so a
    // later select of INBOX still sends SELECT.
    ImapCommand cmd = session.connection.has_capability("UNSELECT") ? command_from_str("UNSELECT")
                                                                     : command_from_str("EXAMINE INBOX");
    KC_CO_TRY(Completion c, co_await run_command(session.connection, std::move(cmd), keep_none));
    (void)c;
    co_return Status{};
}

namespace {

asio::awaitable<Result<Completion>> run_search(ImapSession& session, std::string_view criteria) {
    // With ESEARCH the server can answer with a compact set of ranges instead of listing each UID.
    ImapCommand cmd = command_from_words(session.connection.has_capability("ESEARCH") ? "UID SEARCH RETURN (ALL)"
                                                                                       : "UID SEARCH");
    push_text(cmd, " ");
    push_text(cmd, criteria);
    KC_CO_TRY(Completion c, co_await run_command(session.connection, std::move(cmd), keep_search));
    co_return command_failed_error(std::move(c), "SEARCH");
}

}  // namespace

asio::awaitable<Result<std::vector<std::uint32_t>>> uid_search(ImapSession& session, std::string_view criteria) {
    KC_CO_TRY(Completion c, co_await run_search(session, criteria));
    co_return parse_search_uids(c.untagged);
}

// Runs the same search as uid_search but leaves the result as ranges, without a separate number
// for each message.
asio::awaitable<Result<std::vector<UidRange>>> uid_search_ranges(ImapSession& session, std::string_view criteria) {
    KC_CO_TRY(Completion c, co_await run_search(session, criteria));
    co_return parse_search_ranges(c.untagged);
}

asio::awaitable<Result<std::vector<std::uint32_t>>> uids_above(ImapSession& session, std::uint32_t last_uid) {
    constexpr std::uint32_t top = std::numeric_limits<std::uint32_t>::max();
    // Adding 1 to the highest UID would wrap to 0 and search the whole folder.
    const std::uint32_t from = last_uid == top ? top : last_uid + 1;
    KC_CO_TRY(std::vector<std::uint32_t> uids, co_await uid_search(session, fmt::format("UID {}:* UNDELETED", from)));
    // In IMAP * is the highest UID in the folder and a range may run backwards. With last_uid 100
    // and highest UID 90, 101:* also matches 90, so such old UIDs are dropped here.
    std::erase_if(uids, [last_uid](std::uint32_t u) { return u <= last_uid; });
    co_return sort_uids_newest(std::move(uids), top);
}

}  // namespace kavrin_core::imap
