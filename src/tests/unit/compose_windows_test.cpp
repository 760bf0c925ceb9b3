// The compose-window commands through the dispatcher, with the recording shell standing in for the
// desktop: who may call (the shell's label, never the arguments), the hand-off store's limits, the
// new window's settings and what each window operation does.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "compose/app_window.hpp"
#include "compose/compose_handoffs.hpp"
#include "compose/compose_windows.hpp"
#include "lib/call_arguments.hpp"
#include "support/recording_shell.hpp"

namespace pelora_lib {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
using Op = pelora_test::RecordingShell::WindowOp;

// The refusals are kept as whole JSON texts, so the tests pin the code, the wording and the key
// order together.
const std::string kMainOnly = R"({"code":"forbidden","message":"Only the main window can do this"})";
const std::string kComposeOnly = R"({"code":"forbidden","message":"Only a message window can do this"})";
const std::string kBadId = R"({"code":"badRequest","message":"Not a message id"})";
const std::string kTooLarge = R"({"code":"tooLarge","message":"The message is too large to move to a new window"})";
const std::string kBusy = R"({"code":"busy","message":"Too many windows are opening at once"})";
const std::string kNotOwn = R"({"code":"forbidden","message":"A message window can only take its own message"})";
const std::string kNotOpen = R"({"code":"notFound","message":"The message window is not open"})";
const std::string kReportTooLarge = R"({"code":"tooLarge","message":"The message window's report is too large"})";
// 64 * 1024 * 1024 bytes, the largest state that compose_open still parks.
constexpr std::size_t kLimit = 67108864;

// Drives commands from dispatch to the answer. The shell and the executors are declared before App
// because App is built from them, and members are destroyed in reverse order, so App goes first.
class ComposeWindows : public ::testing::Test {
protected:
    pelora_test::RecordingShell shell;
    asio::io_context io;
    // Keeps the io_context from stopping when it runs out of work. Without the guard, run_one_for
    // would return at once after the first idle moment and later calls would need a restart.
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
    asio::thread_pool pool{1};
    App app{shell, io.get_executor(), pool.get_executor(), {}};
    // The registered store is kept here as well, so that tests can count parked states without
    // going through a command.
    std::shared_ptr<ComposeHandoffs> handoffs = app.states.manage(std::make_shared<ComposeHandoffs>());

