// The pure half of scheduled sending: keys, the choice of due drafts, and the retry bookkeeping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/time.hpp"
#include "schedule/scheduled.hpp"

namespace {

namespace kc = kavrin_core;
namespace ks = kavrin_core::schedule;

// Builds a draft with a folder, uid, send time and message id. When no id is given, one is made
// from the uid, so draft(3, when) carries m3@x. Tests that fill the memory by hand use that form
// as the key.
kc::MessageSummary draft(std::uint32_t uid, std::optional<std::string> send_at,
                         std::optional<std::string> id = std::nullopt) {
    kc::MessageSummary s;
    s.folder = "Drafts";
    s.uid = uid;
    s.send_at = std::move(send_at);
    // Leaving out the id never gives a draft without one, so a test that needs such a draft has to
    // reset message_id afterwards.
    s.message_id = id ? std::move(id) : std::optional<std::string>("m" + std::to_string(uid) + "@x");
    return s;
}

// The parse result is used without a check, so pass only a complete time with a zone.
std::int64_t at(const char* rfc3339) { return kc::parse_rfc3339(rfc3339)->unix_seconds; }

// Keeps the order of the list, so one comparison checks both which drafts were picked and how they
// were sorted.
std::vector<std::uint32_t> uids(const std::vector<kc::MessageSummary>& list) {
    std::vector<std::uint32_t> out;
    for (const auto& s : list) out.push_back(s.uid);
    return out;
}

TEST(ScheduleKey, MessageIdOrFolderAndUid) {
    EXPECT_EQ(ks::schedule_key(draft(42, std::nullopt, "abc@example.org")), "abc@example.org");
    kc::MessageSummary bare = draft(42, std::nullopt);
    bare.message_id.reset();
    const std::string key = ks::schedule_key(bare);
    // The separator and the uid are joined from two literals because a hex escape takes in every
    // hex digit that follows: written as one, \x0142 would be read as a single character.
    EXPECT_EQ(key, std::string("Drafts\x01") + "42");
    // Six letters, one separator byte and two digits.
    EXPECT_EQ(key.size(), 9u);
}

TEST(SelectDueScheduled, DueAtOrBeforeNow) {
    const std::int64_t now = at("2024-05-01T10:00:00Z");
    // Times are compared as whole UTC seconds: 12:00:00+02:00 is 10:00:00Z and therefore due,
    // 12:00:01+02:00 is not. Text that is not a time with a zone leaves the draft unpicked instead
    // of raising an error.
    const struct {
        const char* send_at;
        bool due;
    } cases[] = {
        {"2024-05-01T10:00:00Z", true},           // equal to the second
        {"2024-05-01T10:00:01Z", false},          // one second later
        {"2024-05-01T10:00:00.900Z", true},       // the fraction is dropped
        {"2024-05-01T12:00:00+02:00", true},      // the offset counts
        {"2024-05-01T12:00:01+02:00", false},
        {"  2024-05-01T09:00:00Z \t", true},      // blanks around it
        {"", false},
        {"tomorrow morning", false},
        {"2024-05-01T09:00:00", false},           // no zone
    };
    for (const auto& c : cases) {
        // A new memory for each case, so that the send time alone decides.
        ks::SchedulerMemory memory;
        auto picked = ks::select_due_scheduled(memory, {draft(1, c.send_at)}, now);
        EXPECT_EQ(picked.due.size(), c.due ? 1u : 0u) << '"' << c.send_at << '"';
        EXPECT_TRUE(picked.already_sent.empty());
    }
}

// Two pairs share a send time, which makes the uid break the tie: 9 and 7 at nine o'clock come out
// as 7, 9, and 3 and 1 at ten as 1, 3. Draft 2 has no send time and drops out.
TEST(SelectDueScheduled, OrderedByTextThenUid) {
    ks::SchedulerMemory memory;
    const std::int64_t now = at("2024-05-02T00:00:00Z");
    auto picked = ks::select_due_scheduled(memory,
                                           {draft(9, "2024-05-01T09:00:00Z"), draft(3, "2024-05-01T10:00:00Z"),
                                            draft(7, "2024-05-01T09:00:00Z"), draft(1, "2024-05-01T10:00:00Z"),
                                            draft(2, std::nullopt)},
                                           now);
    EXPECT_EQ(uids(picked.due), (std::vector<std::uint32_t>{7, 9, 1, 3}));
}

TEST(SelectDueScheduled, MemoryHoldsBackAndRedirects) {
    const std::int64_t now = 1'000'000;
    // Long before now, so all five drafts are due by time and only the memory can hold one back.
    const std::string when = "1970-01-01T00:00:00Z";
    ks::SchedulerMemory memory;
    // A sent key does not make its draft vanish from the result: it is handed back in
    // already_sent, so the caller still learns of it.
    memory.sent.push_back("m1@x");
    // Three tries bar a draft from being picked; two, as for m3@x, still leave it one.
    memory.tries["m2@x"] = 3;
    memory.tries["m3@x"] = 2;
    memory.failures["m4@x"] = {now - 100, 1, now};      // nextTry equal to now: tried
    memory.failures["m5@x"] = {now - 100, 1, now + 1};  // a second later: held back
    auto picked = ks::select_due_scheduled(
        memory, {draft(1, when), draft(2, when), draft(3, when), draft(4, when), draft(5, when)}, now);
    EXPECT_EQ(uids(picked.due), (std::vector<std::uint32_t>{3, 4}));
    EXPECT_EQ(uids(picked.already_sent), (std::vector<std::uint32_t>{1}));
}

TEST(SchedulerMemory, SentKeepsTheLastThousandAndClearsCounters) {
    ks::SchedulerMemory memory;
    memory.tries["k0"] = 2;
    memory.failures["k0"] = {1, 1, 2};
    // The 1001 keys run from k0 to k1000, so the last one pushes out the oldest. After that k0 no
    // longer counts as sent, and k1 is at the front.
    for (int i = 0; i < 1001; ++i) memory.record_sent("k" + std::to_string(i));
    EXPECT_EQ(memory.sent.size(), 1000u);
    EXPECT_EQ(memory.sent.front(), "k1");
    EXPECT_FALSE(memory.was_sent("k0"));
    EXPECT_TRUE(memory.was_sent("k1000"));
    // The counters of k0 went when it was recorded as sent, and its later removal from the list
    // does not bring them back.
    EXPECT_TRUE(memory.tries.empty());
    EXPECT_TRUE(memory.failures.empty());
}

TEST(SendFailureRules, TransientClassification) {
    // For Smtp errors the text decides: it has to begin with "transient error (4", in exactly this
    // case. The kind alone is enough for the Network error.
    const struct {
        kc::ErrorKind kind;
        const char* text;
        bool transient;
    } cases[] = {
        {kc::ErrorKind::Network, "connection reset", true},
        {kc::ErrorKind::Smtp, "transient error (451): try later", true},
        {kc::ErrorKind::Smtp, "transient error (4", true},     // exactly the 18 characters
        {kc::ErrorKind::Smtp, "transient error (", false},     // shorter
        {kc::ErrorKind::Smtp, "permanent error (550): no", false},
        {kc::ErrorKind::Smtp, "Transient error (451)", false},
        {kc::ErrorKind::Auth, "No saved password for this account", false},
        {kc::ErrorKind::Parse, "cannot build message", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ks::is_transient_failure({c.kind, c.text}), c.transient) << c.text;
}

TEST(SendFailureRules, TransientPausesOverADay) {
    ks::SchedulerMemory memory;
    const kc::CoreError e{kc::ErrorKind::Smtp, "transient error (451): later"};
    const std::int64_t t = 5'000'000;
    // Each step is the time of a failure and the next try expected from it. The pauses are 60,
    // 300, 900 and again 900 seconds, so 900 is the longest. The limit is counted from the first
    // failure: after 86,399 seconds there is still a retry, after 86,400 there is none.
    const struct {
        std::int64_t now;
        std::int64_t next_try;  // 0: given up
    } steps[] = {
        {t, t + 60}, {t + 60, t + 360}, {t + 360, t + 1260}, {t + 1260, t + 2160}, {t + 86'399, t + 86'399 + 900},
        {t + 86'400, 0},
    };
    std::uint64_t count = 0;
    for (const auto& s : steps) {
        // All steps share one memory and key, so each call builds on the record left by the one
        // before.
        auto step = ks::record_failure(memory, "k", 7, e, true, false, s.now);
        if (s.next_try == 0) {
            EXPECT_TRUE(std::holds_alternative<ks::GiveUpNow>(step)) << s.now - t;
            continue;
        }
        // Has to stop the test on failure, since std::get below throws when the step is a
        // different alternative.
        ASSERT_TRUE(std::holds_alternative<ks::RetryLater>(step)) << s.now - t;
        EXPECT_FALSE(std::get<ks::RetryLater>(step).network);
        auto f = memory.failure_of("k");
        ASSERT_TRUE(f);
        // The first failure keeps its time through all retries. If it moved along with them, the
        // one-day limit would never be reached.
        EXPECT_EQ(f->first_failure, t);
        EXPECT_EQ(f->next_try, s.next_try) << s.now - t;
        EXPECT_EQ(f->count, ++count);
    }
    // Giving up removes the failure record and sets the tries to 3, the count at which
    // select_due_scheduled no longer picks the draft.
    ks::give_up(memory, "k");
    EXPECT_FALSE(memory.failure_of("k"));
    EXPECT_EQ(memory.tries_of("k"), 3);
}

TEST(SendFailureRules, NonTransientGivesUpAtTheThirdOrAtOnceForParse) {
    ks::SchedulerMemory memory;
    const kc::CoreError refused{kc::ErrorKind::Smtp, "permanent error (550): no"};
    // Two refusals only raise the count; the third call, after the loop, reaches the limit.
    for (int i = 1; i <= 2; ++i) {
        auto step = ks::record_failure(memory, "k", 1, refused, false, false, 10);
        ASSERT_TRUE(std::holds_alternative<ks::RetryLater>(step)) << i;
        EXPECT_EQ(memory.tries_of("k"), i);
    }
    EXPECT_TRUE(std::holds_alternative<ks::GiveUpNow>(ks::record_failure(memory, "k", 1, refused, false, false, 10)));
    // The key "p" has no earlier failure, so a Parse error gives up on the very first one.
    EXPECT_TRUE(std::holds_alternative<ks::GiveUpNow>(
        ks::record_failure(memory, "p", 1, {kc::ErrorKind::Parse, "bad"}, false, false, 10)));
    // Saturating, never wrapping back below the give-up count.
    memory.tries["s"] = 255;
    EXPECT_TRUE(std::holds_alternative<ks::GiveUpNow>(ks::record_failure(memory, "s", 1, refused, false, false, 10)));
    EXPECT_EQ(memory.tries_of("s"), 255);
}

}  // namespace
