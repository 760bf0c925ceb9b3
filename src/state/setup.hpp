#pragma once
// The window-free half of the set-up hook: everything setup_app needs before it registers the
// states with the shell, and the start order of the background work after it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "state/app_state.hpp"

namespace pelora_lib {

// A name that can never resolve: a real service is named by KAVRIN_SERVER_URL.
inline constexpr std::string_view default_account_service_url = "https://account-service.invalid";
inline constexpr std::string_view http_user_agent = "Velomir/0.1.0";

// "KAVRIN_SERVER_URL" when set and valid UTF-8 (also when empty), else the built-in default;
// every trailing "/" removed.
std::string account_service_base_url();
std::string strip_trailing_slashes(std::string url);

// Resolves the data folder, loads the store and builds the state. The only failure is a data
// folder that cannot be resolved; its text is the set-up's error.
struct AppStateOrError {
    std::shared_ptr<AppState> state;
    std::string error;  // set when state is null
};
AppStateOrError make_app_state(AppServices services);
// The same over a given data folder and base URL (tests, and callers that resolved them already).
std::shared_ptr<AppState> make_app_state(std::filesystem::path data_dir, std::string base_url, AppServices services);

// For each stored account in stored order: the scheduler, then the watcher; then the heartbeat once.
struct BackgroundStarters {
    std::function<void(const AccountRecord&)> start_scheduler;
    std::function<void(const AccountRecord&)> start_sync;
    std::function<void()> start_heartbeat;
};
void start_background_work(const AppState& state, const BackgroundStarters& starters);

}  // namespace pelora_lib