    // The answer's JSON text as the page receives it.
    std::string call(const std::string& name, json args = json::object(), const std::string& label = "main") {
        auto responder = std::make_shared<pelora_test::RecordingResponder>();
        shell::Invocation inv{name, std::move(args), label, responder};
        EXPECT_TRUE(commands::dispatch_command(app, inv));
        // The deadline turns a command that never answers into a failed test instead of a hang.
        // The loop runs the context in slices of 20 ms and looks at the responder between them, so
        // it ends soon after the answer arrives.
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (responder->calls == 0 && std::chrono::steady_clock::now() < end) io.run_one_for(20ms);
        // Zero means that the 20 seconds ran out, and two or more that the command answered
        // repeatedly.
        EXPECT_EQ(responder->calls, 1) << name;
        return responder->text;
    }
    // Sends from the main window, the default label of call(), since compose_open refuses other
    // callers.
    std::string open(const std::string& id, std::string state = "{\"v\":1}", const std::string& title = "Subject") {
        return call("compose_open", {{"id", id}, {"title", title}, {"state", std::move(state)}});
    }
    // Builds the caller's label from the id, so this is a window asking for its own message; tests
    // of foreign callers use call() directly.
    std::string take(const std::string& id) { return call("compose_take", {{"id", id}}, "compose-" + id); }
    // Filters by event name and keeps the order of emission, so an index into the result is the
    // nth event of that name.
    std::vector<pelora_test::RecordingShell::Emitted> events(std::string_view name) const {
        std::vector<pelora_test::RecordingShell::Emitted> out;
        for (auto& e : shell.emitted())
            if (e.event == name) out.push_back(e);
        return out;
    }
};

TEST(ComposeIds, LabelsAndPlacements) {
    // The part after "compose-" must be 1 to 64 characters from ASCII letters, digits, "_" and
    // "-". The rows sit on both sides of each bound: 64 against 65 characters, an empty id, a dot,
    // a space, a two-byte letter and a prefix in the wrong case.
    struct Case {
        std::string label;
        bool compose_window;
    } labels[] = {
        {"compose-a", true},
        {"compose-" + std::string(64, 'Z'), true},
        {"compose-A_z-09", true},
        {"compose-", false},
        {"compose-" + std::string(65, 'a'), false},
        {"compose-a.b", false},
        {"compose-a b", false},
        {"compose-\xc3\xa9", false},
        {"main", false},
        {"Compose-a", false},
        {"print-a", false},
        {"", false},
    };
    for (const auto& c : labels) {
        auto id = compose_id_from_label(c.label);
        EXPECT_EQ(id.ok(), c.compose_window) << c.label;
        if (id.ok()) {
            // Putting the prefix back must give the label again, which shows that the id was cut
            // out unchanged.
            EXPECT_EQ("compose-" + *id, c.label);
        } else {
            EXPECT_EQ(id.error().message, "Only a message window can do this");
        }
    }
    // With n compose windows open, the next one goes to x = 120 + 28n and y = 80 + 28n, with n
    // capped at 10. So 1 gives 148, 108 and 9 gives 372, 332, while 10 and 31 both give 400, 360.
    // With none open there is no position.
    struct Place {
        std::size_t open;
        std::optional<std::pair<int, int>> at;
    } places[] = {{0, std::nullopt}, {1, {{148, 108}}}, {2, {{176, 136}}}, {9, {{372, 332}}},
                  {10, {{400, 360}}}, {31, {{400, 360}}}};
    for (const auto& p : places) {
        auto at = compose_window_position(p.open);
        ASSERT_EQ(at.has_value(), p.at.has_value()) << p.open;
        if (at) {
            EXPECT_EQ(std::make_pair(at->x, at->y), *p.at) << p.open;
        }
    }
}

TEST(ComposeHandoffStore, ThirtyTwoIdsAndReplacementAlways) {
    ComposeHandoffs store;
    for (int i = 0; i < 32; ++i) ASSERT_EQ(store.park("id" + std::to_string(i), "s"), ComposeHandoffs::Park::Stored);
    // The 33rd distinct id is refused, but the next line shows that an id already parked may be
    // replaced while the store is full, because that adds no entry.
    EXPECT_EQ(store.park("new", "s"), ComposeHandoffs::Park::Busy);
    EXPECT_EQ(store.park("id3", "replaced"), ComposeHandoffs::Park::Stored);
    EXPECT_EQ(store.size(), 32u);
    EXPECT_EQ(store.take("id3"), "replaced");
    // Taking removes the entry, so a second take of the same id finds nothing.
    EXPECT_EQ(store.take("id3"), std::nullopt);
    store.discard("id4");
    store.discard("never");
    // 32 parked, less id3 taken and id4 discarded, leaves 30. Discarding an unknown id is harmless
    // and changes no count.
    EXPECT_EQ(store.size(), 30u);
}

TEST(ComposeTitle, WhiteSpaceControlsAndLength) {
    // One hundred letters of two bytes each, 200 bytes in all. The last two rows use it to show
    // that the limit of 100 counts characters and not bytes, so a cut can't split a letter.
    const std::string arabic100 = [] {
        std::string s;
        for (int i = 0; i < 100; ++i) s += "\xd8\xb3";  // U+0633
        return s;
    }();
    // Runs of white space shrink to one space, also the Unicode kinds, and the ends are trimmed.
    // Control characters are dropped, including DEL and the two-byte U+0080 and U+009F. A title
    // with nothing left falls back to a fixed name. Some literals are split because a letter such
    // as b right after \x80 would be read as one more hex digit.
    struct Case {
        std::string title, shown;
    } cases[] = {
        {"  Hello\tdear\nworld   again  ", "Hello dear world again"},
        {"a\xe2\x80\x83\xe3\x80\x80" "b\xc2\xa0" "c", "a b c"},  // em space, ideographic space, no-break space
        {"", "Velomir"},
        {" \t\r\n ", "Velomir"},
        {"\x01\x02\x1b\x7f\xc2\x80\xc2\x9f", "Velomir"},
        {std::string(150, 'x'), std::string(100, 'x')},
        {arabic100, arabic100},
        {arabic100 + "\xd8\xb3", arabic100},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_window_title(c.title), c.shown) << c.title;
}

// ---- compose_open ----

TEST_F(ComposeWindows, OpenRefusesInTheOrderOfItsChecks) {
    // The two compose-a rows give the same answer for a bad and a good id, which proves that the
    // label is checked first. The id is judged before anything is parked or opened.
    struct Case {
        std::string label;
        json id;
        std::string answer;
    } cases[] = {
        // not the main window: refused before the id is looked at
        {"compose-a", "a.b", kMainOnly},
        {"compose-a", "ok", kMainOnly},
        {"print-x", "ok", kMainOnly},
        {"Main", "ok", kMainOnly},
        {"main", "", kBadId},
        {"main", std::string(65, 'a'), kBadId},
        {"main", "a.b", kBadId},
        {"main", "a b", kBadId},
        {"main", "r\xc3\xa9ponse", kBadId},
        {"main", "../x", kBadId},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call("compose_open", {{"id", c.id}, {"title", "t"}, {"state", "s"}}, c.label), c.answer)
            << c.label << " " << c.id;
    // A missing key is reported as a bare JSON string, not as an object with code and message,
    // because the argument reader refuses it and not the command.
    EXPECT_EQ(call("compose_open", {{"id", "a"}, {"title", "t"}}), "\"command compose_open missing required key state\"");
    // None of the refusals above may leave a trace, neither a window nor a parked state that would
    // use up one of the 32 places.
    EXPECT_TRUE(shell.windows().empty());
    EXPECT_EQ(handoffs->size(), 0u);

    // 5 + 59 = 64 characters, the longest id allowed, with each permitted class of character in
    // it.
    const std::string id64 = "Ab0_-" + std::string(59, 'z');
    EXPECT_EQ(open(id64), "null");
    EXPECT_TRUE(shell.has_window("compose-" + id64));
}

TEST_F(ComposeWindows, TheNewWindowsSettings) {
    EXPECT_EQ(open("c1", "s", " Re:\tplans\n "), "null");
    auto w = shell.windows().at(0);
    EXPECT_EQ(w.label, "compose-c1");
    // The page learns its id from the query string, the same id that it later hands to
    // compose_take.
    EXPECT_EQ(w.page, "index.html?compose=c1");
    EXPECT_EQ(w.title, "Re: plans");
    EXPECT_EQ((std::vector<int>{w.width, w.height, w.min_width, w.min_height}), (std::vector<int>{900, 760, 560, 420}));
    EXPECT_FALSE(w.print);
    EXPECT_FALSE(w.shell_file_drop);
    EXPECT_FALSE(w.position);  // the first is centred

    // every label with the prefix counts, its id valid or not; other windows do not
    shell.open("compose-not.valid");
    shell.open("print-p1");
    EXPECT_EQ(open("c2"), "null");
    ASSERT_TRUE(shell.windows().at(1).position);
    // Two compose windows are open by now, c1 and the one with the invalid id, so x = 120 + 2 * 28
    // = 176 and y = 80 + 2 * 28 = 136. The print window would have made it three.
    EXPECT_EQ(shell.windows().at(1).position->x, 176);
    EXPECT_EQ(shell.windows().at(1).position->y, 136);
    for (int i = 3; i <= 12; ++i) ASSERT_EQ(open("c" + std::to_string(i)), "null");
    auto last = shell.windows().back();
    // When c12 opens, twelve compose windows exist already, which is beyond the cap of ten steps,
    // so it gets the last position.
    EXPECT_EQ(std::make_pair(last.position->x, last.position->y), std::make_pair(400, 360));
}

TEST_F(ComposeWindows, TheStateIsParkedUpToSixtyFourMebibytesAndTakenByteForByte) {
    // quotes, escapes, a control and a non-ASCII letter, filled up to the limit
    std::string state = "{\"v\":1,\"compose\":\"\\\"\xd8\xb3\\n\t\"}";
    // The limit is on the bytes of the state itself. Its quotes and line breaks grow when the
    // answer is written as JSON, but that growth must not count against it.
    state += std::string(kLimit - state.size(), 'x');
    ASSERT_EQ(state.size(), kLimit);
    EXPECT_EQ(open("big", state), "null");
    EXPECT_EQ(handoffs->size(), 1u);
    // The answer is a JSON string, so it is parsed first and the decoded bytes are compared with
    // what was parked.
    EXPECT_EQ(json::parse(take("big")).get<std::string>(), state);
    EXPECT_EQ(take("big"), "null");

    // One byte over the limit is refused, and the two checks below make sure that neither a parked
    // state nor a window remains.
    EXPECT_EQ(open("bigger", std::string(kLimit + 1, 'x')), kTooLarge);
    EXPECT_EQ(handoffs->size(), 0u);
    EXPECT_FALSE(shell.has_window("compose-bigger"));
}

TEST_F(ComposeWindows, ThirtyTwoParkedThenBusyUntilOneIsTaken) {
    for (int i = 0; i < 32; ++i) ASSERT_EQ(open("p" + std::to_string(i)), "null");
    // The refusal comes before the window is created, so the shell still has 32 windows
    // afterwards.
    EXPECT_EQ(open("late"), kBusy);
    EXPECT_FALSE(shell.has_window("compose-late"));
    EXPECT_EQ(shell.windows().size(), 32u);
    // The state is itself JSON text, so it arrives as a string with its quotes escaped. Taking it
    // frees a place although the window p7 stays open: the limit counts parked states, not
    // windows.
    EXPECT_EQ(take("p7"), "\"{\\\"v\\\":1}\"");
    EXPECT_EQ(open("late"), "null");
    EXPECT_TRUE(shell.has_window("compose-late"));
}

TEST_F(ComposeWindows, AnOpenWindowIsOnlyFocused) {
    EXPECT_EQ(open("c1", "first", "First"), "null");
    shell.minimise("compose-c1");
    // 100 MiB is well over the limit and still answers null, because the check for an open window
    // comes before the size check. The new state and title are ignored.
    EXPECT_EQ(open("c1", std::string(100u * 1024u * 1024u, 'x'), "Second"), "null");
    EXPECT_EQ(shell.windows().size(), 1u);
    EXPECT_EQ(shell.window_ops(), (std::vector<Op>{{"focus", "compose-c1", ""}}));
    auto st = shell.window_state("compose-c1");
    EXPECT_EQ(st->title, "First");
    EXPECT_TRUE(st->minimised);  // not restored: that is compose_focus's work
    // a focus that fails is not the caller's concern
    shell.fail_next_op["focus"] = "the window manager refused";
    EXPECT_EQ(open("c1", "third"), "null");
    // Neither later state replaced the first one, so the window still receives what it was opened
    // with.
    EXPECT_EQ(take("c1"), "\"first\"");
}

TEST_F(ComposeWindows, AFailedWindowLeavesNothingParked) {
    // The error hits the next window creation once, so the second open below succeeds without a
    // reset.
    shell.open_window_error = "the web view could not be created";
    EXPECT_EQ(open("c1"), R"({"code":"app","message":"the web view could not be created"})");
    // The state is parked before the window exists and has to be removed again when creation
    // fails; otherwise each failure would hold one of the 32 places. No closed event goes out
    // either, as no window ever opened.
    EXPECT_EQ(handoffs->size(), 0u);
    EXPECT_TRUE(events("compose-closed").empty());
    // the same id opens once the shell can
    EXPECT_EQ(open("c1"), "null");
    EXPECT_EQ(handoffs->size(), 1u);
}

TEST_F(ComposeWindows, ADestroyedWindowDropsItsHandOffAndTellsTheMainWindow) {
    EXPECT_EQ(open("c1", "never taken"), "null");
    EXPECT_EQ(open("c2"), "null");
    // c1 never took its state, so destroying its window has to drop it. What remains in the store
    // belongs to c2.
    shell.close_window("compose-c1");
    EXPECT_EQ(handoffs->size(), 1u);
    auto closed = events("compose-closed");
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].label, "main");
    // The payload is the id without the "compose-" prefix, as a JSON string.
    EXPECT_EQ(closed[0].payload, "\"c1\"");

    // without the store registered the event still goes out; with the main window gone it is dropped
    pelora_test::RecordingShell bare;
    App other{bare, io.get_executor(), pool.get_executor(), {}};
    // notify_compose_closed returns a callable and the second pair of parentheses runs it. This
    // App has no hand-off store registered, so the callable must cope with that state being
    // absent.
    notify_compose_closed(other, "c9")();
    ASSERT_EQ(bare.emitted().size(), 1u);
    EXPECT_EQ(bare.emitted()[0].payload, "\"c9\"");
    bare.close("main");
    notify_compose_closed(other, "c9")();
    // The count stays at one: with no main window to tell, the second event is dropped without an
    // error.
    EXPECT_EQ(bare.emitted().size(), 1u);
}

