/*
 * Copies the messages of chosen mail files into one IMAP folder. import_mail_files checks the
 * account, the paths and the files, takes the job slot, opens a session and then works through the
 * files in turn. For each file a reader on a blocking thread sends batches through one channel,
 * and a second channel carries its final answer, which is awaited before the next file begins. The
 * report adds up the counts across files, while a set `failure` is returned in its place. Once the
 * slot is taken, errors are held back until the logout and job.end() have run.
 */
#include "mail_io/import_mail.hpp"

#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <variant>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/async/strand.hpp"
#include "base/json_reader.hpp"
#include "base/text.hpp"
#include "imap/conn/command.hpp"
#include "imap/conn/completion.hpp"
#include "imap/conn/execution.hpp"
#include "imap/client/session.hpp"
#include "mail_io/read_mail_file.hpp"
#include "store/accessors.hpp"

namespace pelora_lib::mail_io {

namespace im = kavrin_core::imap;
using kavrin_core::CoreError;

namespace {

using kavrin_core::async::use_tuple;

using BatchChannel = asio::experimental::concurrent_channel<void(asio::error_code, std::optional<Batch>)>;
// The reader's answer, or the text of a fault that ended it.
using ReaderEnd = std::variant<ReadAnswer, std::string>;
using EndChannel = asio::experimental::concurrent_channel<void(asio::error_code, ReaderEnd)>;

struct ImportFile {
    std::string path;
    std::string name;
};

// Stops at the first file that fails, so one bad path refuses the whole request before anything is
// sent to the server. The extension is tested before the disk is touched: a missing "notes.txt" is
// answered with badRequest, a missing "notes.eml" with notFound. stat follows links, so a link to
// a regular file passes.
CommandResult<std::vector<ImportFile>> check_files(const std::vector<std::string>& paths) {
    std::vector<ImportFile> files;
    for (const auto& path : paths) {
        ImportFile file{path, import_file_name(path)};
        if (!has_mail_extension(file.name))
            return command_error_fmt("badRequest", fmt::format("{} is not an .eml or .mbox file", file.name));
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return command_error_fmt("notFound", fmt::format("{} could not be found", file.name));
        if (!S_ISREG(st.st_mode)) return command_error_fmt("badRequest", fmt::format("{} is not a file", file.name));
        // A file of exactly 536870912 bytes still passes; one byte more is refused, and the text
        // then says 512 MB.
        if (static_cast<std::uint64_t>(st.st_size) > max_import_file_bytes)
            return command_error_fmt(
                "tooLarge", fmt::format("{} is larger than {} MB; split it into smaller files first", file.name,
                                        max_import_file_bytes / 1048576));
        files.push_back(std::move(file));
    }
    return files;
}

// STATUS (UIDVALIDITY): the folder exists.
asio::awaitable<kavrin_core::Status> check_folder(im::ImapSession& session, std::string_view folder) {
    im::ImapCommand cmd = im::command_from_str("STATUS ");
    im::push_mailbox(cmd, folder);
    im::push_text(cmd, " (UIDVALIDITY)");
    KC_CO_TRY(im::Completion c, co_await im::run_command(session.connection, std::move(cmd)));
    // NO is the server's refusal of this folder and becomes a not-found error with the server's
    // own text; any other status but OK counts as a protocol error.
    if (c.status == im::CompletionStatus::No)
        co_return CoreError::not_found(fmt::format("folder \"{}\" not found: {}", folder, im::response_text(c)));
    if (c.status != im::CompletionStatus::Ok)
        co_return CoreError::protocol(fmt::format("STATUS failed: {}", im::response_text(c)));
    // An OK alone is not enough: the reply must also carry UIDVALIDITY among its untagged data.
    // Other untagged responses may arrive in between and are passed over.
    for (const auto& response : c.untagged) {
        const auto* data = std::get_if<im::MailboxData>(&response);
        if (!data) continue;
        const auto* status = std::get_if<im::MailboxStatus>(&data->datum);
        if (!status) continue;
        for (const auto& attribute : status->attributes)
            if (attribute.kind == im::StatusAttribute::Kind::UidValidity) co_return kavrin_core::Status{};
    }
    co_return CoreError::protocol("STATUS reply without UIDVALIDITY");
}

// Adds one batch's result to the running report. The first stop reason is kept, so a later one
// cannot hide what ended the import.
void merge(ImportReport& report, BatchResult batch) {
    report.imported = add_saturating(report.imported, batch.imported);
    report.skipped = add_saturating(report.skipped, batch.skipped);
    for (auto& text : batch.errors) report.add_error(std::move(text));
    if (!report.stopped_by && batch.stopped_by) report.stopped_by = std::move(batch.stopped_by);
}

// The reader on the blocking pool; its end goes into `end` (room for one, so it never waits).
void start_reader(asio::any_io_executor blocking, ImportFile file, std::shared_ptr<BatchChannel> batches,
                  std::shared_ptr<EndChannel> end) {
    asio::post(blocking, [file = std::move(file), batches = std::move(batches), end = std::move(end)] {
        auto hand_over = [&batches](std::optional<Batch> batch) {
            // Turns the asynchronous send into a blocking call: the handler fulfils the promise
            // and get() waits for it. While the channel is full the reader thread sleeps here,
            // which keeps it from reading far ahead of the appends. An error code from a cancelled
            // or closed channel becomes false, the reader's sign to finish.
            std::promise<asio::error_code> sent;
            auto done = sent.get_future();
            batches->async_send(asio::error_code{}, std::move(batch),
                                [&sent](asio::error_code ec) { sent.set_value(ec); });
            return !done.get();
        };
        ReaderEnd answer;
        try {
            answer = read_mail_file_task(file.path, file.name, [&](Batch b) { return hand_over(std::move(b)); });
            // the end of the batches; a closed channel means the import no longer listens
            hand_over(std::nullopt);
        } catch (const std::exception& e) {
            // The fault is kept as text for the importing coroutine. Cancelling wakes a receive
            // that is already waiting; without it the coroutine would wait for an end marker that
            // does not come.
            answer = std::string(e.what());
            batches->cancel();
            batches->close();
        }
        end->try_send(asio::error_code{}, std::move(answer));
    });
}

}  // namespace

std::string import_file_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// "Inbox.MBOX" and "a.b.eml" pass; ".eml", "mail" and "mail." do not.
bool has_mail_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view ext = name.substr(dot + 1);
    namespace text = kavrin_core::text;
    return text::iequals_ascii(ext, "eml") || text::iequals_ascii(ext, "mbox") || text::iequals_ascii(ext, "mbx");
}

