/*
 * Translates the generated application configuration into the structures the shell takes.
 * generate_context covers what is fixed at start: identity, initial windows, permissions and the
 * argument reader. run_time_window describes a window opened later, from the kind its label
 * belongs to. The permission callbacks capture nothing and ask the configuration on each call.
 */
#include <velomir_app_config.hpp>

#include "lib/call_arguments.hpp"
#include "lib/run.hpp"

namespace pelora_lib {

namespace {
namespace cfg = app_config;

shell::WindowSpec spec_of(const cfg::WindowConfig& w) {
    shell::WindowSpec s;
    s.label = std::string(w.label);
    s.title = std::string(w.title);
    s.page = std::string(w.url);
    s.width = w.width;
    s.height = w.height;
    s.min_width = w.min_width;
    s.min_height = w.min_height;
    s.visible = w.visible;
    s.focus = w.focus;
    s.shell_file_drop = w.drag_drop_enabled;
    return s;
}
}  // namespace

// Fills a local value and moves it to the caller at the very end, so on an error `out` keeps what
// it held. An empty return means success.
std::optional<std::string> generate_context(shell::ShellConfig& out) {
    shell::ShellConfig c;
    c.product_name = std::string(cfg::product_name);
    c.version = std::string(cfg::version);
    c.identifier = std::string(cfg::identifier);
    // Windows not marked for creation are left out; if that leaves none, the check below refuses
    // the configuration.
    for (const auto& w : cfg::windows)
        if (w.create) c.windows.push_back(spec_of(w));
    c.csp = std::string(cfg::content_security_policy);
    c.resource_prefix = std::string(cfg::frontend_resource_prefix);
    c.permissions.command_allowed = [](std::string_view label, std::string_view command) {
        return cfg::command_allowed(label, command);
    };
    c.permissions.shell_operation_allowed = [](std::string_view label, std::string_view op) {
        return cfg::shell_operation_allowed(label, op);
    };
    c.permissions.opener_url_allowed = [](std::string_view label, std::string_view url) {
        return cfg::opener_url_allowed(label, url);
    };
    c.permissions.command_known = [](std::string_view command) {
        for (auto name : cfg::commands)
            if (name == command) return true;
        return false;
    };
    c.read_arguments = read_call_arguments;
    c.max_argument_bytes = max_call_argument_bytes;
    if (c.windows.empty()) return std::string("the configuration creates no window");
    out = std::move(c);
    return std::nullopt;
}

std::optional<shell::WindowSpec> run_time_window(std::string_view label, std::string_view title) {
    const auto* kind = cfg::find_window_kind(label);
    // A label of no known kind gets no window.
    if (!kind) return std::nullopt;
    shell::WindowSpec s;
    s.label = std::string(label);
    s.title = std::string(title);
    // The id is whatever follows the kind's prefix, so the match must guarantee that the label is
    // at least that long; substr throws otherwise.
    auto id = label.substr(kind->label_prefix.size());
    s.print = !kind->bridge;
    // With the bridge, the page is the URL prefix plus the id: prefix "view?id=" and id "42" would
    // give "view?id=42". Without it the window is a print window and the id alone names the page.
    s.page = kind->bridge ? std::string(kind->url_prefix) + std::string(id) : std::string(id);
    s.width = kind->width;
    s.height = kind->height;
    s.min_width = kind->min_width;
    s.min_height = kind->min_height;
    return s;
}

}  // namespace pelora_lib
