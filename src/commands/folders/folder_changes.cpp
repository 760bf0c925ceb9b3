/*
 * Renames or deletes a folder on an open IMAP session, then brings the subscription list in line.
 * Both operations leave the folder if it is selected, send the main command and stop if the server
 * refuses it. Only after that do they change subscriptions and drop the old name from the
 * session's wire_names, so a refused command leaves both as they were.
 */
#include "commands/folders/folder_changes.hpp"

#include <fmt/format.h>

#include "imap/conn/execution.hpp"
#include "imap/folders/folders.hpp"

namespace pelora_lib::commands {

namespace im = kavrin_core::imap;
using kavrin_core::CoreError;
using kavrin_core::Status;

namespace {

// A refused RENAME or DELETE: NONEXISTENT names the folder, anything else quotes the server.
CoreError refusal(const im::Completion& c, std::string_view verb, std::string_view folder) {
    if (im::response_code_name(c) == "NONEXISTENT")
        return CoreError::not_found(fmt::format("folder \"{}\" not found", folder));
    return CoreError::protocol(fmt::format("cannot {} \"{}\": {}", verb, folder, im::response_text(c)));
}

// Subscription changes follow the main command; only a failed exchange counts.
asio::awaitable<Status> subscription(im::ImapSession& s, std::string_view verb, std::string_view folder, bool listed) {
    // The completion's status is ignored below, so a server that answers NO to a subscription
    // change does not fail the rename or delete.
    im::ImapCommand cmd = im::command_from_str(verb);
    if (listed) im::push_folder(s, cmd, folder);
    else im::push_mailbox(cmd, folder);
    KC_CO_TRY(im::Completion c, co_await im::run_command(s.connection, std::move(cmd)));
    (void)c;
    co_return Status{};
}

}  // namespace

asio::awaitable<Status> rename_folder_on(im::ImapSession& s, std::string_view from, std::string_view to) {
    KC_CO_TRY(std::string target, co_await im::resolve_folder_path(s, to));
    // The prefix test also catches a selected subfolder: renaming "Work" while "Work/2024" is
    // selected leaves it first, as its path changes too.
    if (s.selected && std::string_view(s.selected->name).starts_with(from)) KC_CO_TRY_VOID(co_await im::leave_folder(s));
    im::ImapCommand cmd = im::command_from_str("RENAME ");
    im::push_folder(s, cmd, from);
    im::push_text(cmd, " ");
    im::push_mailbox(cmd, target);
    KC_CO_TRY(im::Completion c, co_await im::run_command(s.connection, std::move(cmd)));
    if (c.status != im::CompletionStatus::Ok) co_return refusal(c, "rename", from);
    KC_CO_TRY_VOID(co_await subscription(s, "UNSUBSCRIBE ", from, true));
    // Erased only after UNSUBSCRIBE, whose push_folder still gets the session holding this entry.
    s.wire_names.erase(std::string(from));
    KC_CO_TRY_VOID(co_await subscription(s, "SUBSCRIBE ", target, false));
    co_return Status{};
}

asio::awaitable<Status> delete_folder_on(im::ImapSession& s, std::string_view path) {
    // IMAP's DELETE does not remove subfolders, so an exact match is enough here.
    if (s.selected && s.selected->name == path) KC_CO_TRY_VOID(co_await im::leave_folder(s));
    im::ImapCommand cmd = im::command_from_str("DELETE ");
    im::push_folder(s, cmd, path);
    KC_CO_TRY(im::Completion c, co_await im::run_command(s.connection, std::move(cmd)));
    if (c.status != im::CompletionStatus::Ok) co_return refusal(c, "delete", path);
    KC_CO_TRY_VOID(co_await subscription(s, "UNSUBSCRIBE ", path, true));
    s.wire_names.erase(std::string(path));
    co_return Status{};
}

}  // namespace pelora_lib::commands
