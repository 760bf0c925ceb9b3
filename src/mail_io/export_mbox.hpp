#pragma once
// export_folder: every message of one folder into an mbox file the user names, as a mail job.
//
//   dialog -> job start -> own session -> SELECT, UID SEARCH UNDELETED, sizes -> batches planned
//   from the sizes -> "<chosen>.part" (0600, never through a link) -> per batch: check the stop,
//   fetch, write, progress -> flush, LOGOUT, rename (or remove the .part) -> job end.
//
// Memory holds one batch: at most 50 messages and 8 MiB of message data, or one larger message.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "errors/command_error.hpp"
#include "app/app.hpp"
#include "mail_io/mail_job_control.hpp"
#include "state/app_state.hpp"

namespace pelora_lib::mail_io {

inline constexpr std::size_t export_batch_count = 50;
inline constexpr std::uint64_t export_batch_bytes = 8388608;

struct UidSize {
    std::uint32_t uid = 0;
    std::uint32_t size = 0;
};

// In UID order; a message larger than the byte limit forms a batch of its own.
std::vector<std::vector<std::uint32_t>> plan_export_batches(const std::vector<UidSize>& sizes,
                                                            std::size_t max_count = export_batch_count,
                                                            std::uint64_t max_bytes = export_batch_bytes);

// The folder's listed name when the cached list has it, else the part after its last "/" or ".".
std::string export_display_name(const std::optional<FolderList>& cached, std::string_view folder);
// "<clean name>.mbox", or "mailbox.mbox" when the name is only white space and dots.
std::string default_export_name(std::string_view display_name);

// The temporary name beside the chosen file.
std::filesystem::path part_path_of(const std::filesystem::path& chosen);
// Creates the temporary file for writing, 0600, without following a link at its name and only as
// a regular file (a leftover regular file is replaced). The open descriptor, or {"io", text}.
CommandResult<int> create_part_file(const std::filesystem::path& part);

struct ExportOutcome {
    bool stopped = false;  // decided at the rename: a stop after the last batch changes nothing
};

// none: the user cancelled the save dialog (nothing happened at all).
asio::awaitable<CommandResult<std::optional<ExportOutcome>>> export_folder_to_mbox(App& app, AppState& state,
                                                                                  MailJobControl& job,
                                                                                  std::string account_id,
                                                                                  std::string folder,
                                                                                  std::string format);

}  // namespace pelora_lib::mail_io
