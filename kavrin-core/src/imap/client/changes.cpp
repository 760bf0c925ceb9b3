// Flag and keyword changes, moves, deletions, expunges and appends.
#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"
#include "imap/client/fetch_rows.hpp"
#include "imap/client/flags.hpp"
#include "imap/client/uids.hpp"
#include "imap/conn/execution.hpp"
#include "mail/flags.hpp"

namespace kavrin_core::imap {

namespace {

// Only Forwarded and MdnSent are looked up in the folder's permanent flags. Every other
// MessageFlag passes unchecked, even when the list is empty.
bool flag_permitted(MessageFlag f, const std::vector<std::string>& permanent) {
    if (f != MessageFlag::Forwarded && f != MessageFlag::MdnSent) return true;
    return keywords_allowed(permanent, message_flag_name(f));
}

// Returns a reference into the session's current selection, or to a shared empty list when nothing
// is selected. A later select may replace that data, so callers finish reading it before they
// await the next command.
const std::vector<std::string>& selected_flags(const ImapSession& s) {
    static const std::vector<std::string> none;
    return s.selected ? s.selected->permanent_flags : none;
}

// Builds the space-separated names for one STORE, leaving out flags the folder does not permit.
// Only neighbouring repeats are dropped: A, A, B gives two names, but A, B, A gives three. An
// empty result makes store_flags skip that command.
std::string flag_text(const std::vector<MessageFlag>& flags, const std::vector<std::string>& permanent) {
    std::string out;
    std::optional<MessageFlag> last;
    for (MessageFlag f : flags) {
        if (!flag_permitted(f, permanent)) continue;
        if (last && *last == f) continue;
        last = f;
        if (!out.empty()) out += ' ';
        out += message_flag_name(f);
    }
    return out;
}

// Keeps the first spelling of a keyword and drops later ones that differ only in ASCII case:
// "Work", "work", "Later" becomes "Work", "Later". Input order is kept.
std::vector<std::string> dedupe_ci(const std::vector<std::string>& in) {
    std::vector<std::string> out;
    for (const std::string& k : in)
        if (std::none_of(out.begin(), out.end(), [&](const std::string& o) { return text::iequals_ascii(o, k); }))
            out.push_back(k);
    return out;
}

std::string join(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) {
        if (!out.empty()) out += ' ';
        out += s;
    }
    return out;
}

// Sends one STORE for one UID set, '+' adding and '-' removing the names, as in "UID STORE 4:6
// +FLAGS.SILENT (\Deleted)". SILENT asks the server not to echo the new flags, so keep_none loses
// nothing that is needed here. Callers select the folder first and skip the call when there are no
// names.
asio::awaitable<Status> store(ImapSession& s, const std::string& set, char sign, const std::string& names) {
    ImapCommand cmd = command_from_string(fmt::format("UID STORE {} {}FLAGS.SILENT ({})", set, sign, names));
    KC_CO_TRY(Completion c, co_await run_command(s.connection, std::move(cmd), keep_none));
    KC_CO_TRY(Completion ok, command_failed_error(std::move(c), "STORE"));
    (void)ok;
    co_return Status{};
}

}  // namespace

// Returns the flags of set that the folder does not permit, each once; unpermitted flags in clear
// are dropped without a report. Within a chunk clearing follows setting, so a flag named in both
// lists ends up cleared. When a later chunk fails, the earlier ones stay changed and only the
// error is returned.
asio::awaitable<Result<std::vector<MessageFlag>>> store_flags(ImapSession& session, std::string_view folder,
                                                              std::vector<std::uint32_t> uids,
                                                              std::vector<MessageFlag> set,
                                                              std::vector<MessageFlag> clear) {
    std::vector<MessageFlag> left_out;
    if (uids.empty() || (set.empty() && clear.empty())) co_return left_out;
    KC_CO_TRY_VOID(co_await select_folder(session, folder, false));
    const auto& permanent = selected_flags(session);
    for (MessageFlag f : set)
        if (!flag_permitted(f, permanent) && std::find(left_out.begin(), left_out.end(), f) == left_out.end())
            left_out.push_back(f);
    // Both texts are the same for every chunk, so they are built once, before the first STORE.
    const std::string set_text = flag_text(set, permanent);
    const std::string clear_text = flag_text(clear, permanent);
    for (const std::string& chunk : uid_chunks(std::move(uids))) {
        if (!set_text.empty()) KC_CO_TRY_VOID(co_await store(session, chunk, '+', set_text));
        if (!clear_text.empty()) KC_CO_TRY_VOID(co_await store(session, chunk, '-', clear_text));
    }
    co_return left_out;
}

