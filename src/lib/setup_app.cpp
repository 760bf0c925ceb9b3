#include <cstdlib>

#include <glib.h>

#include "commands/mail_job_control.hpp"
#include "commands/session.hpp"
#include "lib/run.hpp"
#include "secrets/credentials.hpp"
#include "state/app_state.hpp"
#include "store/store.hpp"

namespace pelora_lib {

std::string service_base_url(std::optional<std::string_view> env_value) {
    std::string url(env_value.value_or(kDefaultServiceUrl));
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::optional<std::string> setup_app(App& app) {
    auto folder = app.shell.app_data_dir();
    if (!folder.ok()) return folder.error;
    auto store = load_store(folder.path);

    std::optional<std::string_view> env;
    if (const char* v = std::getenv("KAVRIN_SERVER_URL"); v && g_utf8_validate(v, -1, nullptr)) env = v;
    std::string base_url = service_base_url(env);

    // The IMAP session opener and the account-service client join here as their features land.
    AppServices services{app.blocking, secret_service_backend(), commands::mailbox_session_backend(), nullptr};
    auto state = app.states.manage(std::make_shared<AppState>(std::move(store), std::move(base_url), std::move(services)));
    app.states.manage(std::make_shared<MailJobControl>());
    // Still to join, in this order: PrintDocumentStore, PickedFiles (pictures, mail files),
    // ComposeHandoffs; then per stored account start_scheduler and start_sync; then heartbeat_loop.
    (void)state;
    return std::nullopt;
}

}  // namespace pelora_lib
