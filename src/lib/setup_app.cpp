/*
 * Builds the state the commands share and registers it with the application before the background
 * work starts. The data folder comes first, since the store is loaded from it, and the service
 * address settled from the environment goes both to the account service and to AppState. Only a
 * failure to get the data folder is returned as an error.
 */
#include <cstdlib>

#include <glib.h>

#include "mail_io/mail_job_control.hpp"
#include "state/mail_session.hpp"
#include "files/picked_files.hpp"
#include "lib/run.hpp"
#include "print/print_documents.hpp"
#include "schedule/start_scheduler.hpp"
#include "secrets/credentials.hpp"
#include "server/account_service.hpp"
#include "state/app_state.hpp"
#include "state/setup.hpp"
#include "store/store.hpp"
#include "sync/heartbeat.hpp"
#include "sync/start_sync.hpp"

namespace pelora_lib {

std::string service_base_url(std::optional<std::string_view> env_value) {
    std::string url(env_value.value_or(kDefaultServiceUrl));
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::optional<std::string> setup_app(App& app) {
    auto folder = app.shell.app_data_dir();
    if (!folder.ok()) return folder.error();
    auto store = load_store(*folder);

    std::optional<std::string_view> env;
    // A value that is not valid UTF-8 counts as unset, so the default address is used.
    if (const char* v = std::getenv("KAVRIN_SERVER_URL"); v && g_utf8_validate(v, -1, nullptr)) env = v;
    std::string base_url = service_base_url(env);

    // Slots hold the mailbox layer's session, which every mail command works on.
    AppServices services{app.blocking, secret_service_backend(), mailbox_session_backend(),
                         make_account_service(base_url, app.blocking)};
    // base_url is moved away here, so the account service above must be made first.
    auto state = app.states.manage(std::make_shared<AppState>(std::move(store), std::move(base_url), std::move(services)));
    // Still to join: ComposeHandoffs after the job control.
    app.states.manage(std::make_shared<print::PrintDocumentStore>());
    app.states.manage(std::make_shared<PickedPictures>());
    app.states.manage(std::make_shared<PickedMailFiles>());
    app.states.manage(std::make_shared<MailJobControl>());
    // The callbacks keep app by reference, so it must outlive them.
    start_background_work(*state, {[&app](const AccountRecord& a) { start_scheduler(app, a); },
                                   [&app](const AccountRecord& a) { start_sync(app, a); },
                                   [&app, state] { start_heartbeat(app, state); }});
    return std::nullopt;
}

}  // namespace pelora_lib
