#pragma once
// LIST answers, folder roles, display names and the display order of an account's folders (pure).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "imap/client/session.hpp"
#include "imap/conn/completion.hpp"
#include "imap/conn/records.hpp"

namespace kavrin_core::imap {

// "INBOX" in any case: the one name the protocol compares without regard to case.
bool is_inbox(std::string_view s) noexcept;

struct FolderEntry {
    std::string path;  // decoded from modified UTF-7
    std::vector<std::string> attributes;
    std::optional<std::string> delimiter;
    // The name as the server sent it, when decoding and encoding again would not give it back.
    std::optional<std::string> wire_name;
};

enum class FolderRole { Inbox, Sent, Drafts, Trash, Junk, Archive, Snoozed };

struct Folder {
    std::string path;
    std::string name;
    std::optional<std::string> delimiter;
    std::optional<std::string> parent;
    std::optional<FolderRole> role;
    bool selectable = true;
    std::uint32_t total = 0;
    std::uint32_t unread = 0;
    bool keywords = true;
    // The server's own name when the decoded path would not encode back to it (not part of the JSON).
    std::optional<std::string> wire_name;
    bool operator==(const Folder&) const = default;
};

std::string_view folder_role_name(FolderRole role) noexcept;
int folder_role_rank(std::optional<FolderRole> role) noexcept;
nlohmann::ordered_json to_json(const Folder& folder);

std::vector<FolderEntry> parse_list_line(const std::vector<ImapResponse>& responses);
// What a LIST command keeps: the responses parse_list_line reads.
Keep keep_list_entries(const ImapResponse& response);
// One quoted string or literal at `pos`; the cursor moves behind it.
std::optional<std::string> read_list_string(std::string_view text, std::size_t& pos);
// NIL -> an absent inner value; otherwise read_list_string.
std::optional<std::optional<std::string>> read_nil_or_string(std::string_view text, std::size_t& pos);
std::optional<std::string> name_attribute_text(const NameAttribute& attribute);

std::optional<FolderRole> special_use_role(const std::vector<std::string>& attributes);

struct NameAndParent {
    std::string name;
    std::optional<std::string> parent;
};
NameAndParent folder_name_and_parent(std::string_view path, const std::optional<std::string>& delimiter,
                                     std::string_view prefix);

std::vector<Folder> list_folders_with_roles(const std::vector<FolderEntry>& entries,
                                            const PersonalNamespace& ns);


}  // namespace kavrin_core::imap
