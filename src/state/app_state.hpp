#pragma once
// The one shared application state: the Store, the account service, and the per-account maps of
// sessions, folders, background tasks and scheduler memory. Lives for the whole process.
//
// Map locks other than `sessions_lock` are plain mutexes held for one map operation only, never
// nested and never across a wait.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "base/async/async_mutex.hpp"
#include "base/async/notify.hpp"
#include "base/async/task_handle.hpp"
#include "errors/command_error.hpp"
#include "files/picked_files.hpp"
#include "imap/folders/list.hpp"
#include "secrets/credentials.hpp"
#include "state/schedulers.hpp"
#include "state/session.hpp"
#include "state/smtp_size_cache.hpp"
#include "state/sync_tasks.hpp"
#include "store/store.hpp"

namespace pelora_lib {

class AccountService;   // base URL and HTTP client of the account service
struct SmtpSettings;     // compose/sending.hpp

// A listing as list_folders_status answers it; the folder cache keeps it whole.
using FolderList = std::vector<kavrin_core::imap::Folder>;

// One of an account's two pooled sessions: a fair async lock over an optional session.
struct SessionSlot {
    kavrin_core::async::AsyncMutex lock;
    std::optional<kavrin_core::imap::ImapSession> session;  // guarded by `lock`
};
using SlotList = std::array<std::shared_ptr<SessionSlot>, 2>;

// The exclusive use of a slot until this goes away (success, failure or the task's abort).
class HeldSlot {
public:
    HeldSlot(std::shared_ptr<SessionSlot> slot, kavrin_core::async::AsyncMutex::Guard guard, std::size_t index)
        : slot_(std::move(slot)), guard_(std::move(guard)), index_(index) {}
    HeldSlot(HeldSlot&&) = default;
    HeldSlot& operator=(HeldSlot&&) = default;

    std::size_t index() const { return index_; }
    kavrin_core::imap::ImapSession* session() const { return slot_->session ? &*slot_->session : nullptr; }
    void put_session(kavrin_core::imap::ImapSession s) { slot_->session.emplace(std::move(s)); }
    std::optional<kavrin_core::imap::ImapSession> take_session() { return std::exchange(slot_->session, std::nullopt); }
    void release() { guard_.unlock(); }

private:
    std::shared_ptr<SessionSlot> slot_;  // declared first: the guard goes before its mutex
    kavrin_core::async::AsyncMutex::Guard guard_;
    std::size_t index_;
};

// What the state is built with besides the Store.
struct AppServices {
    asio::any_io_executor blocking;               // the pool for work that blocks (libsecret)
    std::shared_ptr<SecretBackend> secrets;       // the Secret Service unless a test says otherwise
    SessionBackend imap;                          // opens and ends pooled sessions
    std::shared_ptr<AccountService> account_service;
};

class AppState {
public:
    AppState(std::unique_ptr<Store> store, std::string base_url, AppServices services);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    Store& store() { return *store_; }
    const Store& store() const { return *store_; }
    const std::string& base_url() const { return base_url_; }
    const AppServices& services() const { return services_; }
    AccountService* account_service() const { return services_.account_service.get(); }

    kavrin_core::async::AsyncMutex sessions_lock;
    std::map<std::string, std::shared_ptr<SlotList>, std::less<>> sessions;

    std::mutex folders_lock;
    std::map<std::string, FolderList, std::less<>> folders;

    SyncTasks sync_tasks;

    Schedulers schedulers;

    SmtpSizeCache smtp_limits;
    // SMTP limits and trust of the tests; set before the first command. None: the system's.
    std::shared_ptr<const SmtpSettings> smtp_settings;

