/*
 * Turns script operations into ManageSieve command lines and reads the replies. Names pass through
 * sieve_script_name and script bodies through sieve_literal_command, so bad input fails before
 * anything is sent. The commands then run on the caller's session, one at a time, and a failure is
 * returned to the caller as an error. sieve_logout is the last call, since it takes the session
 * over and closes its stream.
 */
#include "sieve/client/commands.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/async/strand.hpp"
#include "base/text.hpp"
#include "sieve/script/generate.hpp"
#include "sieve/script/read_back.hpp"

namespace kavrin_core::sieve {

namespace {

using namespace asio::experimental::awaitable_operators;
using async::use_tuple;

// For commands where only success matters: the reply's lines are dropped and an error is passed
// on.
asio::awaitable<Status> simple(SieveSession& s, std::string bytes) {
    KC_CO_TRY(SieveResponse ignored, co_await sieve_simple_command(s, std::move(bytes)));
    (void)ignored;
    co_return Status{};
}

}  // namespace

// Builds a quoted string with backslash and quote escaped: a"b becomes "a\"b". Trimming is used
// only to detect a blank name; surrounding spaces are otherwise sent as given.
Result<std::string> sieve_script_name(std::string_view name) {
    if (text::trim(name).empty()) return CoreError::parse("the script name is empty");
    // The explicit length 3 is needed because the set starts with a NUL, which would otherwise end
    // it at once. A line break inside the quotes would break the command line.
    if (name.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos)
        return CoreError::parse("script names must not contain line breaks");
    std::string out = "\"";
    for (char c : name) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Uses a literal with "+", which lets the client send the text without waiting for the server's
// go-ahead. The script "keep;" with the word CHECKSCRIPT gives CHECKSCRIPT {5+}, a line break, the
// five bytes and a final line break. The number counts bytes, not characters, and has to match
// exactly, or the server would read the rest as commands.
Result<std::string> sieve_literal_command(std::string_view word, std::string_view script) {
    if (script.size() > kMaxScriptBytes) return CoreError::parse("the script is too large");
    std::string out = fmt::format("{} {{{}+}}\r\n", word, script.size());
    out.reserve(out.size() + script.size() + 2);
    out += script;
    out += "\r\n";
    return out;
}

// The name must come first and be a string. ACTIVE counts only as an atom after it, in either
// case, so a script that is itself called "ACTIVE" is not taken for the active one.
std::optional<SieveScriptEntry> sieve_script_entry(const SieveLine& line) {
    if (line.empty() || line.front().kind != SieveItem::Kind::String) return std::nullopt;
    SieveScriptEntry e{line.front().text, false};
    for (std::size_t i = 1; i < line.size(); ++i)
        if (line[i].kind == SieveItem::Kind::Atom && text::iequals_ascii(line[i].text, "ACTIVE")) e.active = true;
    return e;
}

asio::awaitable<Result<std::vector<SieveScriptEntry>>> sieve_list_scripts(SieveSession& s) {
    KC_CO_TRY(SieveResponse r, co_await sieve_simple_command(s, "LISTSCRIPTS\r\n"));
    std::vector<SieveScriptEntry> out;
    // Lines that do not start with a string are skipped and do not fail the whole listing.
    for (const auto& line : r.lines)
        if (auto e = sieve_script_entry(line)) out.push_back(std::move(*e));
    co_return out;
}

asio::awaitable<Result<std::string>> sieve_get_script(SieveSession& s, std::string_view name) {
    KC_CO_TRY(std::string quoted, sieve_script_name(name));
    KC_CO_TRY(SieveResponse r, co_await sieve_simple_command(s, fmt::format("GETSCRIPT {}\r\n", quoted)));
    // The script is the first item of the first line. An empty script is still a string and is
    // returned as empty text, while a reply without one is a protocol error.
    if (r.lines.empty() || r.lines.front().empty() || r.lines.front().front().kind != SieveItem::Kind::String)
        co_return CoreError::protocol("the server sent no script text");
    co_return std::move(r.lines.front().front().text);
}

asio::awaitable<Status> sieve_check_script(SieveSession& s, std::string_view script) {
    KC_CO_TRY(std::string command, sieve_literal_command("CHECKSCRIPT", script));
    co_return co_await simple(s, std::move(command));
}

asio::awaitable<Status> sieve_put_script(SieveSession& s, std::string_view name, std::string_view script) {
    KC_CO_TRY(std::string quoted, sieve_script_name(name));
    KC_CO_TRY(std::string command, sieve_literal_command(fmt::format("PUTSCRIPT {}", quoted), script));
    co_return co_await simple(s, std::move(command));
}

// An empty name is sent as "", which leaves the account with no active script. It bypasses
// sieve_script_name, which would refuse it.
asio::awaitable<Status> sieve_set_active(SieveSession& s, std::string_view name) {
    std::string argument = "\"\"";
    if (!name.empty()) {
        KC_CO_TRY(std::string quoted, sieve_script_name(name));
        argument = std::move(quoted);
    }
    co_return co_await simple(s, fmt::format("SETACTIVE {}\r\n", argument));
}

asio::awaitable<Status> sieve_delete_script(SieveSession& s, std::string_view name) {
    KC_CO_TRY(std::string quoted, sieve_script_name(name));
    co_return co_await simple(s, fmt::format("DELETESCRIPT {}\r\n", quoted));
}

// Takes the session by value, as it cannot be used afterwards. A failed LOGOUT is ignored, and the
// stream is closed on every path.
asio::awaitable<void> sieve_logout(SieveSession s) {
    if (!s.unusable) (void)co_await sieve_command_timed(s, "LOGOUT\r\n");
    // The closing alert only on a stream in a known state, and never waited for without limit: a
    // server that does not answer it must not hold the command open.
    if (auto* tls = s.stream.tls(); tls && !s.unusable) {
        // Whichever ends first, the peer's answer or the timer, the close follows.
        asio::steady_timer timer(co_await asio::this_coro::executor, s.timeouts.shutdown);
        (void)co_await async::first_of(tls->async_shutdown(use_tuple), timer.async_wait(use_tuple));
    }
    s.stream.close();
}

// Success means the caller may overwrite or delete the rules script: its text was either written
// by the app, blank, or has just been stored under the backup name. That name is reused, so a
// newer backup replaces an older one.
asio::awaitable<Status> sieve_backup_foreign_script(SieveSession& s, std::optional<std::string> current) {
    if (!current) {
        KC_CO_TRY(std::string text, co_await sieve_get_script(s, kRulesScriptName));
        current = std::move(text);
    }
    // Text that reads back as rules can be generated again and needs no copy.
    if (rules_from_script(*current)) co_return Status{};
    if (text::trim(*current).empty()) co_return Status{};
    Status stored = co_await sieve_put_script(s, kBackupScriptName, *current);
    // Only a Protocol error is reworded to say what was left alone. Other kinds go back unchanged,
    // so the caller still sees, for example, a network failure as such.
    if (!stored && stored.error().kind == ErrorKind::Protocol)
        co_return CoreError::protocol(fmt::format(
            "the existing \"{}\" script was not written by the app and could not be copied to \"{}\" first, so it "
            "was left unchanged: {}",
            kRulesScriptName, kBackupScriptName, stored.error().text));
    co_return stored;
}

}  // namespace kavrin_core::sieve
