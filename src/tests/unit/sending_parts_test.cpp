// The small rules of sending: the recipients' time text, the sender of an account, the envelope
// error's text, and the SMTP size cache.

#include <gtest/gtest.h>

#include "commands/sending/outgoing_parts.hpp"
#include "compose/sending.hpp"

namespace pelora_lib {
namespace {

// The fraction grows in steps of three digits: 250ms gives .250 with its zero kept, 1us needs six
// digits, and 120ms + 5us gives .120005. A whole second has no fraction and no point.
TEST(RecipientTimeText, TheFewestFractionDigitsThatShowTheClockExactly) {
    using namespace std::chrono;
    const sys_seconds base{seconds{1741079107}};  // 2025-03-04T09:05:07Z
    const std::vector<std::pair<nanoseconds, std::string>> cases = {
        {0ns, "2025-03-04T09:05:07+00:00"},
        {250ms, "2025-03-04T09:05:07.250+00:00"},
        {1us, "2025-03-04T09:05:07.000001+00:00"},
        {123456789ns, "2025-03-04T09:05:07.123456789+00:00"},
        {120ms + 5us, "2025-03-04T09:05:07.120005+00:00"},
    };
    // The clock's tick differs between libraries, so the offset is cast to it. A tick coarser than
    // a nanosecond would lose the last digits of the 123456789ns case.
    for (const auto& [offset, text] : cases)
        EXPECT_EQ(commands::recipient_time_text(system_clock::time_point(base + duration_cast<system_clock::duration>(offset))),
                  text);
}

// The spaces around the name must survive, and an account without a name gives no name rather than
// an empty one.
TEST(ReceiptFields, TheDisplayNameAsStoredOrNone) {
    AccountRecord a;
    a.email = "ann@example.org";
    EXPECT_EQ(receipt_fields(a), (kavrin_core::Address{std::nullopt, "ann@example.org"}));
    a.display_name = " Ann ";
    EXPECT_EQ(receipt_fields(a), (kavrin_core::Address{" Ann ", "ann@example.org"}));
}

TEST(ErrorTextOf, AnEnvelopeWithoutRecipientIsAnSmtpError) {
    auto from = kavrin_core::smtp::parse_mailbox("ann@example.org");
    ASSERT_TRUE(from);
    auto none = error_text_of(kavrin_core::smtp::make_envelope(*from, {}));
    // The failure comes from the empty recipient list alone: the same sender with one recipient
    // passes below.
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().kind, kavrin_core::ErrorKind::Smtp);
    EXPECT_EQ(none.error().text, "missing destination address");
    EXPECT_TRUE(error_text_of(kavrin_core::smtp::make_envelope(*from, {*from})).ok());
}

// lookup answers with two levels of optional. An empty outer one means nothing is cached, while an
// empty inner one means that the absence of a size is itself cached.
TEST(SmtpSizeCache, KeepsSizesAndNoneUntilForgotten) {
    SmtpSizeCache cache;
    EXPECT_EQ(cache.lookup("a"), std::nullopt);
    cache.insert("a", std::nullopt);
    cache.insert("b", 1024);
    EXPECT_EQ(cache.lookup("a"), std::optional<SmtpSizeCache::Size>(SmtpSizeCache::Size{}));  // a cached none
    EXPECT_EQ(cache.lookup("b"), std::optional<SmtpSizeCache::Size>(1024));
    cache.insert("b", 2048);
    EXPECT_EQ(cache.lookup("b"), std::optional<SmtpSizeCache::Size>(2048));
    // Forgetting turns the cached none back into not cached, which the outer level alone can show.
    cache.forget("a");
    EXPECT_EQ(cache.lookup("a"), std::nullopt);
}

}  // namespace
}  // namespace pelora_lib
