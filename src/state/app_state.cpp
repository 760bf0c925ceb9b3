/*
 * Runs the work behind the shared application state: password calls on a blocking pool, two pooled
 * IMAP sessions per account, cached folder listings and background task handles. A command takes a
 * slot, fills it if it is empty, and runs its operation while holding it. sessions_lock guards the
 * account map and each slot's own lock guards its session, so waiting on one busy account does not
 * hold up the others.
 */
#include "state/app_state.hpp"

#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "base/log.hpp"

namespace pelora_lib {

using kavrin_core::async::TaskHandle;

kavrin_core::imap::ConnectionSettings connection_settings(const AccountRecord& account) {
    return kavrin_core::imap::connection_settings(account.email, account.imap, account.smtp);
}

AppState::AppState(std::unique_ptr<Store> store, std::string base_url, AppServices services)
    : store_(std::move(store)), base_url_(std::move(base_url)), services_(std::move(services)) {
    // The password functions dereference this pointer, so a missing backend is replaced before any
    // of them can run.
    if (!services_.secrets) services_.secrets = secret_service_backend();
}

// --- passwords ---------------------------------------------------------------------------------

namespace {

// Runs a blocking call on the pool and resumes the caller on its own executor. (co_spawn with a
// function object is avoided: g++ 12 mishandles the closure's copy in the spawned frame.)
template <class F>
auto on_blocking_pool(const AppState& state, F f) -> asio::awaitable<decltype(f())> {
    using R = decltype(f());
    std::optional<R> out;
    const asio::any_io_executor pool = state.services().blocking;
    // The frame, and with it `out` and `f`, stays put while the call runs.
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
        [&out, &f, pool](auto handler) {
            // Counts as outstanding work on the caller's executor while f runs elsewhere;
            // otherwise its event loop could run dry and return before the result is back.
            auto work = asio::make_work_guard(asio::get_associated_executor(handler));
            asio::post(pool, [&out, &f, handler = std::move(handler), work = std::move(work)]() mutable {
                out.emplace(f());
                auto ex = work.get_executor();
                work.reset();
                // Completion goes through the caller's executor, so the code after co_await does
                // not continue on the pool thread. It comes after emplace, so `out` holds a value
                // by then.
                asio::dispatch(ex, std::move(handler));
            });
        },
        asio::use_awaitable);
    co_return std::move(*out);
}

}  // namespace

// Plain functions, not coroutines: g++ 12 builds a lambda that init-captures a coroutine's own
// parameter from the caller's copy, not the frame's.
asio::awaitable<CommandResult<std::string>> read_password(AppState& state, std::string email) {
    // The closure owns its email and a share of the backend, since it runs after this function has
    // returned. The inner call is the overload taking a backend, not a recursion.
    return on_blocking_pool(state, [backend = state.services().secrets, email = std::move(email)] {
        return read_password(*backend, email);
    });
}

asio::awaitable<CommandResult<void>> save_password(AppState& state, std::string email, std::string password) {
    return on_blocking_pool(state, [backend = state.services().secrets, email = std::move(email),
                                    password = std::move(password)] { return save_password(*backend, email, password); });
}

asio::awaitable<void> delete_password(AppState& state, std::string email) {
    // The helper keeps its result in an optional, which cannot hold void, so the job returns a
    // dummy 0 that this wrapper drops. The awaitable is a parameter, not a capture, so it outlives
    // the temporary lambda.
    return [](asio::awaitable<int> done) -> asio::awaitable<void> { co_await std::move(done); }(
        on_blocking_pool(state, [backend = state.services().secrets, email = std::move(email)] {
            delete_password(*backend, email);
            return 0;
        }));
}

// --- session slots -----------------------------------------------------------------------------

asio::awaitable<HeldSlot> account_session_slot(AppState& state, std::string_view account_id, SlotChoice choice) {
    std::shared_ptr<SlotList> slots;
    {
        // Released before any slot is waited for. account_id is a view, so its text must stay
        // alive across this wait.
        auto guard = co_await state.sessions_lock.lock();
        auto it = state.sessions.find(account_id);
        if (it == state.sessions.end()) {
            auto fresh = std::make_shared<SlotList>();
            for (auto& s : *fresh) s = std::make_shared<SessionSlot>();
            it = state.sessions.emplace(std::string(account_id), std::move(fresh)).first;
        }
        // Shared ownership keeps the list alive if close_account_session removes it from the map
        // meanwhile.
        slots = it->second;
    }
    if (choice == SlotChoice::LastWithSession) {
        const std::size_t last = slots->size() - 1;
        // With two slots, last is 1. If slot 1 is free but empty, g is released at the end of this
        // if, and the loop below tries slot 0 and then slot 1 again.
        if (auto g = (*slots)[last]->lock.try_lock(); g && (*slots)[last]->session)
            co_return HeldSlot((*slots)[last], std::move(*g), last);
    }
    for (std::size_t i = 0; i < slots->size(); ++i) {
        if (auto g = (*slots)[i]->lock.try_lock()) co_return HeldSlot((*slots)[i], std::move(*g), i);
    }
    // Both busy: queue on slot 0 alone, even if slot 1 frees up first.
    auto g = co_await (*slots)[0]->lock.lock();
    co_return HeldSlot((*slots)[0], std::move(g), 0);
}

