// The message corpus against golden details, and part extraction against the detail's records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "decode/detail.hpp"
#include "decode/parts.hpp"

using namespace kavrin_core;
using namespace kavrin_core::decode;
namespace fs = std::filesystem;

namespace {

// Runs every .eml file of the fixture directory through the detail builder and compares the JSON
// with the golden file beside it. The same bytes then go through the builder that takes ownership,
// which must give identical text, and every listed attachment is extracted again by its id. An
// update mode writes the golden files instead of checking them.
fs::path corpus_dir() { return fs::path(KC_TEST_FIXTURES) / "mime"; }

// Binary mode keeps the CRLF line ends and raw bytes as stored. A file that can't be opened gives
// an empty string.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

constexpr std::int64_t kNow = 1700000000;  // 2023-11-14T22:13:20Z

// The clock is fixed so that the result doesn't depend on the day of the run.
Result<MessageDetail> detail_of(const std::string& raw) {
    DetailOptions o;
    o.now = kNow;
    return build_message_detail("INBOX", 7, raw, mail::Flags{}, std::nullopt, static_cast<std::uint32_t>(raw.size()), o);
}

// The fetch's form, which takes the message's bytes instead of viewing them.
std::string taken_json(std::string raw) {
    DetailOptions o;
    o.now = kNow;
    // The size is read before raw is moved, since a moved-from string no longer tells it.
    const auto size = static_cast<std::uint32_t>(raw.size());
    auto d = build_message_detail_taking("INBOX", 7, std::move(raw), mail::Flags{}, std::nullopt, size, o);
    // This word can't equal any detail's JSON, so a failure shows up as a mismatch in the caller.
    if (!d.ok()) return "failed";
    return to_json(*d).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

TEST(MessageCorpus, GoldenDetails) {
    // Setting the variable to any value, even an empty one, turns the update on.
    const bool update = std::getenv("VELOMIR_UPDATE_GOLDEN") != nullptr;
    std::size_t seen = 0;
    for (const auto& entry : fs::directory_iterator(corpus_dir())) {
        if (entry.path().extension() != ".eml") continue;
        ++seen;
        const std::string raw = read_all(entry.path());
        auto d = detail_of(raw);
        ASSERT_TRUE(d.ok()) << entry.path();
        // Invalid UTF-8 is replaced instead of making dump throw; taken_json must use the same
        // options for the texts to be comparable.
        const std::string got = to_json(*d).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
        fs::path golden = entry.path();
        golden.replace_extension(".expected.json");
        if (update) {
            std::ofstream(golden, std::ios::binary) << got;
            // Skips all the comparisons, so an update run proves only that the messages parse.
            continue;
        }
        ASSERT_TRUE(fs::exists(golden)) << golden;
        EXPECT_EQ(got, read_all(golden)) << entry.path().filename();
        EXPECT_EQ(taken_json(raw), got) << entry.path().filename();

        // Every listed attachment can be cut out again by its id, with the same record.
        for (const Attachment& a : d->attachments) {
            auto part = extract_message_part(raw, a.id);
            ASSERT_TRUE(part.ok()) << entry.path().filename() << " " << a.id;
            EXPECT_EQ(part->attachment, a);
            EXPECT_EQ(part->bytes.size(), a.size);
        }
    }
    // Without this floor an empty directory would pass.
    EXPECT_GE(seen, 10u);
}
