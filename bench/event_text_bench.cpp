// The newMail event of a 1,000-message catch-up as the shell receives it, written straight to its
// text, next to the same summaries written as a command's answer (the baseline) and next to the
// answer read back and written again with sorted keys (how the event used to be made). Times are
// the thread's processor time, so a loaded machine stretches them less than the wall clock would.
// Prints times and ratios; never run as a test.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "answers/answer_json.hpp"
#include "events/mail_event.hpp"
#include "sync/sync_events.hpp"

namespace {

namespace km = kavrin_core;
double thread_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Shaped like the summaries the catch-up fetches: one sender, one recipient, a short preview.
std::vector<km::MessageSummary> summaries(int n) {
    std::vector<km::MessageSummary> out;
    for (int i = 1; i <= n; ++i) {
        km::MessageSummary s;
        s.folder = "INBOX";
        s.uid = static_cast<std::uint32_t>(1000 + i);
        s.message_id = "<n" + std::to_string(i) + "@example.org>";
        s.subject = "New message " + std::to_string(i) + " — تحديث";
        s.from = km::Address{"Sender " + std::to_string(i % 97), "s" + std::to_string(i % 97) + "@example.org"};
        s.to = {km::Address{std::nullopt, "reader@example.org"}};
        s.date = "2024-01-01T10:00:00Z";
        s.preview = "Hello, this is message " + std::to_string(i) + ". \"Quoted\" and a tab\there.";
        s.size = 400 + static_cast<std::uint32_t>(i % 50);
        s.references = {"<r" + std::to_string(i) + "@example.org>"};
        out.push_back(std::move(s));
    }
    return out;
}

template <class F>
double median_ms(int runs, F&& f) {
    std::vector<double> t;
    for (int r = 0; r < runs; ++r) {
        const double t0 = thread_ms();
        f();
        t.push_back(thread_ms() - t0);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main() {
    constexpr int kMessages = 1000;
    constexpr int kRuns = 31;
    const auto list = summaries(kMessages);
    std::size_t sink = 0;

    const double answer = median_ms(kRuns, [&] {
        std::string out;
        out.reserve(64 + list.size() * 700);  // as the answer reserves
        out += '[';
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i) out += ',';
            pelora_lib::append_summary(out, list[i]);
        }
        out += ']';
        sink += out.size();
    });
    std::size_t bytes = 0;
    const double event = median_ms(kRuns, [&] {
        bytes = pelora_lib::new_mail_payload("bench", pelora_lib::watched_folder, list).text.size();
        sink += bytes;
    });
    const double reparsed = median_ms(kRuns, [&] {
        auto messages = nlohmann::json::parse(pelora_lib::summaries_to_json(list));
        sink += pelora_lib::new_mail_event("bench", pelora_lib::watched_folder, std::move(messages))
                    .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                    .size();
    });
    std::printf("newMail of %d summaries (%zu bytes): written %.2f ms, the answer's text %.2f ms (ratio %.2f); "
                "read back and written sorted %.2f ms (%.1fx the written event)\n",
                kMessages, bytes, event, answer, event / answer, reparsed, reparsed / event);
    return sink == 0;
}
