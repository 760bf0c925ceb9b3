// The window-free set-up steps: base URL, data folder, start order.

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include "state/setup.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pelora_lib;

// Sets or clears a variable for one scope.
class EnvVar {
public:
    // The old value is copied at once, because the pointer getenv returns may no longer hold after
    // setenv. The name is kept as a bare pointer and must outlive the object; the tests pass
    // literals.
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    // A variable that was not set before is removed again rather than left empty, since the code
    // under test tells the two apart.
    ~EnvVar() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// All slashes at the end are cut, so "///" becomes empty, while those inside the path stay.
TEST(Setup, BaseUrlFromTheEnvironment) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"https://svc.example//", "https://svc.example"},
        {"http://127.0.0.1:8080/a/b/", "http://127.0.0.1:8080/a/b"},
        {"///", ""},
        {"", ""},               // set but empty: not the default
        {"\xFF\xFE", std::string(default_account_service_url)},  // not Unicode: as if unset
        {nullptr, std::string(default_account_service_url)},
    };
    for (const auto& [value, expected] : cases) {
        // The guard lives for one round, so each row starts from the variable's original state.
        EnvVar env("KAVRIN_SERVER_URL", value);
        EXPECT_EQ(account_service_base_url(), expected) << (value ? value : "(unset)");
    }
}

TEST(Setup, DataFolderFollowsXdgDataHome) {
    {
        EnvVar xdg("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ(*resolve_data_dir(), "/srv/data/app.velomir.client");
    }
    // A relative XDG_DATA_HOME is ignored, so the folder comes from HOME with .local/share below
    // it.
    EnvVar xdg("XDG_DATA_HOME", "relative/ignored");
    EnvVar home("HOME", "/home/ann");
    EXPECT_EQ(*resolve_data_dir(), "/home/ann/.local/share/app.velomir.client");
}

// Each account starts its scheduler and then its watcher before the next account's turn. The
// heartbeat comes once at the end and runs even without accounts.
TEST(Setup, AccountsStartInStoredOrderThenTheHeartbeat) {
    pelora_test::TempDir dir;
    // Declared before the state, so the pool still exists when the state that holds its executor
    // is destroyed.
    asio::thread_pool pool(1);
    auto state = make_app_state(dir.path(), "", AppServices{pool.get_executor(), nullptr, {}, nullptr});
    std::vector<std::string> order;
    BackgroundStarters starters{
        [&](const AccountRecord& a) { order.push_back("scheduler " + a.id); },
        [&](const AccountRecord& a) { order.push_back("watcher " + a.id); },
        [&] { order.push_back("heartbeat"); },
    };
    start_background_work(*state, starters);
    EXPECT_EQ(order, (std::vector<std::string>{"heartbeat"}));

    order.clear();
    for (const char* id : {"A", "B"}) {
        AccountRecord r;
        r.id = id;
        state->store().accounts.push_back(r);
    }
    start_background_work(*state, starters);
    EXPECT_EQ(order, (std::vector<std::string>{"scheduler A", "watcher A", "scheduler B", "watcher B", "heartbeat"}));
    pool.join();
}

}  // namespace