// Returns the keywords of add that the folder does not accept; removals it does not accept are
// dropped without a report. Removal goes first in each chunk, so a keyword in both lists ends up
// set, the reverse of store_flags.
asio::awaitable<Result<std::vector<std::string>>> store_keywords(ImapSession& session, std::string_view folder,
                                                                 std::vector<std::uint32_t> uids,
                                                                 std::vector<std::string> add,
                                                                 std::vector<std::string> remove) {
    // Validation comes before the empty check and before any command: a bad keyword is an error
    // even without UIDs, and nothing on the server has changed when it is reported.
    KC_CO_TRY_VOID(validate_keywords(add));
    KC_CO_TRY_VOID(validate_keywords(remove));
    std::vector<std::string> refused;
    if (uids.empty() || (add.empty() && remove.empty())) co_return refused;
    KC_CO_TRY_VOID(co_await select_folder(session, folder, false));
    const auto& permanent = selected_flags(session);
    std::vector<std::string> to_add, to_remove;
    // The range-for keeps the deduplicated temporary alive for the whole loop, so its strings can
    // be moved into whichever list takes them.
    for (std::string& k : dedupe_ci(add)) (keywords_allowed(permanent, k) ? to_add : refused).push_back(std::move(k));
    for (std::string& k : dedupe_ci(remove))
        if (keywords_allowed(permanent, k)) to_remove.push_back(std::move(k));
    const std::string add_text = join(to_add), remove_text = join(to_remove);
    for (const std::string& chunk : uid_chunks(std::move(uids))) {
        if (!remove_text.empty()) KC_CO_TRY_VOID(co_await store(session, chunk, '-', remove_text));
        if (!add_text.empty()) KC_CO_TRY_VOID(co_await store(session, chunk, '+', add_text));
    }
    co_return refused;
}

// A requested UID that the server does not answer for is missing from the result, and a UID
// requested twice still gives one row.
asio::awaitable<Result<std::vector<std::pair<std::uint32_t, mail::Flags>>>> fetch_flags(ImapSession& session,
                                                                                  std::string_view folder,
                                                                                  std::vector<std::uint32_t> uids) {
    std::vector<std::pair<std::uint32_t, mail::Flags>> out;
    if (uids.empty()) co_return out;
    KC_CO_TRY_VOID(co_await select_folder(session, folder, true));
    // Flags only: taken straight from the responses, as whole FetchRows cost a kilobyte per message
    // and a snoozed folder is read whole at every tick.
    struct Seen {
        std::uint32_t uid;
        std::optional<std::vector<std::string>> flags;
    };
    std::vector<Seen> seen;
    // The list is passed without a move because it is needed again below to filter the answers.
    for (const std::string& chunk : uid_chunks(uids)) {
        ImapCommand cmd = command_from_string(fmt::format("UID FETCH {} (UID FLAGS)", chunk));
        KC_CO_TRY(Completion c, co_await run_command(session.connection, std::move(cmd), keep_fetch_rows));
        KC_CO_TRY(Completion ok, command_failed_error(std::move(c), "FETCH"));
        seen.reserve(seen.size() + ok.untagged.size());
        for (ImapResponse& r : ok.untagged) {
            auto* f = std::get_if<Fetch>(&r);
            if (!f) continue;
            // UID and FLAGS can stand in either order within a response, so both are gathered
            // before anything is stored. A response without a UID cannot be tied to a message and
            // is passed over.
            std::optional<std::uint32_t> uid;
            std::optional<std::vector<std::string>> flags;
            for (FetchAttribute& a : f->attributes) {
                if (const auto* u = std::get_if<Uid>(&a)) {
                    if (!uid) uid = u->value;
                } else if (auto* fl = std::get_if<FlagsItem>(&a)) {
                    flags = std::move(fl->flags);
                }
            }
            if (uid) seen.push_back({*uid, std::move(flags)});
        }
    }
    // One row per UID, ascending; of several responses for one message the last that had FLAGS counts.
    std::stable_sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.uid < b.uid; });
    // Sorted for the binary_search below, which drops rows for messages the server mentioned
    // without being asked.
    std::sort(uids.begin(), uids.end());
    out.reserve(seen.size());
    // Each pass handles the run from i up to j of equal UIDs. If 7 came with \Seen, then 7 again
    // without FLAGS, then 9 without FLAGS, the result is 7 with \Seen and 9 with default Flags.
    // The pointer leads into seen, which no longer changes here.
    for (std::size_t i = 0; i < seen.size();) {
        std::size_t j = i;
        const std::vector<std::string>* flags = nullptr;
        for (; j < seen.size() && seen[j].uid == seen[i].uid; ++j)
            if (seen[j].flags) flags = &*seen[j].flags;
        if (std::binary_search(uids.begin(), uids.end(), seen[i].uid))
            out.emplace_back(seen[i].uid, flags ? mail::flags_from_list(*flags) : mail::Flags{});
        i = j;
    }
    co_return out;
}