    // Paths the attachment dialog answered; the message builder reads no other.
    ChosenAttachments chosen_attachments;

private:
    std::unique_ptr<Store> store_;
    std::string base_url_;
    AppServices services_;
};

// --- passwords, on the blocking pool ---------------------------------------------------------

asio::awaitable<CommandResult<std::string>> read_password(AppState& state, std::string email);
asio::awaitable<CommandResult<void>> save_password(AppState& state, std::string email, std::string password);
asio::awaitable<void> delete_password(AppState& state, std::string email);

// --- session slots -----------------------------------------------------------------------------

// LastWithSession (the scheduler's): the last slot when it is free and holds a session, otherwise
// what FirstFree gives, so the preference alone never makes a connection.
enum class SlotChoice { FirstFree, LastWithSession };

// Tries both slots in order without waiting; when both are held waits for slot 0 alone, first come
// first served. Never fails, no time-out.
asio::awaitable<HeldSlot> account_session_slot(AppState& state, std::string_view account_id,
                                               SlotChoice choice = SlotChoice::FirstFree);

// Fills an empty held slot: password, settings, open. The slot stays empty on failure.
asio::awaitable<CommandResult<void>> fill_session(AppState& state, const AccountRecord& account, HeldSlot& held);

// Removes the account's slots, waits for each holder in turn and logs its session out, then drops
// the cached folders and SMTP limit.
asio::awaitable<void> close_account_session(AppState& state, std::string account_id);

namespace detail {
template <class A>
struct awaitable_value;
template <class T>
struct awaitable_value<asio::awaitable<T>> {
    using type = T;
};
template <class R>
struct result_value;
template <class T>
struct result_value<kavrin_core::Result<T>> {
    using type = T;
};
}  // namespace detail

// Take a slot, connect when it is empty, run `op(im::ImapSession&)` (an awaitable Result<T>); after a
// first Network failure drop the session, connect anew and run once more. Failures of the
// operation come back as command_error_from_core.
template <class Op>
auto with_account_session(AppState& state, const AccountRecord& account, Op op,
                          SlotChoice choice = SlotChoice::FirstFree)
    -> asio::awaitable<CommandResult<typename detail::result_value<
        typename detail::awaitable_value<std::invoke_result_t<Op&, kavrin_core::imap::ImapSession&>>::type>::type>> {
    using T = typename detail::result_value<
        typename detail::awaitable_value<std::invoke_result_t<Op&, kavrin_core::imap::ImapSession&>>::type>::type;
    HeldSlot held = co_await account_session_slot(state, account.id, choice);
    bool retried = false;
    for (;;) {
        if (held.session() == nullptr) {
            auto filled = co_await fill_session(state, account, held);
            if (!filled.ok()) co_return std::move(filled).error();
        }
        kavrin_core::Result<T> r = co_await op(*held.session());
        if (r.ok()) {
            if constexpr (std::is_void_v<T>)
                co_return CommandResult<void>{};
            else
                co_return std::move(r).value();
        }
        if (r.error().kind == kavrin_core::ErrorKind::Network && !retried) {
            held.take_session().reset();  // closed without LOGOUT
            retried = true;
            continue;
        }
        co_return command_error_from_core(std::move(r).error());
    }
}

// --- folder cache ------------------------------------------------------------------------------

std::optional<FolderList> cached_folders(AppState& state, std::string_view account_id);
void cache_folder_list(AppState& state, std::string_view account_id, FolderList folders);
void forget_folder_list(AppState& state, std::string_view account_id);

// The cached list, or a listing through the pool (cached on success). The lister is the mailbox
// layer's list_folders_status.
using FolderLister = std::function<asio::awaitable<kavrin_core::Result<FolderList>>(kavrin_core::imap::ImapSession&)>;
asio::awaitable<CommandResult<FolderList>> cached_folder_list(AppState& state, const AccountRecord& account,
                                                              FolderLister list_folders_status);

// --- background task handles -------------------------------------------------------------------

inline constexpr std::chrono::seconds scheduler_stop_limit{90};

// Stores the watcher's handle; a handle it replaces is aborted, never just dropped.
void put_sync_task(AppState& state, std::string_view account_id, kavrin_core::async::TaskHandle task);
// Removes and aborts the watcher; does not wait.
void stop_sync_task(AppState& state, std::string_view account_id);

// Stores the scheduler's handle; one it replaces is told to stop (flag and wake-up).
void put_scheduler(AppState& state, std::string_view account_id, SchedulerHandle handle);
// Removes the entry, then raises its stop flag and wakes it once.
std::optional<SchedulerHandle> take_scheduler(AppState& state, std::string_view account_id);
// take_scheduler, then waits for the task to end for at most `limit` (WARN when it is still busy).
asio::awaitable<void> stop_scheduler(AppState& state, std::string account_id,
                                     std::chrono::steady_clock::duration limit = scheduler_stop_limit);

}  // namespace pelora_lib
