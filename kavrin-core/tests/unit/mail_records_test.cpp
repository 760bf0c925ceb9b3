// The shared mail records: message flags read from a server's flag texts.
#include <gtest/gtest.h>

#include "mail/flags.hpp"

namespace kavrin_core::mail {
namespace {

TEST(MailFlags, FromList) {
    Flags f = flags_from_list(std::vector<std::string>{"\\Seen", "$Forwarded", "Work", "\\deleted", "WORK", "$MDNSent",
                                                       "forwarded", "\\Recent", "\\*", "\\DRAFT", "\\answered", "\\Flagged"});
    EXPECT_TRUE(f.seen && f.forwarded && f.mdn_sent && f.draft && f.answered && f.flagged);
    EXPECT_EQ(f.keywords, (std::vector<std::string>{"$Forwarded", "Work", "$MDNSent", "forwarded"}));
    EXPECT_EQ(flags_from_list(std::vector<std::string>{"\\Deleted", "\\Recent"}), Flags{});
    EXPECT_EQ(flags_from_list(std::nullopt), Flags{});
}

}  // namespace
}  // namespace kavrin_core::mail
