#pragma once
// Pipelined commands and logout.
//
//   std::vector<std::string> tags;
//   for (auto& cmd : batch) { KC_CO_TRY(auto tag, co_await run_pipelined(conn, std::move(cmd))); tags.push_back(tag); }
//   for (auto& tag : tags) { KC_CO_TRY(auto c, co_await await_completion(conn, tag, {})); ... }
// Collect the whole batch before the next run_command.

#include <chrono>
#include <string>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "imap/conn/command.hpp"
#include "imap/conn/connection.hpp"

namespace kavrin_core::imap {

// Writes one tagged command without reading; commands already in flight do not stop it.
asio::awaitable<Result<std::string>> run_pipelined(ImapConnection& conn, ImapCommand command);

struct LogoutLimits {
    std::chrono::milliseconds logout{5'000};
    std::chrono::milliseconds shutdown{2'000};
};

// LOGOUT when the connection is clean, then the stream shutdown; never reports anything and
// always releases the connection.
asio::awaitable<void> imap_logout(ImapConnection conn, LogoutLimits limits = {});

}  // namespace kavrin_core::imap
