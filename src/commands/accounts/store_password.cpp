/*
 * Hands the whole save and cleanup to the blocking pool as one job. The job owns the backend
 * handle and both strings, so it needs nothing from the caller's frame.
 */
#include "commands/accounts/store_password.hpp"

#include "server/blocking.hpp"
#include "store/lowercase.hpp"

namespace pelora_lib {

asio::awaitable<CommandResult<void>> store_password(AppState& state, std::string email, std::string password) {
    return run_blocking<CommandResult<void>>(
        state.services().blocking,
        [backend = state.services().secrets, email = std::move(email), password = std::move(password)] {
            auto saved = save_password(*backend, email, password);
            if (!saved) return saved;
            // The older entries are looked up under the lowercased address.
            const std::string user = unicode_lowercase(email);
            for (std::string_view old : legacy_keychain_services) (void)backend->clear(old, user);
            return saved;
        });
}

}  // namespace pelora_lib