std::string import_report_json(const ImportReport& report) {
    nlohmann::ordered_json out;
    out["imported"] = report.imported;
    out["skipped"] = report.skipped;
    out["errors"] = report.errors;
    // A default-constructed value is JSON null, so the key is present even when nothing stopped
    // the import.
    out["stoppedBy"] = report.stopped_by ? nlohmann::ordered_json(*report.stopped_by) : nlohmann::ordered_json();
    return kavrin_core::json::dump(out);
}

asio::awaitable<CommandResult<ImportReport>> import_mail_files(App& app, AppState& state, PickedMailFiles& picked,
                                                               MailJobControl& job, ImportRequest request) {
    auto account = account_by_id(state.store(), request.account_id);
    if (!account) co_return unknown_account_error();
    // One instant serves both the pruning and the checks below, so a path cannot expire between
    // them.
    const auto now = PickedFiles::Clock::now();
    const std::vector<std::string> none;
    picked.record(none, now);  // prunes
    if (request.paths.empty()) co_return command_error("badRequest", "No files were chosen");
    for (const auto& path : request.paths)
        if (!picked.was_picked(path, now))
            co_return command_error("notFound", "That file was not chosen in the mail file dialog");
    auto checked = check_files(request.paths);
    if (!checked.ok()) co_return std::move(checked).error();
    std::vector<ImportFile> files = std::move(*checked);
    // Taken only after the checks, so their early returns need no matching job.end().
    if (auto started = job.start(); !started.ok()) co_return std::move(started).error();

    // From here on errors are stored, not returned. An early co_return would skip job.end() and
    // leave the slot taken, and later jobs would be refused as busy.
    std::optional<CommandError> failure;
    ImportReport report;
    auto session = co_await open_job_session(state, *account);
    if (!session.ok()) failure = std::move(session).error();

    if (!failure) {
        auto folder_ok = co_await check_folder(*session->imap, request.folder);
        if (!folder_ok.ok()) failure = command_error_from_core(std::move(folder_ok).error());
    }

    const auto executor = co_await asio::this_coro::executor;
    bool stop = false;
    for (std::size_t i = 0; !failure && i < files.size(); ++i) {
        if (stop || job.stop_requested()) break;
        const ImportFile& file = files[i];
        // Fresh channels for each file, shared with the reader so that they live as long as either
        // side uses them.
        auto batches = std::make_shared<BatchChannel>(executor, 1);
        auto end = std::make_shared<EndChannel>(executor, 1);
        start_reader(app.blocking, file, batches, end);
        for (;;) {
            auto [ec, batch] = co_await batches->async_receive(use_tuple);
            // An empty optional marks the end of the file's batches; an error code means that the
            // channel was cancelled or closed.
            if (ec || !batch) break;
            // The stop is looked at again after the wait, so a batch that arrives after the user's
            // request is dropped, not appended.
            if (job.stop_requested()) {
                stop = true;
                break;
            }
            auto appended = co_await append_batch(*session->imap, request.folder, std::move(*batch));
            if (appended.ok()) {
                // Read first, because the next line moves the result away.
                const bool batch_stopped = appended->stopped_by.has_value();
                merge(report, std::move(*appended));
                if (batch_stopped) stop = true;
                emit_job_progress(app.shell, "import", add_saturating(report.imported, report.skipped));
            } else if (report.imported == 0 && report.skipped == 0) {
                // Nothing has been counted yet, so the error itself is the whole answer.
                failure = command_error_from_core(std::move(appended).error());
                break;
            } else {
                // Earlier counts must not be lost to a bare error. If 50 messages went in and the
                // next batch fails, the caller still gets a report with imported at 50, and the
                // error's text goes to record_stop.
                record_stop(report, appended.error().display());
                stop = true;
            }
            if (stop) break;
        }
        // a reader still running learns it at its next hand-over
        batches->cancel();
        batches->close();
        auto [end_ec, answer] = co_await end->async_receive(use_tuple);
        if (failure) break;
        if (end_ec) {
            failure = app_command_error(end_ec.message());
            break;
        }
        // An exception in the reader ends the whole import, whereas a read error below costs only
        // its own file.
        if (const auto* fault = std::get_if<std::string>(&answer)) {
            failure = app_command_error(*fault);
            break;
        }
        const ReadAnswer& read = std::get<ReadAnswer>(answer);
        // Batches appended before the read error stay counted. The file adds one to skipped, and
        // the loop goes on with the next file.
        if (const auto* error = std::get_if<std::error_code>(&read)) {
            report.add_error(fmt::format("{}: could not be read ({})", file.name, error->message()));
            report.skipped = add_saturating(report.skipped, 1);
        } else if (std::get<std::uint64_t>(read) == 0 && !stop) {
            // Reported only without a stop, since a reader cut short may have found nothing simply
            // because it did not get that far.
            report.add_error(fmt::format("{}: no messages found", file.name));
            report.skipped = add_saturating(report.skipped, 1);
        }
    }

    if (session.ok()) co_await close_job_session(state, std::move(*session));
    if (failure || report.stopped_by)
        picked.record(request.paths, PickedFiles::Clock::now());
    else
        picked.forget(request.paths);
    job.end();
    if (failure) co_return std::move(*failure);
    co_return report;
}

}  // namespace pelora_lib::mail_io
