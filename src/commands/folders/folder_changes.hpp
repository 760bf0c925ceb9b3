#pragma once
// Renaming and deleting a folder on a session, keeping the subscription list in step. Every name
// travels through the mailbox layer's folder quoting.

#include <string_view>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "imap/client/session.hpp"

namespace pelora_lib::commands {

// `to` is resolved against the personal namespace; `from` is used as given.
asio::awaitable<kavrin_core::Status> rename_folder_on(kavrin_core::imap::ImapSession& session, std::string_view from,
                                                      std::string_view to);
asio::awaitable<kavrin_core::Status> delete_folder_on(kavrin_core::imap::ImapSession& session, std::string_view path);

}  // namespace pelora_lib::commands
