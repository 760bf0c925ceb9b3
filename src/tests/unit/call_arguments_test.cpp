// The bridge reads a call's arguments with the stores' reader: what it takes and how it refuses.

#include <gtest/gtest.h>

#include "base/json_reader.hpp"
#include "lib/call_arguments.hpp"
#include "lib/run.hpp"

namespace {

using namespace pelora_lib;

// {"x": [[...]]} with the given number of levels in all (the object counts as one).
std::string nested(std::size_t levels) {
    return "{\"x\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

TEST(CallArguments, ReadOnceWithTheStoresDepth) {
    ASSERT_EQ(kavrin_core::json::max_depth, 127u);
    struct Case {
        std::string text;
        std::optional<std::string> refusal;
    } cases[] = {
        {R"({"accountId":"a","uid":7})", std::nullopt},
        {"null", std::nullopt},
        {nested(127), std::nullopt},
        {nested(128), "The arguments of the command list_accounts are nested more than 127 levels deep."},
        {nested(10000), "The arguments of the command list_accounts are nested more than 127 levels deep."},
        {R"({"a":1} x)",
         "The arguments of the command list_accounts are not readable JSON: trailing characters at line 1 column 9."},
        {R"({"s":"\ud800"})",
         "The arguments of the command list_accounts are not readable JSON: lone leading surrogate in hex escape at line "
         "1 column 13."},
    };
    for (const auto& c : cases) {
        auto read = read_call_arguments("list_accounts", c.text);
        EXPECT_EQ(read.refusal, c.refusal) << c.text.substr(0, 40);
        if (!c.refusal) {
            EXPECT_EQ(read.value, nlohmann::json::parse(c.text));
        }
    }
    // a repeated member keeps its last value, as the commands always saw it
    EXPECT_EQ(read_call_arguments("x", R"({"a":1,"a":2})").value, nlohmann::json({{"a", 2}}));
}

TEST(CallArguments, TheContextGivesTheBridgeItsReaderAndLimit) {
    shell::ShellConfig c;
    ASSERT_FALSE(generate_context(c));
    ASSERT_TRUE(c.read_arguments);
    EXPECT_EQ(c.max_argument_bytes, max_call_argument_bytes);
    EXPECT_GT(max_call_argument_bytes, 64u * 1024u * 1024u);
    EXPECT_TRUE(c.read_arguments("list_accounts", nested(128)).refusal);
}

}  // namespace
