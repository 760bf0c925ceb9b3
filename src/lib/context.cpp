#include "commands/dispatch.hpp"
#include "lib/run.hpp"

namespace pelora_lib {

namespace {
constexpr const char* kCsp =
    "default-src 'self' ipc: http://ipc.localhost; script-src 'self'; img-src 'self' data: blob: https: http:; "
    "style-src 'self' 'unsafe-inline' https:; font-src 'self' data: https:; connect-src 'self' ipc: "
    "http://ipc.localhost; frame-src 'self' about: blob: data:; object-src 'none'; base-uri 'none'";

// The shell's own operations that the front end uses; nothing else of the shell is open to pages.
constexpr const char* kShellOperations[] = {"shell:open_url", "shell:notify", "shell:set_badge",
                                            "shell:intercept_close", "shell:destroy_window"};
}  // namespace

std::optional<std::string> generate_context(shell::ShellConfig& out) {
    shell::ShellConfig c;
    shell::WindowSpec main;
    main.label = "main";
    main.title = "Velomir";
    main.page = "index.html";
    main.width = 1440;
    main.height = 900;
    main.min_width = 1000;
    main.min_height = 640;
    c.windows.push_back(main);
    c.csp = kCsp;

    shell::PermissionGrant app;
    app.windows = {"main", "compose-*"};
    for (const auto& row : commands::command_table()) app.commands.emplace_back(row.name);
    for (const char* op : kShellOperations) app.commands.emplace_back(op);
    c.grants.push_back(std::move(app));
    // print windows get no grant: their pages can call nothing
    out = std::move(c);
    return std::nullopt;
}

}  // namespace pelora_lib