asio::awaitable<CommandResult<void>> fill_session(AppState& state, const AccountRecord& account, HeldSlot& held) {
    auto password = co_await read_password(state, account.email);
    if (!password.ok()) co_return std::move(password).error();
    auto opened = co_await state.services().imap.open(connection_settings(account), std::move(*password));
    if (!opened.ok()) co_return command_error_from_core(std::move(opened).error());
    held.put_session(std::move(*opened));
    co_return CommandResult<void>{};
}

asio::awaitable<void> close_account_session(AppState& state, std::string account_id) {
    std::shared_ptr<SlotList> slots;
    {
        auto guard = co_await state.sessions_lock.lock();
        if (auto it = state.sessions.find(account_id); it != state.sessions.end()) {
            // Once the entry is gone, a new request for this account builds a fresh list instead
            // of queueing on these slots.
            slots = std::move(it->second);
            state.sessions.erase(it);
        }
    }
    if (slots) {
        for (auto& slot : *slots) {
            // Waits for the current holder, so its session is not logged out in mid-operation. The
            // guard lasts through the logout and goes before the next slot's turn.
            auto guard = co_await slot->lock.lock();
            // Leaves the slot empty; a bare move would leave an engaged optional around a
            // moved-from session.
            if (auto session = std::exchange(slot->session, std::nullopt))
                co_await state.services().imap.logout(std::move(*session));
        }
    }
    {
        std::lock_guard lock(state.folders_lock);
        state.folders.erase(account_id);
    }
    state.smtp_limits.forget(account_id);
}

// --- folder cache ------------------------------------------------------------------------------

std::optional<FolderList> cached_folders(AppState& state, std::string_view account_id) {
    std::lock_guard lock(state.folders_lock);
    auto it = state.folders.find(account_id);
    if (it == state.folders.end()) return std::nullopt;
    // A copy made under the lock, so the caller can read it without locking. An empty list still
    // counts as cached.
    return it->second;
}

void cache_folder_list(AppState& state, std::string_view account_id, FolderList folders) {
    std::lock_guard lock(state.folders_lock);
    state.folders.insert_or_assign(std::string(account_id), std::move(folders));
}

void forget_folder_list(AppState& state, std::string_view account_id) {
    std::lock_guard lock(state.folders_lock);
    if (auto it = state.folders.find(account_id); it != state.folders.end()) state.folders.erase(it);
}

asio::awaitable<CommandResult<FolderList>> cached_folder_list(AppState& state, const AccountRecord& account,
                                                              FolderLister list_folders_status) {
    if (auto cached = cached_folders(state, account.id)) co_return std::move(*cached);
    auto listed = co_await with_account_session(
        state, account, [&](kavrin_core::imap::ImapSession& s) { return list_folders_status(s); });
    if (!listed.ok()) co_return std::move(listed).error();
    // Caches a copy, because the original is moved to the caller next. A failed listing has
    // already returned, so the next call lists again.
    cache_folder_list(state, account.id, *listed);
    co_return std::move(*listed);
}

// --- background task handles -------------------------------------------------------------------

void put_sync_task(AppState& state, std::string_view account_id, TaskHandle task) {
    state.sync_tasks.put(account_id, std::move(task));
}

void stop_sync_task(AppState& state, std::string_view account_id) { state.sync_tasks.stop(account_id); }

void put_scheduler(AppState& state, std::string_view account_id, SchedulerHandle handle) {
    state.schedulers.put(account_id, std::move(handle));
}

std::optional<SchedulerHandle> take_scheduler(AppState& state, std::string_view account_id) {
    return state.schedulers.take(account_id);
}

asio::awaitable<void> stop_scheduler(AppState& state, std::string account_id, std::chrono::steady_clock::duration limit) {
    auto handle = take_scheduler(state, account_id);
    if (!handle) co_return;
    // The stop is already signalled, so this only waits. A second call made meanwhile finds no
    // entry and returns at once.
    const bool ended = co_await handle->task.join(limit);
    if (!ended)
        KC_LOG(Level::Warn, "pelora_lib::state", "the scheduler of account {} is still busy; it ends when its tick does",
               account_id);
}

}  // namespace pelora_lib
