/*
 * Checks how long and how exactly picked paths are remembered. The picture and mail file memories
 * receive the current time with each record and query, so the tests move through hours of age
 * without waiting, and an outdated entry is dropped when it is asked for. The memory of chosen
 * attachments takes no time at all.
 */
#include "files/picked_files.hpp"

#include <gtest/gtest.h>

namespace pelora_lib {
namespace {

using namespace std::chrono_literals;
using Clock = PickedFiles::Clock;

TEST(PickedFiles, AnEntryLivesSixHundredSecondsToTheNanosecond) {
    const Clock::time_point t0{};
    // The limit itself is still inside: 600 s is kept and one nanosecond more is not. A query five
    // seconds before the recording, as after a clock step backwards, also finds the entry.
    struct Case {
        Clock::duration age;
        bool kept;
    } cases[] = {{0ns, true}, {600s, true}, {600s + 1ns, false}, {-5s, true}};
    for (const auto& c : cases) {
        PickedPictures memory;
        memory.record({"/home/u/a.png"}, t0);
        EXPECT_EQ(memory.was_picked("/home/u/a.png", t0 + c.age), c.kept) << c.age.count();
        // a refused entry is gone, a kept one stays for the next read
        EXPECT_EQ(memory.size(), c.kept ? 1u : 0u);
    }
}

TEST(PickedFiles, TextsAreComparedExactlyAndChoosingAgainRenews) {
    const Clock::time_point t0{};
    PickedMailFiles memory;
    memory.record({"/m/Inbox.mbox", "/m/a.eml"}, t0);
    // Recording a.eml again replaces its time instead of adding an entry. At 1000 s it is
    // therefore 500 s old and kept, while Inbox.mbox is 1000 s old and refused.
    memory.record({"/m/a.eml"}, t0 + 500s);
    EXPECT_EQ(memory.size(), 2u);
    EXPECT_FALSE(memory.was_picked("/m/inbox.mbox", t0));
    EXPECT_FALSE(memory.was_picked("/m/./a.eml", t0));
    EXPECT_TRUE(memory.was_picked("/m/a.eml", t0 + 1000s));
    EXPECT_FALSE(memory.was_picked("/m/Inbox.mbox", t0 + 1000s));

    // a dialog that was cancelled records nothing but still prunes
    memory.record({}, t0 + 1101s + 1ns);
    // The renewed a.eml was valid up to 500 + 600 = 1100 s, so nothing is left at this point.
    EXPECT_EQ(memory.size(), 0u);

    memory.record({"/m/b.eml", "/m/c.eml"}, t0);
    memory.forget({"/m/b.eml"});
    EXPECT_FALSE(memory.was_picked("/m/b.eml", t0));
    EXPECT_TRUE(memory.was_picked("/m/c.eml", t0));
}

TEST(ChosenAttachments, KeepsEveryAnsweredPathForTheProcess) {
    ChosenAttachments chosen;
    EXPECT_FALSE(chosen.was_chosen("/etc/passwd"));
    chosen.remember({"/home/u/Report.pdf"});
    EXPECT_TRUE(chosen.was_chosen("/home/u/Report.pdf"));
    EXPECT_FALSE(chosen.was_chosen("/home/u/report.pdf"));
}

}  // namespace
}  // namespace pelora_lib
