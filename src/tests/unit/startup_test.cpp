#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "lib/run.hpp"
#include "support/recording_shell.hpp"
#include "commands/mail_job_control.hpp"

namespace pelora_lib {
namespace {

TEST(ServiceBaseUrl, TrailingSlashesGoAndTheRestStays) {
    const std::vector<std::pair<std::optional<std::string_view>, std::string>> cases = {
        {std::nullopt, std::string(kDefaultServiceUrl)},
        {"", ""},
        {"///", ""},
        {"http://127.0.0.1:8080//", "http://127.0.0.1:8080"},
        {"https://svc.example/a//b/", "https://svc.example/a//b"},
    };
    for (const auto& [env, expected] : cases) EXPECT_EQ(service_base_url(env), expected) << env.value_or("(unset)");
}

TEST(SetupApp, FailsOnAnUnresolvableDataFolderBeforeAnythingElse) {
    testing::RecordingShell shell;
    shell.data_dir = {{}, "no home"};
    asio::io_context io;
    App app{shell, io.get_executor(), io.get_executor(), {}};
    EXPECT_EQ(setup_app(app), std::optional<std::string>("no home"));
    EXPECT_EQ(app.states.get<MailJobControl>(), nullptr);
}

TEST(GenerateContext, MainWindowAndGrants) {
    shell::ShellConfig c;
    ASSERT_FALSE(generate_context(c));
    ASSERT_EQ(c.windows.size(), 1u);
    EXPECT_EQ(c.windows[0].label, "main");
    EXPECT_EQ(c.windows[0].width, 1440);
    EXPECT_EQ(c.windows[0].height, 900);
    EXPECT_EQ(c.csp.size(), 294u);
    ASSERT_EQ(c.grants.size(), 1u);
    EXPECT_EQ(c.grants[0].windows, (std::vector<std::string>{"main", "compose-*"}));
}

}  // namespace
}  // namespace pelora_lib
