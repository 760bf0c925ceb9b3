#pragma once
// The one mail job of the process (an import or an export) and the stop the user asked of it.
//
//   auto started = job.start();            // {"busy", ...} while another job holds the slot
//   ... if (job.stop_requested()) ...      // read at the job's own check points only
//   job.end();                             // after the job's LOGOUT and its own clean-up
//
// Two atomic flags and nothing else: no lock, no waiting. The end clears `cancel` before it
// releases `running`, so a job that starts once the slot is free and is stopped at once keeps its
// stop; a stop raised while the ending job still holds the slot is cleared by the next start.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include <asio/awaitable.hpp>

#include "errors/command_error.hpp"
#include "app/app.hpp"
#include "state/app_state.hpp"
#include "store/records.hpp"

namespace kavrin_core::imap {
struct ImapSession;
}

namespace pelora_lib {

struct MailJobControl {
    static constexpr std::string_view state_key = "job";
    std::atomic<bool> running{false};
    std::atomic<bool> cancel{false};
    // End-to-end runs only: an export waits this long before each batch, so a test can act
    // while it runs. Set once at start-up, before any job.
    std::chrono::milliseconds batch_pause{0};

    // Takes the slot and forgets a stop left from an earlier job; busy when the slot is taken
    // (neither flag changes then).
    CommandResult<void> start();
    // `between_stores` runs after `cancel` is cleared and before `running` is (a test seam).
    void end(const std::function<void()>& between_stores = {});
    // cancel_mail_job: only a running job can be stopped.
    void request_stop();
    bool stop_requested() const { return cancel.load(); }
};

CommandError job_busy_error();

inline constexpr std::string_view mail_job_progress_event = "mail-job-progress";

// Counts that reach the front end stop at the largest unsigned 32-bit value.
inline std::uint32_t add_saturating(std::uint32_t a, std::uint64_t b) {
    const std::uint64_t sum = static_cast<std::uint64_t>(a) + b;
    return sum > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(sum);
}

// {job, done} to the window "main"; a failure to deliver is ignored.
void emit_job_progress(shell::Shell& shell, std::string_view job, std::uint32_t done);

// A job's own logged-in session, outside the account's slots. Logged out by close_job_session.
struct JobSession {
    std::unique_ptr<kavrin_core::imap::ImapSession> imap;  // on the heap: the job's frames point into it
};

// Password, settings, login: read_password's error unchanged, a connection or login failure as
// command_error_from_core.
asio::awaitable<CommandResult<JobSession>> open_job_session(AppState& state, const AccountRecord& account);
// LOGOUT within the backend's own limits; failures ignored.
asio::awaitable<void> close_job_session(AppState& state, JobSession session);

}  // namespace pelora_lib
