/*
 * Decides which scheduled drafts may be sent now and what a failed send means for the next pass. A
 * pass calls select_due_scheduled, tries each draft it returns, and reports back through
 * record_sent or record_failure, with give_up for a draft that must not be tried again. All of
 * them meet in SchedulerMemory, keyed by schedule_key and guarded by its mutex. Times are Unix
 * seconds, passed in by the caller rather than read from a clock here.
 */
#include "schedule/scheduled.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/time.hpp"

namespace kavrin_core::schedule {

namespace {
// The test is rearranged so that it cannot overflow itself: max - b is in range for a positive b.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
    return a + b;
}
// Subtracting a negative b can pass the maximum, a positive b the minimum, so each sign is tested
// against its own limit before the subtraction.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    if (b < 0 && a > std::numeric_limits<std::int64_t>::max() + b) return std::numeric_limits<std::int64_t>::max();
    if (b > 0 && a < std::numeric_limits<std::int64_t>::min() + b) return std::numeric_limits<std::int64_t>::min();
    return a - b;
}
}  // namespace

// The separator keeps folder and UID apart: without it, folder "A1" with UID 2 and folder "A" with
// UID 12 would share a key.
ScheduleKey schedule_key(const MessageSummary& draft) {
    if (draft.message_id) return *draft.message_id;
    return fmt::format("{}\x01{}", draft.folder, draft.uid);
}

// Drops both kinds of failure record, then appends the key. The 1001st key pushes out the oldest,
// after which that draft would no longer be recognised as sent.
void SchedulerMemory::record_sent(const ScheduleKey& key) {
    std::lock_guard l(lock);
    tries.erase(key);
    failures.erase(key);
    sent.push_back(key);
    while (sent.size() > kSentKeysKept) sent.pop_front();
}

bool SchedulerMemory::was_sent(const ScheduleKey& key) {
    std::lock_guard l(lock);
    return std::find(sent.begin(), sent.end(), key) != sent.end();
}

std::optional<SendFailure> SchedulerMemory::failure_of(const ScheduleKey& key) {
    std::lock_guard l(lock);
    auto it = failures.find(key);
    if (it == failures.end()) return std::nullopt;
    return it->second;
}

std::uint8_t SchedulerMemory::tries_of(const ScheduleKey& key) {
    std::lock_guard l(lock);
    auto it = tries.find(key);
    return it == tries.end() ? 0 : it->second;
}

std::optional<std::int64_t> send_at_seconds(std::string_view send_at) {
    auto t = parse_rfc3339(text::trim(send_at));
    if (!t) return std::nullopt;
    return t->unix_seconds;
}

DueDrafts select_due_scheduled(SchedulerMemory& memory, const std::vector<MessageSummary>& summaries,
                               std::int64_t now) {
    // Pointers into summaries, which stays unchanged during the call; only the drafts that are
    // picked get copied. A missing or unreadable date leaves a draft out.
    std::vector<const MessageSummary*> due;
    for (const MessageSummary& s : summaries) {
        if (!s.send_at) continue;
        const auto at = send_at_seconds(*s.send_at);
        if (at && *at <= now) due.push_back(&s);
    }
    std::stable_sort(due.begin(), due.end(), [](const MessageSummary* a, const MessageSummary* b) {
        if (*a->send_at != *b->send_at) return *a->send_at < *b->send_at;
        return a->uid < b->uid;
    });
    DueDrafts out;
    // The lists are searched directly instead of through was_sent and its siblings: those lock the
    // same non-recursive mutex and would deadlock here.
    std::lock_guard l(memory.lock);
    for (const MessageSummary* s : due) {
        const ScheduleKey key = schedule_key(*s);
        // Tested before the failure records, so a sent draft is reported for removal whatever else
        // is stored under its key.
        if (std::find(memory.sent.begin(), memory.sent.end(), key) != memory.sent.end()) {
            out.already_sent.push_back(*s);
            continue;
        }
        // Three permanent failures, or the mark left by give_up, exclude the draft. A transient
        // failure only holds it back until next_try, and a draft whose next_try equals now is
        // picked again.
        if (auto t = memory.tries.find(key); t != memory.tries.end() && t->second > 2) continue;
        if (auto f = memory.failures.find(key); f != memory.failures.end() && f->second.next_try > now) continue;
        out.due.push_back(*s);
    }
    return out;
}

bool is_transient_failure(const CoreError& error) {
    if (error.kind == ErrorKind::Network) return true;
    // The prefix is 18 characters long and ends with the first digit of the reply code, so
    // "transient error (451" matches.
    return error.kind == ErrorKind::Smtp && error.text.size() >= 18 &&
           std::string_view(error.text).substr(0, 18) == "transient error (4";
}

std::int64_t transient_pause(std::uint64_t count_before) {
    return count_before == 0 ? 60 : count_before == 1 ? 300 : 900;
}

// Transient failures are limited by elapsed time, the others by number of tries. GiveUpNow is only
// an answer: the caller has to follow it with give_up, since an expired transient record or a
// first Parse error does not by itself keep the draft out of later passes.
FailureStep record_failure(SchedulerMemory& memory, const ScheduleKey& key, std::uint32_t uid, const CoreError& error,
                           bool transient, bool network, std::int64_t now) {
    if (transient) {
        KC_LOG(Level::Info, kLogTarget, "scheduled message {} could not be sent for now: {}", uid, error.display());
        bool expired = false;
        {
            std::lock_guard l(memory.lock);
            // try_emplace leaves an existing record alone, so first_failure stays the start of the
            // series. With a first failure at 1000, next_try is 1060; failing again at 1060 gives
            // 1360, and from then on the pause is 900 s.
            auto [it, fresh] = memory.failures.try_emplace(key, SendFailure{now, 0, now});
            (void)fresh;
            SendFailure& f = it->second;
            if (saturating_sub(now, f.first_failure) >= kGiveUpAfter) {
                expired = true;
            } else {
                f.next_try = saturating_add(now, transient_pause(f.count));
                if (f.count != std::numeric_limits<std::uint64_t>::max()) ++f.count;
            }
        }
        if (!expired) return RetryLater{network};
        KC_LOG(Level::Warn, kLogTarget, "scheduled message {} kept failing for a day, giving it up", uid);
        return GiveUpNow{};
    }
    std::uint8_t count = 0;
    {
        std::lock_guard l(memory.lock);
        std::uint8_t& t = memory.tries[key];
        // Stops at 255, because wrapping round to 0 would make a given-up draft eligible again.
        if (t != std::numeric_limits<std::uint8_t>::max()) ++t;
        count = t;
    }
    KC_LOG(Level::Info, kLogTarget, "scheduled message {} could not be sent (try {}): {}", uid, count,
           error.display());
    // A Parse error ends it on the first try; other permanent errors end it on the third.
    if (count >= kTriesGivenUp || error.kind == ErrorKind::Parse) return GiveUpNow{};
    return RetryLater{false};
}

// Setting the count to the limit is what makes select_due_scheduled skip the key. The transient
// record is dropped because it no longer decides anything.
void give_up(SchedulerMemory& memory, const ScheduleKey& key) {
    std::lock_guard l(memory.lock);
    memory.failures.erase(key);
    memory.tries[key] = kTriesGivenUp;
}

}  // namespace kavrin_core::schedule