// Works on the currently selected folder and expects the messages to be flagged \Deleted already,
// since an expunge leaves unflagged messages in place.
asio::awaitable<Status> expunge_uids(ImapSession& session, std::string_view uid_set) {
    ImapCommand cmd = session.connection.has_capability("UIDPLUS")
                          ? command_from_string(fmt::format("UID EXPUNGE {}", uid_set))
                          : command_from_str("EXPUNGE");
    KC_CO_TRY(Completion c, co_await run_command(session.connection, std::move(cmd), keep_none));
    KC_CO_TRY(Completion ok, command_failed_error(std::move(c), "EXPUNGE"));
    (void)ok;
    co_return Status{};
}

// Returns the old and new UIDs as far as the server reports them in COPYUID, so an empty list does
// not mean that nothing moved. Moving a folder onto itself does nothing. After an error, chunks
// already handled stay moved and their pairs are not returned.
asio::awaitable<Result<std::vector<UidPair>>> move_messages_uids(ImapSession& session, std::string_view source,
                                                                 std::vector<std::uint32_t> uids,
                                                                 std::string_view destination) {
    std::vector<UidPair> pairs;
    if (uids.empty() || source == destination) co_return pairs;
    KC_CO_TRY_VOID(co_await select_folder(session, source, false));
    const bool has_move = session.connection.has_capability("MOVE");
    for (const std::string& chunk : uid_chunks(std::move(uids))) {
        if (has_move) {
            // The trailing space separates the UID set from the destination that push_folder
            // appends.
            ImapCommand cmd = command_from_string(fmt::format("UID MOVE {} ", chunk));
            push_folder(session, cmd, destination);
            KC_CO_TRY(Completion c, co_await run_command(session.connection, std::move(cmd), keep_copyuid));
            // The pairs are read before the completion is moved into folder_command_error.
            auto got = copyuid_pairs(c);
            pairs.insert(pairs.end(), got.begin(), got.end());
            KC_CO_TRY_VOID(folder_command_error(std::move(c), destination, "MOVE"));
            continue;
        }
        // Without MOVE the same effect takes a copy, a flag and an expunge. The search first
        // leaves out messages already flagged \Deleted, so they are not copied to the destination.
        KC_CO_TRY(std::vector<std::uint32_t> live, co_await uid_search(session, fmt::format("UID {} UNDELETED", chunk)));
        for (const std::string& part : uid_chunks(std::move(live))) {
            ImapCommand cmd = command_from_string(fmt::format("UID COPY {} ", part));
            push_folder(session, cmd, destination);
            KC_CO_TRY(Completion c, co_await run_command(session.connection, std::move(cmd), keep_copyuid));
            auto got = copyuid_pairs(c);
            pairs.insert(pairs.end(), got.begin(), got.end());
            KC_CO_TRY_VOID(folder_command_error(std::move(c), destination, "COPY"));
            // The originals are flagged only after the COPY has succeeded; the other order could
            // lose messages. A failure from here on can leave a message in both folders.
            KC_CO_TRY_VOID(co_await store(session, part, '+', "\\Deleted"));
            KC_CO_TRY_VOID(co_await expunge_uids(session, part));
        }
    }
    co_return pairs;
}

