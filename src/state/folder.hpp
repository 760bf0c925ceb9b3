#pragma once
// A folder of a listing as the folder cache keeps it. The cache copies it whole and reads none of
// its fields.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelora_lib {

struct Folder {
    std::string path;
    std::string name;
    std::optional<std::string> delimiter;
    std::optional<std::string> parent;
    std::optional<std::string> role;
    bool selectable = true;
    std::uint32_t total = 0;
    std::uint32_t unread = 0;
    bool keywords = false;

    bool operator==(const Folder&) const = default;
};

using FolderList = std::vector<Folder>;

}  // namespace pelora_lib
