#pragma once
// Leaving IDLE on the watcher's own connection.
//
//   auto outcome = co_await idle_done(idle_conn, tag, saw_change);   // DONE, then the tagged reply

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "imap/conn/connection.hpp"

namespace kavrin_core::imap {

struct IdleNotIdling {};
struct IdleIdling {
    std::string tag;
    std::chrono::steady_clock::time_point ends;
};
struct IdleInterrupted {};
using IdleState = std::variant<IdleNotIdling, IdleIdling, IdleInterrupted>;

struct IdleConnection {
    ImapConnection connection;
    IdleState state = IdleNotIdling{};
    std::optional<std::uint32_t> exists;
};

enum class IdleOutcome { Changed, Unchanged };

asio::awaitable<Result<IdleOutcome>> idle_done(IdleConnection& idle, std::string tag, bool changed);

// The change rule over the responses that arrived with the DONE reply (updates `exists`).
bool idle_responses_changed(const std::vector<ImapResponse>& responses, std::optional<std::uint32_t>& exists,
                            bool changed);

}  // namespace kavrin_core::imap
