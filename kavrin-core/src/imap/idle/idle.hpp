#pragma once
// The watcher's own connection: one folder opened read-only, and a wait that ends when the server
// reports a change there, with IDLE when the server offers it and NOOP polls when it does not.
//
//   auto c = co_await open_idle_connection(settings, password, "INBOX", IdleSettings{});
//   auto r = co_await wait_for_change(*c);          // Changed / Unchanged (cycle over), or CoreError
//   auto outcome = co_await idle_done(idle_conn, tag, saw_change);   // DONE, then the tagged reply
//
// `state` is what makes an abort safe: a wait cut off half-way leaves the connection Interrupted (or
// Idling, which the next wait resumes), and a later wait refuses to talk into a conversation whose
// state it does not know. Owned by one task, never shared.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "imap/client/session.hpp"
#include "imap/conn/connect.hpp"
#include "imap/conn/connection.hpp"

namespace kavrin_core::imap {

struct IdleNotIdling {};
struct IdleIdling {
    std::string tag;
    std::chrono::steady_clock::time_point ends;
};
struct IdleInterrupted {};
using IdleState = std::variant<IdleNotIdling, IdleIdling, IdleInterrupted>;

// Probes of an idle socket: a peer that vanished (a suspend, a dropped route) is found after
// idle + interval * count without a byte on the IMAP stream, instead of at the end of a cycle.
struct TcpKeepAlive {
    std::chrono::seconds idle{60};
    std::chrono::seconds interval{15};
    int count = 4;
};

struct IdleSettings {
    // The longest life of one IDLE command, and the length of one polling cycle.
    std::chrono::milliseconds cycle{1'500'000};
    // The interval of NOOP polls on a server without IDLE.
    std::chrono::milliseconds poll{60'000};
    TcpKeepAlive keepalive{};
};

struct IdleConnection {
    ImapConnection connection;
    IdleState state = IdleNotIdling{};
    // The folder's count as last reported, lowered by each EXPUNGE; none before the first EXISTS.
    std::optional<std::uint32_t> exists;
    std::string folder;
    IdleSettings settings{};
};

enum class IdleOutcome { Changed, Unchanged };

// Connect, log in, EXAMINE the folder. NO -> NotFound 'folder "{}" cannot be opened: {}', any
// other refusal -> Protocol "EXAMINE failed: {}"; the connection is then dropped without LOGOUT.
asio::awaitable<Result<IdleConnection>> open_idle_connection(ConnectionSettings settings, std::string password,
                                                             std::string folder, IdleSettings idle = {},
                                                             ConnectOptions options = {});

// Answers once the folder changed or a cycle passed; the connection is then ready for the next
// wait. Chooses IDLE or polling at every call from the capabilities.
asio::awaitable<Result<IdleOutcome>> wait_for_change(IdleConnection& idle);

asio::awaitable<Result<IdleOutcome>> idle_done(IdleConnection& idle, std::string tag, bool changed);

// The change rule for one response; keeps `exists` following every EXISTS and EXPUNGE.
bool idle_response_changed(const ImapResponse& response, std::optional<std::uint32_t>& exists);
// The same over responses in arrival order (each is examined, also after one has counted).
bool idle_responses_changed(const std::vector<ImapResponse>& responses, std::optional<std::uint32_t>& exists,
                            bool changed);

// SO_KEEPALIVE with the given probe timing; false when the system refused one of the options.
bool set_tcp_keepalive(net::TcpStream& socket, const TcpKeepAlive& keepalive);

}  // namespace kavrin_core::imap