// For callers that do not need the new UIDs; errors pass through unchanged.
asio::awaitable<Status> move_uids_to(ImapSession& session, std::string_view source, std::vector<std::uint32_t> uids,
                                     std::string_view destination) {
    KC_CO_TRY(std::vector<UidPair> pairs, co_await move_messages_uids(session, source, std::move(uids), destination));
    (void)pairs;
    co_return Status{};
}

asio::awaitable<Status> delete_messages_uids(ImapSession& session, std::string_view folder,
                                             std::vector<std::uint32_t> uids, std::optional<std::string> trash) {
    if (uids.empty()) co_return Status{};
    // Without a trash name, with an empty one, or when the folder is itself the trash, the
    // messages are deleted for good below. Deleting from "Trash" with trash "Trash" therefore
    // expunges, while deleting from "INBOX" moves.
    if (trash && !trash->empty() && *trash != folder) co_return co_await move_uids_to(session, folder, std::move(uids), *trash);
    KC_CO_TRY_VOID(co_await select_folder(session, folder, false));
    for (const std::string& chunk : uid_chunks(std::move(uids))) {
        // The flag must be set before the expunge, which acts only on flagged messages. Doing both
        // per chunk means a later failure leaves earlier chunks fully deleted.
        KC_CO_TRY_VOID(co_await store(session, chunk, '+', "\\Deleted"));
        KC_CO_TRY_VOID(co_await expunge_uids(session, chunk));
    }
    co_return Status{};
}

// Answers the UID of the new message, or nothing when the server accepts it without reporting one.
// No folder is selected, as APPEND names its target itself.
asio::awaitable<Result<std::optional<std::uint32_t>>> append_message(ImapSession& session, std::string_view folder,
                                                                      std::vector<MessageFlag> flags,
                                                                      std::optional<std::int64_t> internal_date,
                                                                      std::string message) {
    ImapCommand cmd = command_from_str("APPEND ");
    push_folder(session, cmd, folder);
    if (!flags.empty()) {
        std::string names;
        // The flags go out as given, repeats included, without the permanent-flag check that
        // store_flags makes.
        for (MessageFlag f : flags) {
            if (!names.empty()) names += ' ';
            names += message_flag_name(f);
        }
        push_text(cmd, fmt::format(" ({})", names));
    }
    // Without a date the argument is left out, and the server stamps the message with the current
    // time.
    if (internal_date) {
        push_text(cmd, " ");
        push_astring(cmd, append_date_text(*internal_date));
    }
    push_text(cmd, " ");
    // A literal carries its length in front, so the message needs no quoting and may contain line
    // breaks.
    cmd.parts.push_back({CommandPart::Kind::Literal, std::move(message)});
    KC_CO_TRY(Completion c, co_await run_command(session.connection, std::move(cmd), keep_none));
    std::optional<std::uint32_t> uid;
    // Read before the completion is moved into the error check below. One message was appended, so
    // the first UID of the first range is the one.
    if (c.code && c.code->kind == ResponseCode::Kind::AppendUid && !c.code->uids.empty()) uid = c.code->uids.front().first;
    KC_CO_TRY_VOID(folder_command_error(std::move(c), folder, "APPEND"));
    co_return uid;
}

asio::awaitable<Result<std::optional<std::uint32_t>>> append_to_folder(ImapSession& session, std::string_view folder,
                                                                       std::vector<MessageFlag> flags,
                                                                       std::string message) {
    co_return co_await append_message(session, folder, std::move(flags), std::nullopt, std::move(message));
}

}  // namespace kavrin_core::imap
