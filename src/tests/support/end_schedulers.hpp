#pragma once
// The schedulers that add_account starts end at their next wait; one still waiting when a test's run time
// stops would keep the application state alive past it (and LeakSanitizer would count it).

#include <chrono>
#include <thread>

#include "state/app_state.hpp"
#include "store/accessors.hpp"

namespace pelora_test {

inline void end_schedulers(pelora_lib::AppState& state) {
    using namespace std::chrono_literals;
    for (const auto& a : pelora_lib::list_account_records(state.store()))
        if (auto h = pelora_lib::take_scheduler(state, a.id)) {
            const auto until = std::chrono::steady_clock::now() + 5s;
            while (!h->task.is_finished() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
        }
}

}  // namespace pelora_test
