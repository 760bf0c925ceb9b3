// The record arguments of the message commands.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/messages/message_args.hpp"

namespace pelora_lib::commands {
namespace {

using nlohmann::json;
namespace kj = kavrin_core::json;
using F = kavrin_core::imap::MessageFlag;

// Wraps the value under the "change" key, as a command's arguments carry it, and gives back the
// error text. Success gives an empty string, so one table can hold accepted and refused values.
std::string read_change_error(const json& change) {
    auto r = kj::read_arg<FlagChange>(json{{"change", change}}, "set_flags", "change");
    return r.ok() ? "" : r.error().description;
}

TEST(FlagChangeArgument, ReadsObjectsAndArrays) {
    // True puts a flag in the set list and false in the clear list. A null flag lands in neither,
    // and the unknown key "other" is ignored even though its value is a number.
    auto r = kj::read_arg<FlagChange>(
        json{{"change", {{"seen", true}, {"forwarded", false}, {"flagged", nullptr}, {"other", 1},
                         {"addKeywords", {"$Pinned"}}}}},
        "set_flags", "change");
    ASSERT_TRUE(r.ok());
    auto lists = flag_lists(*r);
    EXPECT_EQ(lists.set, (std::vector<F>{F::Seen}));
    EXPECT_EQ(lists.clear, (std::vector<F>{F::Forwarded}));
    EXPECT_EQ(r->add_keywords, (std::vector<std::string>{"$Pinned"}));
    EXPECT_TRUE(r->remove_keywords.empty());

    // An array is read by position: false at 0 and 2 clears Seen and Answered, true at 1, 3 and 4
    // sets Flagged, Forwarded and MdnSent, and the sixth element holds the keywords to add. The
    // seventh, the keywords to remove, is left out here.
    auto arr = kj::read_arg<FlagChange>(json{{"change", json::array({false, true, false, true, true, {"a"}})}},
                                        "set_flags", "change");
    ASSERT_TRUE(arr.ok());
    lists = flag_lists(*arr);
    EXPECT_EQ(lists.set, (std::vector<F>{F::Flagged, F::Forwarded, F::MdnSent}));
    EXPECT_EQ(lists.clear, (std::vector<F>{F::Seen, F::Answered}));
    EXPECT_EQ(arr->add_keywords, (std::vector<std::string>{"a"}));
}

TEST(FlagChangeArgument, Refusals) {
    // An empty error means the value is accepted. Null is fine for a flag but not for a keyword
    // list. In array form the five flags must be present, so four elements are refused and five
    // nulls pass, while the two keyword lists may be missing; an eighth element is one too many.
    const struct {
        json change;
        std::string error;
    } cases[] = {
        {json::object(), ""},
        {json::array({nullptr, nullptr, nullptr, nullptr, nullptr}), ""},
        {{{"addKeywords", nullptr}},
         "invalid args `change` for command `set_flags`: invalid type: null, expected a sequence"},
        {{{"removeKeywords", {1}}},
         "invalid args `change` for command `set_flags`: invalid type: integer `1`, expected a string"},
        {{{"seen", "yes"}}, "invalid args `change` for command `set_flags`: invalid type: string \"yes\", expected a boolean"},
        {"x", "invalid args `change` for command `set_flags`: invalid type: string \"x\", expected struct FlagChange"},
        {json::array({true, true, true, true}),
         "invalid args `change` for command `set_flags`: invalid length 4, expected struct FlagChange with 7 elements"},
        {json::array({true, true, true, true, true, json::array(), json::array(), 1}),
         "invalid args `change` for command `set_flags`: invalid length 8, expected fewer elements in array"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_change_error(c.change), c.error) << c.change.dump();
    // A missing key has its own message, without the "invalid args" prefix used for a value of the
    // wrong shape.
    EXPECT_EQ(kj::read_arg<FlagChange>(json::object(), "set_flags", "change").error().description,
              "command set_flags missing required key change");
}

TEST(SearchQueryArgument, DefaultsAndRefusals) {
    auto read = [](const json& q) { return kj::read_arg<kavrin_core::imap::SearchQuery>(json{{"query", q}}, "search_query", "query"); };
    auto empty = read(json::object());
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->text, "");
    // Fields left out of the object read as unset or false, so an empty query is valid.
    EXPECT_FALSE(empty->from || empty->since || empty->unread || empty->has_attachments);
    // Null counts as absent for "from", and the unknown key "foo" is ignored.
    auto full = read({{"text", "t"}, {"from", nullptr}, {"since", "2024-01-02"}, {"hasAttachments", true}, {"foo", 1}});
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full->text, "t");
    EXPECT_EQ(full->since, "2024-01-02");
    EXPECT_TRUE(full->has_attachments);
    // Unlike FlagChange, a short array is accepted: the first two positions are text and from, and
    // the rest keep their defaults.
    auto arr = read(json::array({"t", "f"}));
    ASSERT_TRUE(arr.ok());
    EXPECT_EQ(arr->from, "f");
    EXPECT_FALSE(arr->unread);

    const std::string prefix = "invalid args `query` for command `search_query`: ";
    // Null is refused for text and for the booleans, although "from" accepts it above.
    const struct {
        json q;
        std::string error;
    } refused[] = {
        {{{"unread", nullptr}}, "invalid type: null, expected a boolean"},
        {{{"text", nullptr}}, "invalid type: null, expected a string"},
        {{{"subject", 3}}, "invalid type: integer `3`, expected a string"},
        {"text", "invalid type: string \"text\", expected struct SearchQuery"},
        {json::array({"", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false, false, false, 1}),
         "invalid length 11, expected fewer elements in array"},
    };
    for (const auto& c : refused) {
        auto r = read(c.q);
        // Stops the test here if the query was accepted, because the next line reads the error of
        // a failed result.
        ASSERT_FALSE(r.ok()) << c.q.dump();
        EXPECT_EQ(r.error().description, prefix + c.error);
    }
}

}  // namespace
}  // namespace pelora_lib::commands
