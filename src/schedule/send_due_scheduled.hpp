#pragma once
// The scheduler's send step: the account's due scheduled drafts go out over SMTP, their copies to
// Sent, the drafts away, and what happened comes back as outcomes for the events. A draft that
// fails is retried or given up by handle_send_failure; one pass of an account runs at a time.
//
//   const SchedulerContext ctx{account, state};
//   auto outcomes = co_await send_due_scheduled(*memory, ctx, now, stop);   // Sent / Failed, in order

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "compose/records.hpp"
#include "imap/client/flags.hpp"
#include "schedule/scheduled.hpp"
#include "schedule/scheduler_context.hpp"

namespace pelora_lib {

// Appends through a slot of the account.
asio::awaitable<kavrin_core::Status> scheduler_append(const SchedulerContext& ctx, std::string folder,
                                                      std::string message,
                                                      std::vector<kavrin_core::imap::MessageFlag> flags);
// Deletes one message: moved to `trash` when one is given, else flagged and expunged.
asio::awaitable<kavrin_core::Status> scheduler_remove_draft(const SchedulerContext& ctx, std::string folder,
                                                            std::uint32_t uid,
                                                            std::optional<std::string> trash = std::nullopt);

// `store_not_ready`: the credential store could not be asked (not started or locked), which passes
// like a network failure.
asio::awaitable<kavrin_core::schedule::FailureVerdict> handle_send_failure(
    kavrin_core::CoreError error, kavrin_core::schedule::SchedulerMemory& memory, const SchedulerContext& ctx,
    std::string drafts_folder, const kavrin_core::MessageSummary& job,
    std::optional<kavrin_core::compose::OutgoingMessage> outgoing, std::int64_t now, bool store_not_ready = false);

asio::awaitable<kavrin_core::Result<std::vector<kavrin_core::schedule::ScheduledOutcome>>> send_due_scheduled(
    kavrin_core::schedule::SchedulerMemory& memory, const SchedulerContext& ctx, std::int64_t now,
    const std::atomic<bool>& stop);

}  // namespace pelora_lib
