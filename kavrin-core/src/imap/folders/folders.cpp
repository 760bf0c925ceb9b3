// Folder list with counts, the personal namespace and folder creation, renaming and deletion.
#include "imap/folders/folders.hpp"

#include <unordered_map>

#include <fmt/format.h>

#include "base/text.hpp"
#include "imap/conn/execution.hpp"
#include "imap/conn/pipeline.hpp"
#include "utf7.hpp"

namespace kavrin_core::imap {

namespace {

// The first personal namespace of a raw NAMESPACE line, or nothing.
std::optional<PersonalNamespace> read_namespace_line(std::string_view b) {
    // An answer cut short or of another shape gives nothing, and discover_namespace then keeps
    // what it had.
    if (b.size() < 12 || b.substr(0, 12) != "* NAMESPACE ") return std::nullopt;
    std::size_t pos = 12;
    while (pos < b.size() && b[pos] == ' ') ++pos;
    // For * NAMESPACE (("INBOX." ".")) NIL NIL the two brackets are at 12, so pos becomes 14 and
    // stands on the opening quote of the prefix. A NIL in first place means no personal namespace
    // and ends here.
    if (b.substr(pos, 2) != "((") return std::nullopt;
    pos += 2;
    auto prefix = read_list_string(b, pos);
    if (!prefix) return std::nullopt;
    while (pos < b.size() && b[pos] == ' ') ++pos;
    // Two levels of emptiness: no outer value is a malformed line, while an empty inner value is
    // NIL, a namespace without a delimiter. The second case is still returned, and
    // discover_namespace then asks LIST for the delimiter.
    auto delim = read_nil_or_string(b, pos);
    if (!delim) return std::nullopt;
    PersonalNamespace ns;
    // The prefix is kept decoded because resolve_folder_path compares it with, and puts it before,
    // decoded folder names.
    ns.prefix = utf7_decode_folder_name(text::lossy_utf8(*prefix));
    if (*delim) ns.delimiter = text::lossy_utf8(**delim);
    return ns;
}

bool needs_literal(const ImapCommand& cmd) {
    for (const CommandPart& p : cmd.parts)
        if (p.kind == CommandPart::Kind::Literal) return true;
    return false;
}

// The answer is read from its raw bytes, so only raw responses with this beginning are worth
// keeping; discover_namespace finds nothing that is dropped here.
Keep keep_namespace(const ImapResponse& r) {
    const auto* raw = std::get_if<Raw>(&r);
    return {raw && raw->bytes.starts_with("* NAMESPACE ") ? Keep::How::Each : Keep::How::Drop};
}

Keep keep_status(const ImapResponse& r) {
    const auto* md = std::get_if<MailboxData>(&r);
    return {md && std::holds_alternative<MailboxStatus>(md->datum) ? Keep::How::Each : Keep::How::Drop};
}

using Counts = std::unordered_map<std::string, std::pair<std::uint32_t, std::uint32_t>>;

// Files each STATUS answer under two keys. The decoded name serves ordinary folders; the wire name
// tells apart folders whose different wire names decode to the same text, where the later one
// would overwrite the earlier in counts.
void take_status(const Completion& c, Counts& counts, Counts& by_wire) {
    for (const ImapResponse& r : c.untagged) {
        const auto* md = std::get_if<MailboxData>(&r);
        if (!md) continue;
        const auto* st = std::get_if<MailboxStatus>(&md->datum);
        if (!st) continue;
        // A counter the server leaves out stays 0, and a second answer for the same name replaces
        // the first.
        std::pair<std::uint32_t, std::uint32_t> v{0, 0};
        for (const StatusAttribute& a : st->attributes) {
            if (a.kind == StatusAttribute::Kind::Messages) v.first = static_cast<std::uint32_t>(a.value);
            if (a.kind == StatusAttribute::Kind::Unseen) v.second = static_cast<std::uint32_t>(a.value);
        }
        counts[utf7_decode_folder_name(text::lossy_utf8(st->name))] = v;
        by_wire[st->name] = v;
    }
}

// A refused RENAME or DELETE: NONEXISTENT names the folder, anything else quotes the server.
CoreError refusal(const Completion& c, std::string_view verb, std::string_view folder) {
    if (response_code_name(c) == "NONEXISTENT")
        return CoreError::not_found(fmt::format("folder \"{}\" not found", folder));
    return CoreError::protocol(fmt::format("cannot {} \"{}\": {}", verb, folder, response_text(c)));
}

// Subscription changes follow the main command; only a failed exchange counts.
asio::awaitable<Status> subscription(ImapSession& s, std::string_view verb, std::string_view folder, bool listed) {
    // The verb brings its own trailing space, as in "UNSUBSCRIBE ", since the folder name is
    // appended directly. A listed folder goes through push_folder, which gets the session and with
    // it the remembered wire names; a new name is written from its path alone.
    ImapCommand cmd = command_from_str(verb);
    if (listed) push_folder(s, cmd, folder);
    else push_mailbox(cmd, folder);
    KC_CO_TRY(Completion c, co_await run_command(s.connection, std::move(cmd), keep_none));
    (void)c;
    co_return Status{};
}

}  // namespace

// Folders without a wire name are passed over, and an entry already stored for such a path stays.
// A later list replaces the wire name of a path it names again.
void remember_wire_names(ImapSession& session, const std::vector<Folder>& folders) {
    for (const Folder& f : folders)
        if (f.wire_name) session.wire_names.insert_or_assign(f.path, *f.wire_name);
}

// Takes the prefix and delimiter from NAMESPACE where the server offers it, and otherwise at least
// the delimiter from an empty LIST. A failed exchange returns before anything is stored, so the
// next call asks again.
asio::awaitable<Result<PersonalNamespace>> discover_namespace(ImapSession& session) {
    if (session.namespace_) co_return *session.namespace_;
    PersonalNamespace ns;
    if (session.connection.has_capability("NAMESPACE")) {
        KC_CO_TRY(Completion c,
                  co_await run_command(session.connection, command_from_str("NAMESPACE"), keep_namespace));
        // A refusal is no error: ns stays empty and the LIST below is tried. Should several lines
        // parse, the last one is used.
        if (c.status == CompletionStatus::Ok)
            for (const ImapResponse& r : c.untagged)
                if (const auto* raw = std::get_if<Raw>(&r))
                    if (auto found = read_namespace_line(raw->bytes)) ns = std::move(*found);
    }
    if (!ns.delimiter) {
        // LIST with an empty pattern asks for the hierarchy delimiter only and lists no folders.
        // Its entry usually has an empty name, which the list reader accepts when it is quoted.
        KC_CO_TRY(Completion c,
                  co_await run_command(session.connection, command_from_str("LIST \"\" \"\""), keep_list_entries));
        if (c.status == CompletionStatus::Ok)
            for (const FolderEntry& e : parse_list_line(c.untagged))
                if (e.delimiter) {
                    ns.delimiter = e.delimiter;
                    break;
                }
    }
    // Stored even if no delimiter turned up, so that a server without an answer is not asked again
    // in this session.
    session.namespace_ = ns;
    co_return ns;
}

// Gives back a decoded path, not wire text. The first call in a session may send commands through
// discover_namespace.
asio::awaitable<Result<std::string>> resolve_folder_path(ImapSession& session, std::string_view name) {
    const std::string_view trimmed = text::trim(name);
    KC_CO_TRY(PersonalNamespace ns, co_await discover_namespace(session));
    // Without the INBOX test the inbox would turn into "INBOX.INBOX" under the prefix "INBOX.".
    // The prefix comparison ignores ASCII case, so "inbox.Projects" comes back unchanged instead
    // of getting a second prefix.
    if (ns.prefix.empty() || is_inbox(trimmed) || text::istarts_with_ascii(trimmed, ns.prefix))
        co_return std::string(trimmed);
    co_return ns.prefix + std::string(trimmed);
}

asio::awaitable<Status> create_folder_subscribe(ImapSession& session, std::string_view name) {
    KC_CO_TRY(std::string path, co_await resolve_folder_path(session, name));
    ImapCommand create = command_from_str("CREATE ");
    push_mailbox(create, path);
    KC_CO_TRY(Completion c, co_await run_command(session.connection, std::move(create), keep_none));
    // A refused CREATE ends here, so a folder that was not made is not subscribed. The message
    // quotes the resolved path, which can differ from the name passed in.
    if (c.status != CompletionStatus::Ok)
        co_return CoreError::protocol(fmt::format("cannot create \"{}\": {}", path, response_text(c)));
    ImapCommand sub = command_from_str("SUBSCRIBE ");
    push_mailbox(sub, path);
    // Only a failed exchange is passed on, and by then the folder exists; a refused SUBSCRIBE
    // still counts as success.
    KC_CO_TRY(Completion s, co_await run_command(session.connection, std::move(sub), keep_none));
    (void)s;
    co_return Status{};
}

asio::awaitable<Status> rename_folder(ImapSession& session, std::string_view from, std::string_view to) {
    KC_CO_TRY(std::string target, co_await resolve_folder_path(session, to));
    // The prefix test covers the selected folder itself and those below it, since RENAME moves
    // children too: with "Work/2024" selected, renaming "Work" leaves it first. It is a plain text
    // test, so "Workshop" is left as well. Nothing here selects a folder again.
    if (session.selected && std::string_view(session.selected->name).starts_with(from))
        KC_CO_TRY_VOID(co_await leave_folder(session));
    ImapCommand cmd = command_from_str("RENAME ");
    // The old name may have a remembered wire name and needs the session; the target is a new name
    // and is encoded from its path.
    push_folder(session, cmd, from);
    push_text(cmd, " ");
    push_mailbox(cmd, target);
    KC_CO_TRY(Completion c, co_await run_command(session.connection, std::move(cmd), keep_none));
    if (c.status != CompletionStatus::Ok) co_return refusal(c, "rename", from);
    KC_CO_TRY_VOID(co_await subscription(session, "UNSUBSCRIBE ", from, true));
    // Erased only after UNSUBSCRIBE, which still addresses the old folder by this wire name. If
    // that exchange fails, the entry stays.
    session.wire_names.erase(std::string(from));
    KC_CO_TRY_VOID(co_await subscription(session, "SUBSCRIBE ", target, false));
    co_return Status{};
}

asio::awaitable<Status> delete_folder(ImapSession& session, std::string_view path) {
    // Only the exact folder matters here, unlike in rename_folder: DELETE does not take the
    // children along.
    if (session.selected && session.selected->name == path) KC_CO_TRY_VOID(co_await leave_folder(session));
    ImapCommand cmd = command_from_str("DELETE ");
    push_folder(session, cmd, path);
    KC_CO_TRY(Completion c, co_await run_command(session.connection, std::move(cmd), keep_none));
    if (c.status != CompletionStatus::Ok) co_return refusal(c, "delete", path);
    KC_CO_TRY_VOID(co_await subscription(session, "UNSUBSCRIBE ", path, true));
    session.wire_names.erase(std::string(path));
    co_return Status{};
}

// Works in stages: namespace, LIST, roles, then STATUS for the counts and last the keyword
// support. A failed exchange in the listing or the counts ends the whole call, while refusals
// after the first LIST only leave details out.
asio::awaitable<Result<std::vector<Folder>>> list_folders_status(ImapSession& session, bool with_counts) {
    KC_CO_TRY(PersonalNamespace ns, co_await discover_namespace(session));
    KC_CO_TRY(Completion listed,
              co_await run_command(session.connection, command_from_str("LIST \"\" \"*\""), keep_list_entries));
    KC_CO_TRY(Completion ok, command_failed_error(std::move(listed), "LIST"));
    std::vector<FolderEntry> entries = parse_list_line(ok.untagged);

    const bool any_special = std::any_of(entries.begin(), entries.end(),
                                         [](const FolderEntry& e) { return special_use_role(e.attributes).has_value(); });
    // The second listing costs a round trip, so it is sent only if the server knows the extension
    // and the plain LIST showed no role at all.
    if (session.connection.has_capability("SPECIAL-USE") && !any_special) {
        ImapCommand special = command_from_str("LIST (SPECIAL-USE) \"\" \"*\"");
        KC_CO_TRY(Completion su, co_await run_command(session.connection, std::move(special), keep_list_entries));
        // After a refusal the roles are still guessed from folder names in
        // list_folders_with_roles.
        if (su.status == CompletionStatus::Ok) {
            std::unordered_map<std::string, std::vector<std::string>> attrs;
            for (FolderEntry& e : parse_list_line(su.untagged)) attrs[e.path] = std::move(e.attributes);
            // Attributes are appended to entries of the first listing, matched by decoded path. A
            // folder found only in the second answer is not added.
            for (FolderEntry& e : entries)
                if (auto it = attrs.find(e.path); it != attrs.end())
                    e.attributes.insert(e.attributes.end(), it->second.begin(), it->second.end());
        }
    }
    // Folders whose listed name does not survive decoding are addressed by that name from now on.
    std::vector<Folder> folders = list_folders_with_roles(entries, ns);
    // Must precede the STATUS loop, whose push_folder calls need these names, and is done for a
    // list without counts too, since later commands use them.
    remember_wire_names(session, folders);
    if (!with_counts) co_return folders;

    // A STATUS that needs a synchronizing literal cannot be pipelined: it goes on its own afterwards,
    // so one such folder does not cost the whole listing.
    std::vector<std::string> tags;
    std::vector<ImapCommand> alone;
    for (const Folder& f : folders) {
        // Folders marked as not selectable, and parents added by list_folders_with_roles, have no
        // counts to ask for.
        if (!f.selectable) continue;
        ImapCommand cmd = command_from_str("STATUS ");
        push_folder(session, cmd, f.path);
        push_text(cmd, " (MESSAGES UNSEEN)");
        // A name no IMAP command can carry (NUL) still lists, without counts.
        if (!check_command(cmd).ok()) continue;
        // With a non-synchronizing literal the client need not wait for the server's go-ahead, so
        // such a command can stay in the batch.
        if (!session.connection.literal_plus && needs_literal(cmd)) {
            alone.push_back(std::move(cmd));
            continue;
        }
        // All commands go out before the first answer is awaited, so the number of folders hardly
        // adds round trips.
        KC_CO_TRY(std::string tag, co_await run_pipelined(session.connection, std::move(cmd)));
        tags.push_back(std::move(tag));
    }
    Counts counts, by_wire;
    for (std::string& tag : tags) {
        // The completion status is not looked at: a refused STATUS just brings no data for its
        // folder. Answers are matched by folder name, not by tag, so it does not matter under
        // which completion one was collected.
        KC_CO_TRY(Completion c, co_await await_completion(session.connection, std::move(tag), {}, keep_status));
        take_status(c, counts, by_wire);
    }
    for (ImapCommand& cmd : alone) {
        KC_CO_TRY(Completion c, co_await run_command(session.connection, std::move(cmd), keep_status));
        take_status(c, counts, by_wire);
    }
    // The server may list "INBOX" but answer STATUS for "Inbox", which an exact lookup misses. The
    // pointer stays valid because counts is not changed after this.
    const std::pair<std::uint32_t, std::uint32_t>* inbox_counts = nullptr;
    for (const auto& [name, v] : counts)
        if (is_inbox(name)) inbox_counts = &v;
    for (Folder& f : folders) {
        // The wire name is tried first because it is exact; the decoded name may be shared by two
        // folders.
        if (auto w = f.wire_name ? by_wire.find(*f.wire_name) : by_wire.end(); w != by_wire.end()) {
            f.total = w->second.first;
            f.unread = w->second.second;
        } else if (auto it = counts.find(f.path); it != counts.end()) {
            f.total = it->second.first;
            f.unread = it->second.second;
        } else if (is_inbox(f.path) && inbox_counts) {
            f.total = inbox_counts->first;
            f.unread = inbox_counts->second;
        }
    }

    // Selecting INBOX is meant to settle whether keywords can be stored. Its failure is dropped,
    // so the finished list is still returned.
    if (session.inbox_keywords == KeywordSupport::Unset) {
        Status probe = co_await select_folder(session, "INBOX", false);
        (void)probe;
    }
    for (Folder& f : folders) {
        // What is known of a folder itself goes before the INBOX answer. If that is still Unset,
        // the folder counts as supporting keywords, since only No turns it off.
        if (auto it = session.folder_keywords.find(f.path); it != session.folder_keywords.end())
            f.keywords = it->second;
        else
            f.keywords = session.inbox_keywords != KeywordSupport::No;
    }
    co_return folders;
}

}  // namespace kavrin_core::imap
