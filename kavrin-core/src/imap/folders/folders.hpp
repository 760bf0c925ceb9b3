#pragma once
// The folder list with roles and counts, the personal namespace, folder paths and creation.
//
//   auto folders = co_await list_folders_status(session, true);   // counts: one pipelined STATUS batch
//   auto ns = co_await discover_namespace(session);                // once per session
//   auto path = co_await resolve_folder_path(session, "Projects"); // "INBOX.Projects" under "INBOX."
//   co_await create_folder_subscribe(session, "Projects");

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

}  // namespace kavrin_core::imap
