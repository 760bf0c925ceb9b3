// The events of one send step: the outcomes in order, then each changed folder once.
#include <gtest/gtest.h>

#include "schedule/scheduler_loop.hpp"

namespace {

namespace ks = kavrin_core::schedule;

// nlohmann::json keeps object keys sorted by default, so dump() writes them alphabetically
// whatever order they were set in. The expected strings must therefore list their keys that way,
// with accountId first and type last.
std::vector<std::string> texts(const std::vector<nlohmann::json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.dump());
    return out;
}

// A null sent_folder stands for an account without a Sent folder; the outcome then names Drafts as
// its only folder.
ks::SentOutcome sent(std::string subject, std::optional<std::string> sent_folder) {
    return {std::move(subject), {}, "Drafts", std::move(sent_folder)};
}
// The saved flag decides whether Drafts counts as changed; the failure event itself comes out the
// same either way.
ks::FailedOutcome failed(std::string subject, bool saved) {
    return {kavrin_core::ErrorKind::Smtp, "permanent error (550): no", std::move(subject), "Drafts", saved};
}

// In the first case both outcomes name Drafts, yet it is reported once, after both outcome events
// and before Sent. The last case shows that no outcomes give no events.
TEST(ScheduledEvents, OutcomesThenEachChangedFolderOnce) {
    const struct {
        std::vector<ks::ScheduledOutcome> outcomes;
        std::vector<std::string> events;
    } cases[] = {
        {{sent("A", "Sent"), failed("B", true)},
         {R"({"accountId":"a1","subject":"A","type":"scheduledSent"})",
          R"({"accountId":"a1","error":"smtp","message":"permanent error (550): no","subject":"B","type":"scheduledFailed"})",
          R"({"accountId":"a1","folder":"Drafts","type":"folderChanged"})",
          R"({"accountId":"a1","folder":"Sent","type":"folderChanged"})"}},
        // not saved as a draft: its folder is not reported
        {{failed("B", false)},
         {R"({"accountId":"a1","error":"smtp","message":"permanent error (550): no","subject":"B","type":"scheduledFailed"})"}},
        // no Sent folder
        {{sent("A", std::nullopt), sent("C", std::nullopt)},
         {R"({"accountId":"a1","subject":"A","type":"scheduledSent"})",
          R"({"accountId":"a1","subject":"C","type":"scheduledSent"})",
          R"({"accountId":"a1","folder":"Drafts","type":"folderChanged"})"}},
        {{}, {}},
    };
    // Comparing whole vectors checks order and count too, so a repeated folder event fails the
    // test.
    for (const auto& c : cases) EXPECT_EQ(texts(pelora_lib::scheduled_events("a1", c.outcomes)), c.events);
}

}  // namespace
