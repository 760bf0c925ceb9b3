/*
 * Signs an account in and stores it. The address is normalised first and from then on serves as
 * the key for the lock, the password and the record lookup. The server settings are resolved and
 * tried with a real login before anything is stored; then the password is saved, and under a lock
 * for the address the record is built and written. Sync and the scheduler start once the record is
 * saved, and the answer is made from that same record.
 */
#include <map>
#include <mutex>

#include "base/async/async_mutex.hpp"
#include "base/text.hpp"
#include "commands/accounts/account_writes.hpp"
#include "commands/accounts/answers.hpp"
#include "commands/accounts/store_password.hpp"
#include "commands/accounts/usage_reports.hpp"
#include "commands/handlers.hpp"
#include "schedule/start_scheduler.hpp"
#include "server/account_service.hpp"
#include "store/accessors.hpp"
#include "store/account_view.hpp"
#include "base/text.hpp"
#include "sync/start_sync.hpp"

namespace pelora_lib::commands {

namespace {

using kavrin_core::async::AsyncMutex;

// One lock per normalised address: two sign-ins of one new address must not both find no record
// and store two accounts (and later run two schedulers on one mailbox).
struct AdditionLocks {
    // Guards the map alone and is held just for the lookup, never while a coroutine waits for an
    // address lock.
    std::mutex mu;
    // Weak pointers, so the map keeps no lock alive: one lasts as long as some sign-in holds it,
    // and expired entries are swept at the next call.
    std::map<std::string, std::weak_ptr<AsyncMutex>> by_address;

    std::shared_ptr<AsyncMutex> for_address(const std::string& email) {
        std::lock_guard lock(mu);
        for (auto it = by_address.begin(); it != by_address.end();) {
            if (it->second.expired()) it = by_address.erase(it);
            else ++it;
        }
        auto& slot = by_address[email];
        auto m = slot.lock();
        // True for a new slot, and also for one whose last holder let go after the sweep above.
        if (!m) {
            m = std::make_shared<AsyncMutex>();
            slot = m;
        }
        return m;
    }
};

// Counted in bytes of the normalised address, not in characters; exactly 254 passes.
constexpr std::size_t max_address_bytes = 254;

std::string normalise_address(std::string_view email) {
    return kavrin_core::text::unicode_lowercase(kavrin_core::text::trim(email));
}

// Server settings come from the new answer, the user's own settings from the existing record.
// Keeping the id makes upsert_account replace that record instead of appending a second one. A
// user setting added to AccountRecord must be copied here too, or signing in again would reset it.
AccountRecord build_record(const Store& store, const std::string& email, ResolveAccepted accepted,
                           const std::optional<AccountRecord>& existing) {
    AccountRecord r;
    r.email = email;
    r.provider_id = std::move(accepted.provider.id);
    r.provider_name = std::move(accepted.provider.name);
    r.imap = std::move(accepted.imap);
    r.smtp = std::move(accepted.smtp);
    if (existing) {
        r.id = existing->id;
        r.display_name = existing->display_name;
        r.color = existing->color;
        r.signature = existing->signature;
        r.signatures = existing->signatures;
        r.templates = existing->templates;
        r.categories = existing->categories;
    } else {
        r.id = new_uuid_v4();
        r.display_name = email.substr(0, email.find('@'));
        r.color = default_account_color(store);
    }
    return r;
}

asio::awaitable<CommandResult<AccountRecord>> sign_in(App& app, AppState& state, std::string email,
                                                      std::string password) {
    const AccountService* service = state.account_service();
    if (!service) co_return no_service_error();
    if (!state.services().imap.open || !state.services().imap.logout)
        co_return command_error("app", "IMAP sessions are not configured");
    auto resolved = co_await resolve_address(*service, email);
    if (!resolved) co_return std::move(resolved).error();
    if (auto* rejected = std::get_if<ResolveRejected>(&*resolved))
        co_return CommandError{rejected->reason, rejected->reason};
    auto accepted = std::get<ResolveAccepted>(std::move(*resolved));

    // The login test: one connection of its own, never a pooled slot, no second attempt.
    {
        // Named first: g++ 12 destroys temporaries inside a co_await expression twice.
        kavrin_core::imap::ConnectionSettings settings{email, accepted.imap, accepted.smtp};
        // A copy, because the password is still needed for store_password after the test.
        std::string login_password = password;
        auto opening = state.services().imap.open(std::move(settings), std::move(login_password));
        auto opened = co_await std::move(opening);
        // A failed login ends here, before the password or any record is stored.
        if (!opened.ok()) co_return command_error_from_core(std::move(opened).error());
        co_await state.services().imap.logout(std::move(*opened));
    }

    auto stored = co_await store_password(state, email, std::move(password));
    if (!stored) co_return std::move(stored).error();

    // manage keeps the first AdditionLocks and drops later ones, so all sign-ins share one map.
    // The pointer is held in a local declared before the guard: the map has just a weak reference,
    // and the mutex must outlive the guard.
    auto addition = app.states.manage(std::make_shared<AdditionLocks>())->for_address(email);
    auto guard = co_await addition->lock();

    // Looked up after the lock is taken, so a second sign-in of the same address finds the record
    // the first one stored and reuses its id.
    const auto existing = account_by_email(state.store(), email);
    AccountRecord record = build_record(state.store(), email, std::move(accepted), existing);
    // A known account keeps its id, so its session is closed before the new settings replace the
    // old ones.
    co_await close_account_session(state, record.id);
    // Passes a copy, since the record is used again below.
    auto saved = upsert_account(state.store(), record);
    if (!saved) {
        if (!existing) {
            // A new account that could not be saved must not linger in memory or in the keyring.
            forget_account_record(state.store(), record.id);
            co_await delete_password(state, email);
        }
        co_return std::move(saved).error();
    }

    // Reached after a successful save. The address lock is still held until the coroutine returns,
    // so the starts below happen under it as well.
    report_login(app.runtime, *service, email, state.store().device_id);
    start_sync(app, record);
    start_scheduler(app, record);
    co_return record;
}

}  // namespace

asio::awaitable<Answer> add_account(CommandContext& ctx, AppState& state, AddAccountArgs args) {
    std::string address = normalise_address(args.email);
    // No address is longer than a forward path can carry; the service would be asked in vain.
    if (address.size() > max_address_bytes) co_return fail(CommandError{"invalidEmail", "invalidEmail"});
    auto added = co_await sign_in(ctx.app(), state, std::move(address), std::move(args.password));
    if (!added) co_return fail(added.error());
    co_return json_answer(account_view_json(account_view_from_record(*added)));
}

}  // namespace pelora_lib::commands
