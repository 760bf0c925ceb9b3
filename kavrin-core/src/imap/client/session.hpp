#pragma once
// A logged-in IMAP session: the connection and what the system remembers about it (the selected
// folder, the personal namespace, which folders keep custom keywords, the wire names of folders
// whose listed name does not survive decoding). Owned by one holder, used by one task at a time.
//
//   auto s = co_await open_session(settings, password);
//   KC_CO_TRY_VOID(co_await select_folder(*s, "INBOX", true));   // SELECT, or NOOP when selected
//   push_folder(s, cmd, folder)   the folder argument of any command (wire name when one is known)

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "imap/conn/command.hpp"
#include "imap/conn/connect.hpp"
#include "imap/conn/connection.hpp"
#include "net/endpoint.hpp"

namespace kavrin_core::imap {

inline constexpr std::string_view kClientLogTarget = "kavrin_core::imap::client";

struct ConnectionSettings {
    std::string user;  // the account's e-mail address, the login name
    Endpoint imap;
    Endpoint smtp;
};

// The library does not know the application's account record; the caller passes its three fields.
ConnectionSettings connection_settings(std::string_view email, const Endpoint& imap, const Endpoint& smtp);

struct PersonalNamespace {
    std::string prefix;                    // decoded; "" when the server names none
    std::optional<std::string> delimiter;
    bool operator==(const PersonalNamespace&) const = default;
};

struct SelectedFolder {
    std::string name;                          // exactly as the caller passed it
    std::vector<std::string> permanent_flags;  // as sent, "\*" included
};

enum class KeywordSupport { Unset, Yes, No };

struct ImapSession {
    ImapConnection connection;
    std::optional<SelectedFolder> selected;
    std::optional<PersonalNamespace> namespace_;
    std::unordered_map<std::string, bool> folder_keywords;
    KeywordSupport inbox_keywords = KeywordSupport::Unset;
    // Decoded path -> the server's bytes, for listed names that do not encode back to themselves.
    std::unordered_map<std::string, std::string> wire_names;

    explicit ImapSession(ImapConnection c) : connection(std::move(c)) {}
};

// The folder argument: the remembered wire name sent as it is, else the modified UTF-7 of the name.
ImapCommand& push_folder(const ImapSession& session, ImapCommand& command, std::string_view folder);

asio::awaitable<Result<ImapSession>> open_session(ConnectionSettings settings, std::string password,
                                                  ConnectOptions options = {});

asio::awaitable<Status> select_folder(ImapSession& session, std::string_view folder, bool refresh);

// Whether a folder with these permanent flags keeps `keyword` (no list at all means yes).
bool keywords_allowed(const std::vector<std::string>& permanent_flags, std::string_view keyword);

// Permanent flags of a SELECT reply: the last PERMANENTFLAGS code among its untagged responses.
std::vector<std::string> permanent_flags_of(const std::vector<ImapResponse>& untagged);
// What SELECT keeps: the latest PERMANENTFLAGS response and the latest EXISTS, however many come.
Keep keep_select(const ImapResponse& response);

asio::awaitable<Status> leave_folder(ImapSession& session);

}  // namespace kavrin_core::imap