// ---- compose_take ----

TEST_F(ComposeWindows, TakeOnlyFromTheWindowOfThatId) {
    EXPECT_EQ(open("c1", "mine"), "null");
    EXPECT_EQ(open("c2", "theirs"), "null");
    // The rows run in order on one store. The refused ones must leave c1 parked, since the first
    // matching call still gets "mine" and its repeat gets null. In the "compose-" row label and id
    // agree but are refused, because an empty id is not valid.
    struct Case {
        std::string label;
        std::string id;
        std::string answer;
    } cases[] = {
        {"main", "c1", kComposeOnly},
        {"print-c1", "c1", kComposeOnly},
        {"compose-", "", kComposeOnly},
        {"compose-c.1", "c.1", kComposeOnly},
        // the label decides, never the argument
        {"compose-c1", "c2", kNotOwn},
        {"compose-c1", "C1", kNotOwn},
        {"compose-c1", "c1 ", kNotOwn},
        {"compose-c1", "c1", "\"mine\""},
        {"compose-c1", "c1", "null"},
        {"compose-c2", "c2", "\"theirs\""},
    };
    for (const auto& c : cases) EXPECT_EQ(call("compose_take", {{"id", c.id}}, c.label), c.answer) << c.label << " " << c.id;
}

// ---- compose_notify ----

