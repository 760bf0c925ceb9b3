/*
 * Saves one mail folder as a single mbox file at a place the user picks. After the dialog it
 * claims the job, opens a session, lists and sizes the messages, and groups them into batches so
 * that the whole folder need not be held in memory. Batches are fetched and written in turn to a
 * part file beside the target, and a rename puts it in place once all is on disk. A stop or a
 * failure removes the part file and leaves the chosen file as it was.
 */
#include "mail_io/export_mbox.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/text.hpp"
#include "files/file_names.hpp"
#include "files/save_file.hpp"
#include "imap/client/fetch_rows.hpp"
#include "imap/client/session.hpp"
#include "imap/client/uids.hpp"
#include "imap/conn/command.hpp"
#include "imap/conn/completion.hpp"
#include "imap/conn/execution.hpp"
#include "app/shell_await.hpp"
#include "mbox/mbox.hpp"
#include "server/blocking.hpp"
#include "store/accessors.hpp"

namespace pelora_lib::mail_io {

namespace fs = std::filesystem;
namespace im = kavrin_core::imap;
namespace text = kavrin_core::text;

namespace {

// Call it right after the failing call, before anything else can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// The FETCH answers of every set of the UIDs, gathered by UID.
asio::awaitable<kavrin_core::Result<im::FetchRows>> fetch_rows(im::ImapSession& session,
                                                               const std::vector<std::uint32_t>& uids,
                                                               std::string_view items) {
    im::FetchRows rows;
    // The rows of all sets land in one map; a failing set ends the whole fetch, so a partial
    // answer is not passed on.
    for (const std::string& set : im::uid_chunks(uids)) {
        KC_CO_TRY(im::Completion c, co_await im::run_command(session.connection,
                                                             im::command_from_string(fmt::format(
                                                                 "UID FETCH {} ({})", set, items)),
                                                             im::keep_fetch_rows));
        KC_CO_TRY(im::Completion ok, im::command_failed_error(std::move(c), "FETCH"));
        im::collect_fetch_rows(std::move(ok), rows);
    }
    co_return rows;
}

std::error_code write_all(int fd, std::string_view bytes) {
    // write() may take fewer bytes than asked, so the loop goes on with what is left; an
    // interrupting signal is no error.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

struct Plan {
    std::vector<std::vector<std::uint32_t>> batches;
};

// SELECT, the UIDs without \Deleted, their sizes, the batches.
asio::awaitable<kavrin_core::Result<Plan>> plan_export(im::ImapSession& session, std::string_view folder) {
    KC_CO_TRY_VOID(co_await im::select_folder(session, folder, true));
    KC_CO_TRY(std::vector<std::uint32_t> uids, co_await im::uid_search(session, "UNDELETED"));
    // std::unique only drops neighbours, so the sort must come first; a UID listed twice could
    // otherwise land in two batches and be exported twice.
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    KC_CO_TRY(im::FetchRows rows, co_await fetch_rows(session, uids, "UID RFC822.SIZE"));
    std::vector<UidSize> sizes;
    sizes.reserve(uids.size());
    for (std::uint32_t uid : uids) {
        auto it = rows.find(uid);
        // A UID without a reported size stays in the plan with size 0, so it counts towards the
        // batch's message limit but not its byte limit.
        sizes.push_back({uid, it != rows.end() && it->second.size ? *it->second.size : 0});
    }
    co_return Plan{plan_export_batches(sizes)};
}

// One batch in mbox form: messages without a whole body are left out without a word.
asio::awaitable<kavrin_core::Result<std::pair<std::string, std::uint32_t>>> fetch_batch(
    im::ImapSession& session, std::string_view folder, const std::vector<std::uint32_t>& batch) {
    KC_CO_TRY_VOID(co_await im::select_folder(session, folder, false));
    // BODY.PEEK[] fetches the whole message without setting \Seen, which a plain BODY[] would do.
    KC_CO_TRY(im::FetchRows rows, co_await fetch_rows(session, batch, "UID INTERNALDATE BODY.PEEK[]"));
    const std::set<std::uint32_t> wanted(batch.begin(), batch.end());
    std::string buffer;
    std::uint32_t count = 0;
    for (const auto& [uid, row] : rows) {
        // A server may send FETCH data for messages that were not asked for, such as flag changes.
        if (!wanted.count(uid)) continue;
        const auto it = std::find_if(row.sections.begin(), row.sections.end(),
                                     [](const im::FetchSection& s) { return s.name.empty(); });
        if (it == row.sections.end() || it->data.empty()) continue;
        std::optional<std::string_view> date;
        if (row.internal_date) date = *row.internal_date;
        kavrin_core::mbox::append_mbox_message(buffer, date, it->data);
        ++count;
    }
    co_return std::pair{std::move(buffer), count};
}

}  // namespace

std::vector<std::vector<std::uint32_t>> plan_export_batches(const std::vector<UidSize>& sizes, std::size_t max_count,
                                                            std::uint64_t max_bytes) {
    std::vector<std::vector<std::uint32_t>> batches;
    std::vector<std::uint32_t> current;
    std::uint64_t sum = 0;
    for (const UidSize& item : sizes) {
        // A batch is closed before the message that would break a limit, and messages are not
        // split or dropped, so one larger than max_bytes gets through in a batch of its own. With
        // max_bytes 100, sizes 60, 50, 150, 10 give four batches of one, because 60 + 50, 50 + 150
        // and 150 + 10 each pass 100; 60 and 40 may share one, as a sum equal to the limit is
        // allowed.
        if (!current.empty() && (current.size() >= max_count || sum + item.size > max_bytes)) {
            batches.push_back(std::move(current));
            current = {};
            sum = 0;
        }
        current.push_back(item.uid);
        sum += item.size;
    }
    if (!current.empty()) batches.push_back(std::move(current));
    return batches;
}

std::string export_display_name(const std::optional<FolderList>& cached, std::string_view folder) {
    if (cached)
        for (const auto& f : *cached)
            if (f.path == folder) return f.name;
    // Without a cached name the last part of the path serves: "INBOX.Sent" and "INBOX/Sent" both
    // give "Sent".
    const std::size_t cut = folder.find_last_of("/.");
    return std::string(cut == std::string_view::npos ? folder : folder.substr(cut + 1));
}

std::string default_export_name(std::string_view display_name) {
    // bare only decides whether a name is left at all; the cleaning gets the full display name.
    // "..." becomes mailbox.mbox.
    std::string_view bare = text::trim(display_name);
    while (!bare.empty() && bare.front() == '.') bare.remove_prefix(1);
    while (!bare.empty() && bare.back() == '.') bare.remove_suffix(1);
    const std::string base = bare.empty() ? std::string("mailbox") : files::clean_file_name(display_name);
    return base + ".mbox";
}

fs::path part_path_of(const fs::path& chosen) {
    fs::path part = chosen;
    // Appends to the file name itself, so a.mbox gives a.mbox.part in the same folder and the
    // later rename stays within it.
    part += ".part";
    return part;
}

// O_EXCL makes the open fail when the name is taken, so a returned descriptor belongs to a file
// made here. The second attempt serves the case where the first found a leftover and removed it; a
// name taken again after that is reported as EEXIST. Mode 0600 keeps the mail readable by its
// owner only.
CommandResult<int> create_part_file(const fs::path& part) {
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(part.c_str(), flags, 0600);
        if (fd >= 0) return fd;
        if (errno != EEXIST) return io_command_error(last_error());
        struct stat st {};
        // lstat looks at the entry itself, where stat would follow a link and hide it from the
        // check below.
        if (::lstat(part.c_str(), &st) != 0) return io_command_error(last_error());
        // a link there is refused, whatever it points at: the export writes only its own file
        if (S_ISLNK(st.st_mode)) return io_command_error(std::error_code(ELOOP, std::system_category()));
        if (!S_ISREG(st.st_mode)) return io_command_error(std::error_code(EEXIST, std::system_category()));
        // a leftover of an earlier export
        if (::unlink(part.c_str()) != 0) return io_command_error(last_error());
    }
    return io_command_error(std::error_code(EEXIST, std::system_category()));
}

asio::awaitable<CommandResult<std::optional<ExportOutcome>>> export_folder_to_mbox(App& app, AppState& state,
                                                                                  MailJobControl& job,
                                                                                  std::string account_id,
                                                                                  std::string folder,
                                                                                  std::string format) {
    using Answer = CommandResult<std::optional<ExportOutcome>>;
    if (format != "mbox") co_return command_error("badRequest", "Only the mbox format is available");
    auto account = account_by_id(state.store(), account_id);
    if (!account) co_return unknown_account_error();
    const std::string name = default_export_name(export_display_name(cached_folders(state, account_id), folder));

    shell::FileDialogOptions options;
    options.default_name = name;
    options.filters = {{"mbox", {"mbox"}}};
    std::optional<std::string> chosen_text;
    try {
        chosen_text = co_await save_file(app.shell, std::move(options));
    } catch (const std::exception& e) {
        co_return app_command_error(e.what());
    }
    // A cancelled dialog answers with an empty outcome, not an error, and no job has been started
    // yet.
    if (!chosen_text) co_return Answer{std::nullopt};
    const auto chosen = files::local_path_of(*chosen_text);
    if (!chosen) co_return Answer{std::nullopt};

    if (auto started = job.start(); !started.ok()) co_return std::move(started).error();
    auto session = co_await open_job_session(state, *account);
    if (!session.ok()) {
        // Once job.start() has succeeded, each return has to be preceded by job.end().
        job.end();
        co_return std::move(session).error();
    }

    const fs::path part = part_path_of(*chosen);
    // Together with complete this tells three endings apart: failure set is an error, complete
    // without failure goes on to the rename, and neither is a stop. The loop leaves by break, not
    // return, so that the clean-up after it serves all three.
    std::optional<CommandError> failure;
    bool complete = false;
    int fd = -1;
    bool part_made = false;

    // Planned before the part file is made, so a folder that cannot be read leaves nothing on
    // disk.
    auto plan = co_await plan_export(*session->imap, folder);
    if (!plan.ok()) failure = command_error_from_core(std::move(plan).error());
    if (!failure) {
        auto made = create_part_file(part);
        if (made.ok()) {
            fd = *made;
            part_made = true;
        } else {
            failure = std::move(made).error();
        }
    }
    if (!failure) {
        std::uint32_t total = 0;
        emit_job_progress(app.shell, "export", total);
        // Set before the loop so that a folder without messages still yields an empty mbox file.
        complete = true;
        for (const auto& batch : plan->batches) {
            if (job.batch_pause.count() > 0) {
                asio::steady_timer pause(co_await asio::this_coro::executor, job.batch_pause);
                co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
            }
            // A stop is noticed only between batches; one raised during the last batch comes too
            // late and the export completes.
            if (job.stop_requested()) {
                complete = false;
                break;
            }
            auto fetched = co_await fetch_batch(*session->imap, folder, batch);
            if (!fetched.ok()) {
                failure = command_error_from_core(std::move(fetched).error());
                break;
            }
            std::string bytes = std::move(fetched->first);
            const std::uint32_t count = fetched->second;
            // a large write must not hold a worker of the run time
            const std::error_code written = co_await run_blocking<std::error_code>(
                app.blocking, [fd, &bytes] { return write_all(fd, bytes); });
            if (written) {
                failure = io_command_error(written);
                break;
            }
            total = add_saturating(total, count);
            emit_job_progress(app.shell, "export", total);
        }
        if (!failure && complete) {
            // on disk before the rename can replace the user's file
            const std::error_code synced = co_await run_blocking<std::error_code>(
                app.blocking, [fd] { return ::fsync(fd) == 0 ? std::error_code{} : last_error(); });
            if (synced) failure = io_command_error(synced);
        }
    }
    // close() stands before the other tests so that it also runs after a failure or a stop; its
    // own error, which can report a late write failure, counts only when the file was about to be
    // kept.
    if (fd >= 0 && ::close(fd) != 0 && !failure && complete) failure = io_command_error(last_error());

    co_await close_job_session(state, std::move(*session));

    std::optional<ExportOutcome> outcome;
    if (!failure && complete) {
        // rename() replaces an existing file in one step, so the chosen path holds either the old
        // file or the whole new one. If it fails, failure is set and the part file is removed
        // below.
        if (::rename(part.c_str(), chosen->c_str()) != 0) failure = io_command_error(last_error());
        else outcome = ExportOutcome{false};
        // the test pause once more: a stop raised now comes after the file is in place
        if (job.batch_pause.count() > 0) {
            asio::steady_timer pause(co_await asio::this_coro::executor, job.batch_pause);
            co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        }
    } else if (!failure) {
        outcome = ExportOutcome{true};
    }
    // part_made keeps an entry that create_part_file refused, such as a link, from being deleted.
    // After a successful rename the condition is false.
    if (part_made && (failure || !complete)) ::unlink(part.c_str());
    job.end();
    if (failure) co_return std::move(*failure);
    co_return Answer{outcome};
}

}  // namespace pelora_lib::mail_io
