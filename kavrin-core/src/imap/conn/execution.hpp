#pragma once
// The command engine of one connection: tags, writes with literals, reads responses through the
// response reader, and turns every transport failure into a connection that is broken for good.
//
//   Completion c = co_await run_command(conn, command_from_str("NOOP"));   // or a CoreError
//   run_command(conn, cmd, keep_rule)   keeps only the untagged responses the rule asks for
//   Lower pieces (login, IDLE): begin_command -> tag; write_with_deadline; read_response;
//   await_completion(conn, tag, collected, keep_rule); fill_and_parse(conn, limit) (nullopt: time-out);
//   WireWriter writes what encode_command gives (run_command and run_pipelined).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "imap/conn/command.hpp"
#include "imap/conn/completion.hpp"
#include "imap/conn/connection.hpp"

namespace kavrin_core::imap {

inline constexpr std::string_view kConnLogTarget = "kavrin_core::imap::conn";

// The admission check and tag: refuses a broken connection, and breaks one whose previous command
// never got its tagged reply (its caller abandoned it).
Result<std::string> begin_command(ImapConnection& conn);

// Writes all bytes; fails when no progress is made for conn.limits.write_timeout.
asio::awaitable<Status> write_with_deadline(ImapConnection& conn, std::string_view bytes);

// The next response; each wait for data is limited by conn.limits.read_timeout.
asio::awaitable<Result<ImapResponse>> read_response(ImapConnection& conn);

// The next response, or nullopt when no data came for `limit` (the caller words the time-out).
// Responses already buffered come back without reading.
asio::awaitable<Result<std::optional<ImapResponse>>> fill_and_parse(ImapConnection& conn,
                                                                    std::chrono::milliseconds limit);

// Reads until the tagged reply with `tag`, collecting everything else that `keep` asks for.
asio::awaitable<Result<Completion>> await_completion(ImapConnection& conn, std::string tag,
                                                     std::vector<ImapResponse> collected, KeepRule keep = nullptr);

// Runs one command to its tagged reply. A NO or BAD comes back as a Completion. A command that
// check_command refuses fails with its Protocol error before anything is written.
asio::awaitable<Result<Completion>> run_command(ImapConnection& conn, ImapCommand command, KeepRule keep = nullptr);

// Writes the segments of encode_command: a literal below 64 KiB is copied next to its text, a larger
// one is written from the command itself, so a command without synchronizing literals and without
// large literals leaves in one write. The caller does the waiting of await_continuation segments:
// it flushes after their text and passes their literal once the server said go ahead.
class WireWriter {
public:
    explicit WireWriter(ImapConnection& conn) : conn_(conn) {}
    void text(std::string_view bytes) { staged_ += bytes; }
    asio::awaitable<Status> literal(std::string_view bytes);
    asio::awaitable<Status> flush();

private:
    ImapConnection& conn_;
    std::string staged_;
};

// What the DEBUG echo shows of a command's log text: the verb and at most one more word, never a
// quoted string, a literal or anything after LOGIN.
std::string echo_text(std::string_view log_text);

}  // namespace kavrin_core::imap
