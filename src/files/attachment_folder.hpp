#pragma once
// The private folder that attachments are opened from: "pelora-attachments" under
// $XDG_RUNTIME_DIR, else under the user cache folder. Another account on the machine must not be
// able to plant the folder or a link in it, nor read or swap a copy before it opens, so:
// the folder is 0700 and checked before each use (a folder of ours, not a link, mode 0700);
// each opening gets a fresh UUID folder (0700) and its file is created O_EXCL|O_NOFOLLOW, 0600.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "errors/command_error.hpp"

namespace pelora_lib::files {

inline constexpr std::string_view kAttachmentFolderName = "pelora-attachments";

// The folder above "pelora-attachments", from the environment; none when neither an absolute
// XDG_RUNTIME_DIR, XDG_CACHE_HOME nor HOME is set.
std::optional<std::filesystem::path> attachment_folder_base();

// Writes the bytes to base/pelora-attachments/{uuid}/{name} and answers the file's path.
// {"io", text} when a folder fails its check or anything cannot be written; a failed write
// removes its half-written file.
CommandResult<std::filesystem::path> write_private_attachment(const std::filesystem::path& base,
                                                              std::string_view cleaned_name, std::string_view bytes);

}  // namespace pelora_lib::files