TEST_F(ComposeWindows, NotifyMeasuresTheCompactReportAndNamesTheSender) {
    // {"t":"…"} is 8 bytes around the text
    auto report = [](std::size_t compact) { return json{{"t", std::string(compact - 8, 'r')}}; };
    // The limit is 16384 bytes of compact JSON, inclusive. With line breaks, 8188 of them reach
    // exactly 16384 bytes and 8189 make 16386. A null event is a valid report, but from a label
    // without a valid id it is refused before its content matters.
    struct Case {
        std::string label;
        json event;
        std::string answer;
    } cases[] = {
        {"main", json::object(), kComposeOnly},
        {"compose-", nullptr, kComposeOnly},
        {"compose-c1", report(16384), "null"},
        {"compose-c1", report(16385), kReportTooLarge},
        // a line break counts as its two-byte escape: 8 + 2 * 8188
        {"compose-c1", json{{"t", std::string(8188, '\n')}}, "null"},
        {"compose-c1", json{{"t", std::string(8189, '\n')}}, kReportTooLarge},
        {"compose-c1", nullptr, "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(call("compose_notify", {{"event", c.event}}, c.label), c.answer) << c.label;
    auto sent = events("compose-event");
    // Three of the seven rows are accepted, so three events go out; refused reports emit nothing.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].label, "main");
    EXPECT_EQ(json::parse(sent[0].payload), (json{{"id", "c1"}, {"event", report(16384)}}));
    // The id is taken from the caller's label. The keys come out sorted, event before id.
    EXPECT_EQ(sent[2].payload, R"({"event":null,"id":"c1"})");

    // a report sent with much white space is read by the bridge and measured without it
    std::string spaced = "{\"event\": {\"type\": \"sent\", \"n\": [";
    for (int i = 0; i < 8000; ++i) spaced += std::string(i ? ",          " : "") + "1";
    spaced += "]}, \"id\": \"other\"}";
    ASSERT_GT(spaced.size(), 4u * 16384u);
    // Goes through the reader for raw argument text first, since call() takes parsed values and
    // would skip the step that sees the white space.
    auto read = read_call_arguments("compose_notify", spaced);
    ASSERT_FALSE(read.refusal) << *read.refusal;
    EXPECT_EQ(call("compose_notify", read.value, "compose-c2"), "null");
    ASSERT_EQ(events("compose-event").size(), 4u);
    // The sender's label wins over the "other" in the arguments. No window c2 was opened in this
    // test, so the label alone is enough to report.
    EXPECT_EQ(json::parse(events("compose-event")[3].payload)["id"], "c2");

    shell.close("main");
    // Unlike the closed event, a report that can't reach the main window is answered with an
    // error, so the sending page knows that it was lost.
    EXPECT_EQ(call("compose_notify", {{"event", 1}}, "compose-c1"),
              R"({"code":"app","message":"there is no window with the label `main`"})");
}

// ---- compose_focus ----

TEST_F(ComposeWindows, FocusRestoresShowsAndFocusesInThatOrder) {
    EXPECT_EQ(open("c1"), "null");
    // The rows follow the order of the checks: caller, form of the id, then whether its window is
    // open. "c2" is well formed and fails just the last one.
    struct Case {
        std::string label;
        json id;
        std::string answer;
    } cases[] = {
        {"compose-c1", "c1", kMainOnly},
        {"main", "c.1", kBadId},
        {"main", "c2", kNotOpen},
    };
    for (const auto& c : cases) EXPECT_EQ(call("compose_focus", {{"id", c.id}}, c.label), c.answer) << c.label;
    // Refused calls must not touch a window, not even the one that is open.
    EXPECT_TRUE(shell.window_ops().empty());

    shell.minimise("compose-c1");
    EXPECT_EQ(call("compose_focus", {{"id", "c1"}}), "null");
    EXPECT_EQ(shell.window_ops(), (std::vector<Op>{{"restore", "compose-c1", ""}, {"show", "compose-c1", ""},
                                                   {"focus", "compose-c1", ""}}));
    auto st = shell.window_state("compose-c1");
    EXPECT_FALSE(st->minimised);
    EXPECT_TRUE(st->visible);
    EXPECT_TRUE(st->focused);

    for (std::string step : {"restore", "show", "focus"}) {
        const auto before = shell.window_ops().size();
        // The failure is used up by one operation, so in the next round this step works again and
        // the sequence gets one step further.
        shell.fail_next_op[step] = step + " failed";
        EXPECT_EQ(call("compose_focus", {{"id", "c1"}}), R"({"code":"app","message":")" + step + R"( failed"})");
        auto ops = shell.window_ops();
        EXPECT_EQ(ops.back().op, step);  // nothing after the failed step
        // The shell records the failing operation too: a failed restore leaves 1 entry, a failed
        // show 2 and a failed focus 3.
        EXPECT_EQ(ops.size() - before, step == "restore" ? 1u : step == "show" ? 2u : 3u);
    }
}

// ---- compose_close ----

TEST_F(ComposeWindows, CloseDestroysOnlyTheCallingComposeWindow) {
    EXPECT_EQ(open("c1", "parked"), "null");
    EXPECT_EQ(call("compose_close", json::object(), "main"), kComposeOnly);
    EXPECT_EQ(call("compose_close", json::object(), "print-x"), kComposeOnly);
    EXPECT_TRUE(shell.has_window("compose-c1"));
    EXPECT_TRUE(shell.window_ops().empty());

    shell.fail_next_op["close"] = "cannot destroy";
    // A close that fails passes on the shell's text and leaves the window standing, so the page
    // can try again.
    EXPECT_EQ(call("compose_close", json::object(), "compose-c1"), R"({"code":"app","message":"cannot destroy"})");
    EXPECT_TRUE(shell.has_window("compose-c1"));

    // The label in the arguments is ignored. The window to destroy is the caller, so a message
    // window can't close the main window this way.
    EXPECT_EQ(call("compose_close", {{"label", "main"}}, "compose-c1"), "null");
    EXPECT_FALSE(shell.has_window("compose-c1"));
    EXPECT_TRUE(shell.has_window("main"));
    // Closing by command has the same effects as any other destruction: the untaken state goes and
    // the main window is told once.
    EXPECT_EQ(handoffs->size(), 0u);
    ASSERT_EQ(events("compose-closed").size(), 1u);
    EXPECT_EQ(events("compose-closed")[0].payload, "\"c1\"");
    // The window is destroyed without first being asked whether it may close, so no close request
    // appears.
    EXPECT_TRUE(events("shell:close-requested").empty());
}

// ---- compose_set_title ----

TEST_F(ComposeWindows, SetTitleCleansTheCallersOwnTitle) {
    EXPECT_EQ(open("c1"), "null");
    EXPECT_EQ(open("c2", "s", "Other"), "null");
    // The rows build on each other, as each reads the title left by the one before. The refused
    // first row therefore still shows "Subject", the default title from open().
    struct Case {
        std::string label;
        std::string title;
        std::string answer;
        std::string shown;  // the title of compose-c1 afterwards
    } cases[] = {
        {"main", "x", kComposeOnly, "Subject"},
        {"compose-c1", " \t\n ", "null", "Velomir"},
        {"compose-c1", std::string(300, 'k'), "null", std::string(100, 'k')},
        {"compose-c1", "Re:  lunch\r\n", "null", "Re: lunch"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("compose_set_title", {{"title", c.title}}, c.label), c.answer) << c.label;
        EXPECT_EQ(shell.window_state("compose-c1")->title, c.shown);
    }
    // A title change must stay with the caller's window, even with another message window open.
    EXPECT_EQ(shell.window_state("compose-c2")->title, "Other");
    shell.fail_next_op["title"] = "no title bar";
    EXPECT_EQ(call("compose_set_title", {{"title", "t"}}, "compose-c1"), R"({"code":"app","message":"no title bar"})");
}

// ---- compose_request_close ----

TEST_F(ComposeWindows, RequestCloseAsksEveryComposeWindowAndAnswersAtOnce) {
    // The caller check needs just the label; no window of that name is open yet.
    EXPECT_EQ(call("compose_request_close", json::object(), "compose-c1"), kMainOnly);
    EXPECT_EQ(call("compose_request_close"), "null");
    // With no message window open the command succeeds and emits nothing.
    EXPECT_TRUE(shell.emitted().empty());

    for (std::string id : {"c1", "c2", "c3"}) ASSERT_EQ(open(id), "null");
    // A print window is open too and must not be asked, which the three labels below confirm.
    shell.open("print-p1");
    EXPECT_EQ(call("compose_request_close"), "null");
    auto asked = events("compose-close-request");
    // Labels go into a set because the order of the windows is not promised. Together with the
    // count of three it shows that each window was asked once.
    std::set<std::string> labels;
    for (auto& e : asked) {
        labels.insert(e.label);
        EXPECT_EQ(e.payload, "null");
    }
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_EQ(labels, (std::set<std::string>{"compose-c1", "compose-c2", "compose-c3"}));
    // nothing closed: each page runs its own guard
    for (std::string id : {"c1", "c2", "c3"}) EXPECT_TRUE(shell.has_window("compose-" + id));
}

}  // namespace
}  // namespace pelora_lib
