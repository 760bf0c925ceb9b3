/*
 * Checks the parts of start-up that can run with a recording shell in place of the desktop:
 * cleaning the service address, setting up the app, building the window configuration with its
 * permissions, and turning a window label into a page. The tests share no state, and each calls
 * the function under test directly. Where a result can be missing, the test asserts on it before
 * reading its members, so a failure ends that test instead of reading an empty value.
 */
#include <optional>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "lib/run.hpp"
#include "support/recording_shell.hpp"
#include "mail_io/mail_job_control.hpp"

namespace pelora_lib {
namespace {

TEST(ServiceBaseUrl, TrailingSlashesGoAndTheRestStays) {
    // An unset variable falls back to the default address, but one that is set and empty stays
    // empty. Only slashes at the end are cut: "a//b/" becomes "a//b" and keeps the double slash
    // inside.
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
    pelora_test::RecordingShell shell;
    shell.data_dir = std::string("no home");
    asio::io_context io;
    App app{shell, io.get_executor(), io.get_executor(), {}};
    EXPECT_EQ(setup_app(app), std::optional<std::string>("no home"));
    // The null lookup shows that set-up gave up before a MailJobControl was put into the app's
    // states.
    EXPECT_EQ(app.states.get<MailJobControl>(), nullptr);
}

TEST(GenerateContext, MainWindowAndPermissions) {
    shell::ShellConfig c;
    ASSERT_FALSE(generate_context(c));
    ASSERT_EQ(c.windows.size(), 1u);
    EXPECT_EQ(c.windows[0].label, "main");
    EXPECT_EQ(c.windows[0].width, 1440);
    EXPECT_EQ(c.windows[0].height, 900);
    EXPECT_EQ(c.windows[0].min_width, 1000);
    EXPECT_EQ(c.windows[0].min_height, 640);
    struct Case {
        const char* label;
        const char* name;
        bool command, operation;
    };
    // Commands and shell operations are granted separately: main may call list_accounts as a
    // command but not as a shell operation, and the print label gets neither kind here.
    for (auto k : std::vector<Case>{{"main", "list_accounts", true, false},
                                    {"compose-7", "send_message", true, false},
                                    {"print-1", "list_accounts", false, false},
                                    {"print-1", "shell:destroy_window", false, false},
                                    {"main", "shell:destroy_window", false, true},
                                    {"main", "shell:set_size", false, false},
                                    {"compose-7", "shell:open_url", false, true}}) {
        EXPECT_EQ(c.permissions.command_allowed(k.label, k.name), k.command) << k.label << " " << k.name;
        EXPECT_EQ(c.permissions.shell_operation_allowed(k.label, k.name), k.operation) << k.label << " " << k.name;
    }
    EXPECT_TRUE(c.permissions.opener_url_allowed("main", "mailto:a@b.c"));
    EXPECT_FALSE(c.permissions.opener_url_allowed("main", "file:///etc/passwd"));
    EXPECT_FALSE(c.permissions.opener_url_allowed("print-1", "https://example.org"));
    EXPECT_TRUE(c.permissions.command_known("get_message"));
    EXPECT_FALSE(c.permissions.command_known("get-message"));
}

TEST(RunTimeWindow, KindsByLabelPrefix) {
    auto compose = run_time_window("compose-42", "Draft");
    ASSERT_TRUE(compose);
    // The text after the prefix ends up in the page, here 42, so a label with nothing after its
    // prefix is refused below.
    EXPECT_EQ(compose->page, "index.html?compose=42");
    EXPECT_FALSE(compose->print);
    auto print = run_time_window("print-abc", "Print");
    ASSERT_TRUE(print);
    EXPECT_TRUE(print->print);
    EXPECT_EQ(print->page, "abc");
    EXPECT_FALSE(run_time_window("compose-", "x"));
    EXPECT_FALSE(run_time_window("other-1", "x"));
}

}  // namespace
}  // namespace pelora_lib
