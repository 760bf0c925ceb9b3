#include <cstdlib>

#include <glib.h>

#include "commands/mail_job_control.hpp"
#include "lib/run.hpp"

namespace pelora_lib {

std::string service_base_url(std::optional<std::string_view> env_value) {
    std::string url(env_value.value_or(kDefaultServiceUrl));
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::optional<std::string> setup_app(App& app) {
    auto folder = app.shell.app_data_dir();
    if (!folder.ok()) return folder.error;

    std::optional<std::string_view> env;
    if (const char* v = std::getenv("KAVRIN_SERVER_URL"); v && g_utf8_validate(v, -1, nullptr)) env = v;
    std::string base_url = service_base_url(env);
    (void)base_url;  // goes into AppState with the store, once the application core is registered here

    app.states.manage(std::make_shared<MailJobControl>());
    return std::nullopt;
}

}  // namespace pelora_lib
