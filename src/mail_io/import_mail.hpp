#pragma once
// import_mail: chosen .eml and mbox files into one folder, as a mail job.
//
//   checks (in order, each file completely before the next) -> job start -> own session -> STATUS
//   -> per file: a reader on the blocking pool hands batches through a channel with room for one,
//      each batch is appended (append_batch) and merged into the report -> LOGOUT, chosen paths
//      renewed or forgotten, job end.
//
// At most three batches of a file exist at once: one appended, one in the channel, one being read.

#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "errors/command_error.hpp"
#include "files/picked_files.hpp"
#include "app/app.hpp"
#include "mail_io/append_batch.hpp"
#include "mail_io/mail_job_control.hpp"
#include "state/app_state.hpp"

namespace pelora_lib::mail_io {

inline constexpr std::uint64_t max_import_file_bytes = 536870912;

using ImportReport = ImportCounts;

struct ImportRequest {
    std::string account_id;
    std::string folder;
    std::vector<std::string> paths;
};

// The file name of a path (its last component), "" when it has none.
std::string import_file_name(std::string_view path);
// "eml", "mbox" or "mbx" in any case after the last "." (a leading dot alone is no extension).
bool has_mail_extension(std::string_view name);

asio::awaitable<CommandResult<ImportReport>> import_mail_files(App& app, AppState& state, PickedMailFiles& picked,
                                                               MailJobControl& job, ImportRequest request);

// {imported, skipped, errors, stoppedBy}, in that order.
std::string import_report_json(const ImportReport& report);

}  // namespace pelora_lib::mail_io
