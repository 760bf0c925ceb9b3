// The pure half of snoozing: wake times, keywords, the stale-keyword and wake-up plans.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "snooze/plan.hpp"

namespace {

namespace kc = kavrin_core;
namespace sz = kavrin_core::snooze;
using U = std::vector<std::uint32_t>;
using S = std::vector<std::string>;

// Each time goes through both steps, first to Unix minutes and then up to a multiple of 15. A
// started minute counts, so one millisecond past 00:15 gives 30, while a time exactly on a quarter
// stays. Offsets are applied first: 14:07:09-01:30 is 15:37:09 UTC and rounds up to 15:45.
TEST(SnoozeTime, RoundsUpToTheNextQuarterHour) {
    const struct {
        const char* until;
        const char* keyword;
    } cases[] = {
        {"1970-01-01T00:00:01Z", "$snz_15"},
        {"1970-01-01T00:15:00Z", "$snz_15"},
        {"1970-01-01T00:15:00.001Z", "$snz_30"},
        {"1970-01-01T00:15:01Z", "$snz_30"},
        {"1970-01-01T02:07:30+02:00", "$snz_15"},
        {"1970-01-01T00:14:59.000Z", "$snz_15"},       // a zero fraction is no fraction
        {"  2024-03-05T14:07:09-01:30 \u3000", "$snz_28494225"},  // blanks, Unicode ones too
        {"2024-03-05t14:00:00z", "$snz_28494120"},
    };
    for (const auto& c : cases) {
        auto minutes = sz::snooze_minutes(c.until);
        // Stops the test at a refusal, since the minutes are dereferenced below.
        ASSERT_TRUE(minutes.ok()) << c.until << ": " << minutes.error().display();
        auto keyword = sz::snooze_keyword_for(*minutes);
        ASSERT_TRUE(keyword.ok());
        EXPECT_EQ(*keyword, c.keyword) << c.until;
    }
}

// The epoch itself is refused with the before-1970 text, and so is half a second after it, though
// a full second after it passes in the test above. The check works on UTC: 01:00:00+01:00 is the
// epoch too. Blanks are ignored when parsing but kept in the quoted text. A missing offset counts
// as a premature end and is not taken as local time.
TEST(SnoozeTime, RefusalsQuoteTheTextAsReceived) {
    const struct {
        const char* until;
        const char* message;
    } cases[] = {
        {"1970-01-01T00:00:00Z", "invalid snooze time \"1970-01-01T00:00:00Z\": it is before 1970"},
        {"1970-01-01T00:00:00.5Z", "invalid snooze time \"1970-01-01T00:00:00.5Z\": it is before 1970"},
        {"1970-01-01T01:00:00+01:00", "invalid snooze time \"1970-01-01T01:00:00+01:00\": it is before 1970"},
        {"1969-12-31T23:59:59Z", "invalid snooze time \"1969-12-31T23:59:59Z\": it is before 1970"},
        {" 1970-01-01T00:00:00Z ", "invalid snooze time \" 1970-01-01T00:00:00Z \": it is before 1970"},
        {"tomorrow", "invalid snooze time \"tomorrow\": input contains invalid characters"},
        {"2024-03-05T14:07", "invalid snooze time \"2024-03-05T14:07\": premature end of input"},
        {"2024-03-05T14:07:09", "invalid snooze time \"2024-03-05T14:07:09\": premature end of input"},
        {"2024-03-05T14:07:09Zx", "invalid snooze time \"2024-03-05T14:07:09Zx\": trailing input"},
        {"2024-02-30T14:07:09Z", "invalid snooze time \"2024-02-30T14:07:09Z\": input is out of range"},
        {"2023-02-29T00:00:00Z", "invalid snooze time \"2023-02-29T00:00:00Z\": input is out of range"},
        {"2024-03-05T24:00:00Z", "invalid snooze time \"2024-03-05T24:00:00Z\": input is out of range"},
        {"2024-03-05T14:07:09.Z", "invalid snooze time \"2024-03-05T14:07:09.Z\": input contains invalid characters"},
        {"", "invalid snooze time \"\": premature end of input"},
    };
    for (const auto& c : cases) {
        auto minutes = sz::snooze_minutes(c.until);
        ASSERT_FALSE(minutes.ok()) << c.until;
        EXPECT_EQ(minutes.error().kind, kc::ErrorKind::Parse);
        EXPECT_EQ(minutes.error().text, c.message);
    }
}

TEST(SnoozeTime, KeywordForMinutes) {
    EXPECT_EQ(*sz::snooze_keyword_for(1), "$snz_15");
    EXPECT_EQ(*sz::snooze_keyword_for(45), "$snz_45");
    EXPECT_EQ(*sz::snooze_keyword_for(46), "$snz_60");
    // The maximum ends in 807 and is 7 past a multiple of 15, so rounding up would overflow. The
    // result is the largest multiple that fits, ending in 800.
    auto top = sz::snooze_keyword_for(std::numeric_limits<std::int64_t>::max());
    ASSERT_TRUE(top.ok());  // the rounding saturates
    EXPECT_EQ(*top, "$snz_9223372036854775800");
    for (std::int64_t bad : {std::int64_t{0}, std::int64_t{-15}}) {
        auto r = sz::snooze_keyword_for(bad);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, kc::ErrorKind::Parse);
        EXPECT_EQ(r.error().text, "a snooze time must be a positive number of Unix minutes");
    }
}

