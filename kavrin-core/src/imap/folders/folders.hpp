#pragma once
// The folder list with roles and counts, the personal namespace, folder paths, and creating,
// renaming and deleting folders with the subscription list kept in step.
//
//   auto folders = co_await list_folders_status(session, true);   // counts: one pipelined STATUS batch
//   auto ns = co_await discover_namespace(session);                // once per session
//   auto path = co_await resolve_folder_path(session, "Projects"); // "INBOX.Projects" under "INBOX."
//   co_await create_folder_subscribe(session, "Projects");
//   co_await rename_folder(session, "INBOX.Projects", "Old projects");  // the new name is resolved
//   co_await delete_folder(session, "INBOX.Old projects");

#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "imap/client/session.hpp"
#include "imap/folders/list.hpp"

namespace kavrin_core::imap {

asio::awaitable<Result<std::vector<Folder>>> list_folders_status(ImapSession& session, bool with_counts);

// A session that did not list the folders itself learns their wire names from a cached list.
void remember_wire_names(ImapSession& session, const std::vector<Folder>& folders);

asio::awaitable<Result<PersonalNamespace>> discover_namespace(ImapSession& session);
asio::awaitable<Result<std::string>> resolve_folder_path(ImapSession& session, std::string_view name);
asio::awaitable<Status> create_folder_subscribe(ImapSession& session, std::string_view name);

// `to` is resolved against the personal namespace; `from` is used as given. A refusal naming
// NONEXISTENT is NotFound; a refused UNSUBSCRIBE or SUBSCRIBE afterwards is not an error.
asio::awaitable<Status> rename_folder(ImapSession& session, std::string_view from, std::string_view to);
asio::awaitable<Status> delete_folder(ImapSession& session, std::string_view path);

}  // namespace kavrin_core::imap
