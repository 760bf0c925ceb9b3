#pragma once
// The script commands on a logged-in session. Names are quoted and scripts sent as
// non-synchronising literals; both are checked before anything is written, so such a refusal
// leaves the session usable. Every command but LOGOUT runs through sieve_simple_command.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "sieve/client/session.hpp"

namespace kavrin_core::sieve {

inline constexpr std::size_t kMaxScriptBytes = 4194304;

struct SieveScriptEntry {
    std::string name;
    bool active = false;
    bool operator==(const SieveScriptEntry&) const = default;
};

// Parse "the script name is empty" / "script names must not contain line breaks".
Result<std::string> sieve_script_name(std::string_view name);
// "WORD {n+}\r\n" script "\r\n"; Parse "the script is too large" past 4 MiB.
Result<std::string> sieve_literal_command(std::string_view word, std::string_view script);
std::optional<SieveScriptEntry> sieve_script_entry(const SieveLine& line);

asio::awaitable<Result<std::vector<SieveScriptEntry>>> sieve_list_scripts(SieveSession& s);
asio::awaitable<Result<std::string>> sieve_get_script(SieveSession& s, std::string_view name);
asio::awaitable<Status> sieve_check_script(SieveSession& s, std::string_view script);
asio::awaitable<Status> sieve_put_script(SieveSession& s, std::string_view name, std::string_view script);
// The empty name deactivates every script.
asio::awaitable<Status> sieve_set_active(SieveSession& s, std::string_view name);
asio::awaitable<Status> sieve_delete_script(SieveSession& s, std::string_view name);

// LOGOUT while the session is usable, then the close-notify (bounded by timeouts.shutdown) and the
// socket closed. Never fails.
asio::awaitable<void> sieve_logout(SieveSession s);

// Copies a "pelora" that this system did not write to "pelora.bak" before it is replaced or
// deleted. current: its text when the caller has read it already.
asio::awaitable<Status> sieve_backup_foreign_script(SieveSession& s, std::optional<std::string> current);

}  // namespace kavrin_core::sieve
