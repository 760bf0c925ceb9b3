/*
 * Guards the single slot for imports and exports and gives the running job its session and
 * progress events. A job calls start(), polls the stop flag while it works and calls end() after
 * its clean-up; request_stop() may come from elsewhere meanwhile, which is why the flags are
 * atomic.
 */
#include "mail_io/mail_job_control.hpp"

#include <nlohmann/json.hpp>

#include "state/mail_session.hpp"
#include "events/mail_event.hpp"

namespace pelora_lib {

CommandError job_busy_error() { return command_error("busy", "Another import or export is still running"); }

CommandResult<void> MailJobControl::start() {
    // The exchange tests and takes the slot in one step, so of two simultaneous callers only one
    // sees false. `cancel` is cleared after it: the other way round, a refused caller would wipe
    // out the running job's stop.
    if (running.exchange(true)) return job_busy_error();
    cancel.store(false);
    return {};
}

void MailJobControl::end(const std::function<void()>& between_stores) {
    cancel.store(false);
    if (between_stores) between_stores();
    running.store(false);
}

void MailJobControl::request_stop() {
    if (running.load()) cancel.store(true);
}

void emit_job_progress(shell::Shell& shell, std::string_view job, std::uint32_t done) {
    try {
        shell.emit_to(main_window_label, mail_job_progress_event, nlohmann::json{{"job", job}, {"done", done}});
    } catch (const std::exception&) {
        // the job goes on without its progress display
    }
}

asio::awaitable<CommandResult<JobSession>> open_job_session(AppState& state, const AccountRecord& account) {
    auto password = co_await read_password(state, account.email);
    if (!password.ok()) co_return std::move(password).error();
    auto opened = co_await state.services().imap.open(connection_settings(account), std::move(*password));
    if (!opened.ok()) co_return command_error_from_core(std::move(opened).error());
    co_return JobSession{std::make_unique<kavrin_core::imap::ImapSession>(std::move(*opened))};
}

asio::awaitable<void> close_job_session(AppState& state, JobSession session) {
    if (session.imap) co_await state.services().imap.logout(std::move(*session.imap));
}

}  // namespace pelora_lib
