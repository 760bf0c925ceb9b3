/*
 * Builds the application state from a data folder and a service URL, and starts the background
 * work for the accounts already stored. The state must exist first, because the accounts to start
 * are read from its store.
 */
#include "state/setup.hpp"

#include <cstdlib>

#include "base/text.hpp"
#include "store/accessors.hpp"

namespace pelora_lib {

std::string strip_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::string account_service_base_url() {
    const char* env = std::getenv("KAVRIN_SERVER_URL");
    if (env != nullptr && kavrin_core::text::is_valid_utf8(env)) return strip_trailing_slashes(env);
    return strip_trailing_slashes(std::string(default_account_service_url));
}

std::shared_ptr<AppState> make_app_state(std::filesystem::path data_dir, std::string base_url, AppServices services) {
    return std::make_shared<AppState>(load_store(std::move(data_dir)), std::move(base_url), std::move(services));
}

AppStateOrError make_app_state(AppServices services) {
    std::string error;
    auto dir = resolve_data_dir(&error);
    if (!dir) return {nullptr, error};
    return {make_app_state(std::move(*dir), account_service_base_url(), std::move(services)), {}};
}

void start_background_work(const AppState& state, const BackgroundStarters& starters) {
    // The list is a copy, so the accounts lock is not held while the starters run.
    for (const auto& account : list_account_records(state.store())) {
        // An unset starter is skipped, since calling an empty std::function throws.
        if (starters.start_scheduler) starters.start_scheduler(account);
        if (starters.start_sync) starters.start_sync(account);
    }
    if (starters.start_heartbeat) starters.start_heartbeat();
}

}  // namespace pelora_lib
