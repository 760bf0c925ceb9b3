// The rules commands' endpoint, with the port variable read on each call, and their answer text.

#include <cstdlib>

#include <gtest/gtest.h>

#include "commands/rules/rules_connection.hpp"

namespace pelora_lib::commands {
namespace {

using kavrin_core::Security;

// Unsets the variable after each test, because the environment belongs to the whole process and
// the last case's value would otherwise reach later tests.
struct PortVariable : ::testing::Test {
    void TearDown() override { ::unsetenv("KAVRIN_SIEVE_PORT"); }
};

TEST_F(PortVariable, ReadOnEachCall) {
    AccountRecord account;
    account.imap = {"imap.example.org", 993, Security::Tls};
    // Blanks around the number and a leading plus are accepted, so " 2000\t" and "+2000" both give
    // 2000. Zero, a negative number, 65536, inner blanks, empty text and broken UTF-8 all give
    // 4190, the same as an unset variable.
    const struct {
        std::optional<std::string> value;
        std::uint16_t port;
    } cases[] = {
        {std::nullopt, 4190}, {" 2000\t", 2000}, {"+2000", 2000}, {"0", 4190},   {"65535", 65535},
        {"65536", 4190},      {"-1", 4190},      {"+", 4190},     {"20 00", 4190}, {"", 4190},
        {"\xff" "2000", 4190},  // not valid UTF-8
    };
    for (const auto& c : cases) {
        if (c.value) ::setenv("KAVRIN_SIEVE_PORT", c.value->c_str(), 1);
        else ::unsetenv("KAVRIN_SIEVE_PORT");
        // The host is taken over from the IMAP record, but its port 993 is not, and its Tls
        // becomes StartTls.
        const auto ep = rules_endpoint(account);
        EXPECT_EQ(ep.port, c.port) << c.value.value_or("(unset)");
        EXPECT_EQ(ep.host, "imap.example.org");
        EXPECT_EQ(ep.security, Security::StartTls);
    }
    // Plain is carried over as it is, not raised to StartTls.
    account.imap.security = Security::Plain;
    EXPECT_EQ(rules_endpoint(account).security, Security::Plain);
}

TEST(MailRulesInfo, KeysInOrderAndReasonOnlyWhenUnsupported) {
    EXPECT_EQ(mail_rules_info_json(true, {}, std::nullopt),
              R"({"supported":true,"rules":{"autoReply":{"enabled":false,"subject":"","message":"","start":null,)"
              R"("end":null,"zone":null,"days":1},"rules":[]},"reason":null})");
    // Quotes in the reason are escaped, and the default rules are written out even when
    // unsupported.
    EXPECT_EQ(mail_rules_info_json(false, {}, "Say \"no\"."),
              R"({"supported":false,"rules":{"autoReply":{"enabled":false,"subject":"","message":"","start":null,)"
              R"("end":null,"zone":null,"days":1},"rules":[]},"reason":"Say \"no\"."})");
}

}  // namespace
}  // namespace pelora_lib::commands
