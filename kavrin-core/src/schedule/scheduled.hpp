#pragma once
// What keeps a scheduled draft from going out twice, and the retry rules of one that fails: the
// account's memory (sent keys, try counts, transient failures, the busy flag), the choice of the
// due drafts, and the bookkeeping of a failure. No I/O here; the application's send pass calls it.
//
//   auto picked = select_due_scheduled(memory, summaries, now);   // {due, already_sent}
//   auto step = record_failure(memory, key, uid, error, transient, now);   // RetryLater / GiveUp
//   give_up(memory, key);                                          // never tried again by this process
//
// The memory outlives every scheduler task of its account, so a restarted task sends nothing twice.
// Its mutex is held for the map updates only, never across a wait.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "decode/models.hpp"

namespace kavrin_core::schedule {

inline constexpr std::string_view kLogTarget = "kavrin_core::schedule";
inline constexpr std::size_t kSentKeysKept = 1000;
inline constexpr std::int64_t kGiveUpAfter = 86'400;
inline constexpr std::uint8_t kTriesGivenUp = 3;
// Every draft with the header, whatever its value, that this system stored as a draft: mail that
// another program or a rule filed into Drafts is never sent from the account.
inline constexpr std::string_view kScheduledSearch = "UNDELETED DRAFT HEADER X-Pelora-Send-At \"\"";

// The Message-ID, else the folder, U+0001 and the UID.
using ScheduleKey = std::string;
ScheduleKey schedule_key(const MessageSummary& draft);

struct SendFailure {
    std::int64_t first_failure = 0;
    std::uint64_t count = 0;
    std::int64_t next_try = 0;
    bool operator==(const SendFailure&) const = default;
};

struct SchedulerMemory {
    std::mutex lock;
    std::deque<ScheduleKey> sent;                          // oldest first, at most kSentKeysKept
    std::unordered_map<ScheduleKey, std::uint8_t> tries;   // non-transient failures, saturating
    std::unordered_map<ScheduleKey, SendFailure> failures; // transient failures
    std::atomic<bool> busy{false};

    // After an accepted submission: counters cleared, the key remembered.
    void record_sent(const ScheduleKey& key);
    bool was_sent(const ScheduleKey& key);
    std::optional<SendFailure> failure_of(const ScheduleKey& key);
    std::uint8_t tries_of(const ScheduleKey& key);
};

// The instant of a sendAt text (white space trimmed, RFC 3339 with its offset), whole seconds.
std::optional<std::int64_t> send_at_seconds(std::string_view send_at);

struct DueDrafts {
    std::vector<MessageSummary> due;           // to send, in order
    std::vector<MessageSummary> already_sent;  // their key is in `sent`: only their removal is due
};
// Due when sendAt is at or before now; ordered by the sendAt text, then the UID.
DueDrafts select_due_scheduled(SchedulerMemory& memory, const std::vector<MessageSummary>& summaries,
                               std::int64_t now);

struct SentOutcome {
    std::string subject;
    std::vector<Address> recipients;  // To, Cc, Bcc
    std::string drafts_folder;
    std::optional<std::string> sent_folder;
};
struct FailedOutcome {
    ErrorKind kind = ErrorKind::Protocol;
    std::string message;
    std::string subject;
    std::string drafts_folder;
    bool saved_as_draft = false;
};
using ScheduledOutcome = std::variant<SentOutcome, FailedOutcome>;

struct RetryLater {
    bool network = false;  // the pass ends: the drafts after this one would fail the same way
};
struct GaveUp {
    FailedOutcome outcome;
};
using FailureVerdict = std::variant<RetryLater, GaveUp>;

// Network, or an SMTP 4xx reply ("transient error (4...").
bool is_transient_failure(const CoreError& error);

// The retry bookkeeping of one failure, with its log line. `transient` is the caller's judgement
// (is_transient_failure, or a credential store that is not ready yet); `network` of the answer is
// whether the rest of the pass would fail alike.
struct GiveUpNow {};
using FailureStep = std::variant<RetryLater, GiveUpNow>;
FailureStep record_failure(SchedulerMemory& memory, const ScheduleKey& key, std::uint32_t uid, const CoreError& error,
                           bool transient, bool network, std::int64_t now);

// The pause after the count-th transient failure: 60, 300, then 900 s.
std::int64_t transient_pause(std::uint64_t count_before);

// No later pass of this process sends the key.
void give_up(SchedulerMemory& memory, const ScheduleKey& key);

}  // namespace kavrin_core::schedule