// Messages that lose the same keywords share one store, so 41 and 43 go together under $snz_30.
// Times are compared without regard to case, which leaves 42 nothing to lose, but the stores keep
// the spelling found on the message, so 44 and 45 stay apart.
TEST(SnoozePlan, StaleKeywordsOneStorePerDistinctList) {
    const std::vector<sz::FlagRow> rows{
        {41, {"$snz_30", "$snz_45"}},
        {42, {"$SNZ_45", "$Pinned"}},           // only the new time, in another case
        {43, {"$snz_30", "$snz_45", "$snz_"}},  // the bare prefix is no time
        {44, {"$SNZ_15", "$snz_45", "$snz_1234567890123"}},
        {45, {"$snz_15", "$snz_45"}},
    };
    const sz::KeywordStores want{{S{"$snz_15"}, U{45}}, {S{"$SNZ_15"}, U{44}}, {S{"$snz_30"}, U{41, 43}}};
    EXPECT_EQ(sz::stale_keyword_stores(rows, "$snz_45"), want);
    // A message that carries just the current time produces no store, not one with an empty list.
    EXPECT_TRUE(sz::stale_keyword_stores({{7, {"$snz_45"}}}, "$snz_45").empty());
}

// The pairs map a source UID to its destination UID. Items 3 and 4 list their keywords in
// different orders, yet both come out as $snz_15, $snz_30 and share one store for 103 and 104.
// Items 5 and 7 have no pair, so their keywords go to the search list, where $snz_45 and $SNZ_45
// merge under the first spelling. Item 6 has a destination but no usable keyword, so 106 appears
// nowhere.
TEST(SnoozePlan, WakeKeywordsByDestinationUidOrBySearch) {
    const std::vector<sz::WakeItem> items{
        {3, {"$snz_30", "$SNZ_30", "$snz_15"}},  // same keyword twice: removed once, first spelling
        {4, {"$snz_15", "$snz_30"}},
        {5, {"$snz_45"}},                         // no destination reported
        {6, {"bad keyword"}},                     // refused: never sent
        {7, {"$SNZ_45", "$snz_60"}},
    };
    auto plan = sz::wake_keyword_plan(items, {{3, 103}, {4, 104}, {6, 106}});
    const sz::KeywordStores want{{S{"$snz_15", "$snz_30"}, U{103, 104}}};
    EXPECT_EQ(plan.by_uid, want);
    EXPECT_EQ(plan.by_search, (S{"$snz_45", "$snz_60"}));
}

TEST(SnoozePlan, DueGroupsEarliestFirstSplitAtAHundred) {
    std::vector<sz::FlagRow> rows;
    // Rows go in from UID 250 down to 1, so the UID order checked below must come from the
    // grouping. Odd UIDs get one spelling and even ones the other.
    for (std::uint32_t uid = 250; uid >= 1; --uid) rows.push_back({uid, {uid % 2 ? "$snz_30" : "$SNZ_30"}});
    rows.push_back({900, {"$snz_15"}});
    rows.push_back({901, {"$snz_31"}});  // a minute after now
    rows.push_back({902, {"$Pinned"}});  // not snoozed
    rows.push_back({903, {"$snz_15", "$snz_30"}});  // the later time counts
    // The current time is in seconds while keywords count minutes. At 1800 seconds $snz_30 is due
    // exactly now and $snz_31 is not.
    const auto groups = sz::due_wake_groups(rows, 30 * 60);
    ASSERT_EQ(groups.size(), 5u);
    EXPECT_EQ(groups[0], (sz::WakeGroup{{"$snz_15"}, {900}}));
    // 250 messages of one time (in two spellings) as 100, 100 and 50, in UID order.
    for (int g = 1; g <= 3; ++g) {
        ASSERT_EQ(groups[g].uids.size(), g == 3 ? 50u : 100u);
        // The three groups start at UIDs 1, 101 and 201.
        EXPECT_EQ(groups[g].uids.front(), static_cast<std::uint32_t>((g - 1) * 100 + 1));
        EXPECT_TRUE(std::is_sorted(groups[g].uids.begin(), groups[g].uids.end()));
    }
    // First means lowest UID: message 1 is odd and has $snz_30, whereas the first row, 250, has
    // $SNZ_30.
    EXPECT_EQ(groups[1].keywords, S{"$snz_30"});  // the first message's spelling
    // 903 wakes at minute 30 like the 250 others but carries two keywords, so it gets a group of
    // its own.
    EXPECT_EQ(groups[4], (sz::WakeGroup{{"$snz_15", "$snz_30"}, {903}}));
    // At 899 seconds even the earliest time, minute 15, is still one second away.
    EXPECT_TRUE(sz::due_wake_groups(rows, 15 * 60 - 1).empty());
}

}  // namespace
