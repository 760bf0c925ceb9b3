/*
 * Sets up one account in a temporary directory, runs the mail watcher for it on real run time
 * threads and lets the test thread look on. The watcher's events land as JSON text in the shell;
 * the waiting methods poll that record from its beginning, so nothing is missed between two waits.
 * Coroutines reach the run time through run(), which blocks the caller. The watcher starts only on
 * request, and the destructor stops it, then closes the account's session, then stops the run
 * time.
 */
#pragma once
// The watcher on the program's multi-threaded run time: a recording shell, passwords in memory (or a
// backend the test scripts), the mailbox layer's pooled sessions, and waits on the events.
//
//   SyncFixture f{host, port, email, password};
//   f.start(f.quick());                        start_sync with times in milliseconds
//   f.wait_for([](auto& ev) { ... });          the events so far once the predicate holds on them

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/async/strand.hpp"
#include "state/mail_session.hpp"
#include "harness.hpp"
#include "app/app.hpp"
#include "lib/runtime.hpp"
#include "state/app_state.hpp"
#include "store/records.hpp"
#include "store/store.hpp"
#include "support/fake_imap.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"
#include "sync/start_sync.hpp"

namespace sync_test {

using namespace std::chrono_literals;
namespace hv = velomir_harness;
namespace pl = pelora_lib;
using nlohmann::json;
using Events = std::vector<json>;

inline std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

inline std::string message(std::string_view subject) {
    return "From: Lina <lina@example.org>\r\nTo: Me <me@example.org>\r\nSubject: " + std::string(subject) +
           "\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nHello.\r\n";
}

// Notes when each event was handed to the shell.
class TimedShell : public pelora_test::RecordingShell {
public:
    using RecordingShell::RecordingShell;
    bool emit_text(std::string_view label, std::string_view event, pl::shell::JsonText payload) override {
        // Read before the base class records the event, so the time spent recording does not count
        // in the measured gaps.
        const auto now = std::chrono::steady_clock::now();
        const bool ok = RecordingShell::emit_text(label, event, std::move(payload));
        std::lock_guard lock(m_);
        times_.push_back(now);
        return ok;
    }
    std::vector<std::chrono::steady_clock::time_point> times() const {
        std::lock_guard lock(m_);
        return times_;
    }

private:
    mutable std::mutex m_;
    std::vector<std::chrono::steady_clock::time_point> times_;
};

class SyncFixture {
public:
    // Without a password nothing is stored and a lookup finds no entry. A backend passed as
    // `secrets` replaces memory_ entirely and must hold the password itself.
    SyncFixture(std::string host, std::uint16_t port, std::string email, std::optional<std::string> password,
                std::shared_ptr<pl::SecretBackend> secrets = nullptr,
                std::shared_ptr<pl::AccountService> service = nullptr, std::string base_url = "")
        : memory_(std::make_shared<pelora_test::MemorySecrets>()) {
        state = app.states.manage(std::make_shared<pl::AppState>(
            pl::load_store(dir.path()), std::move(base_url),
            pl::AppServices{rt.blocking().get_executor(), secrets ? secrets : memory_,
                            pl::mailbox_session_backend(connect_options()), std::move(service)}));
        account.id = "acct-1";
        account.email = email;
        account.display_name = "Me";
        account.imap = {std::move(host), port, kavrin_core::Security::Plain};
        account.smtp = account.imap;
        state->store().accounts.push_back(account);
        if (password) memory_->entries[{"Velomir", lower(email)}] = *password;
    }
    SyncFixture(hv::Dovecot& d, const hv::MailUser& u) : SyncFixture(d.host(), d.imap_port(), u.name, u.password) {}
    ~SyncFixture() {
        // The order matters: a watcher still running could use the pooled session again, and
        // closing that session needs the run time alive, because run() waits on it.
        for (const auto& a : state->store().accounts) pl::stop_sync_task(*state, a.id);
        run([](pl::AppState& s, std::string id) -> asio::awaitable<void> { co_await pl::close_account_session(s, id); }(
                *state, account.id));
        rt.stop();
    }

    static kavrin_core::imap::ConnectOptions connect_options() {
        kavrin_core::imap::ConnectOptions o;
        o.connect_timeout = 2s;
        o.greeting_timeout = 5s;
        o.limits.read_timeout = 10s;
        o.limits.write_timeout = 10s;
        return o;
    }
    // Pauses and cycles in milliseconds.
    static pl::SyncTimings quick(std::chrono::milliseconds first_backoff = 50ms,
                                 std::chrono::milliseconds max_backoff = 400ms) {
        pl::SyncTimings t;
        t.first_backoff = first_backoff;
        t.max_backoff = max_backoff;
        t.idle.cycle = 20s;
        t.idle.poll = 100ms;
        t.connect = connect_options();
        return t;
    }

    void start(pl::SyncTimings t) { pl::start_sync(app, account, t); }
    // Has to be taken before a stop, which removes the entry from sync_tasks.
    kavrin_core::async::TaskHandle task() const { return state->sync_tasks.find(account.id); }

    // Runs a coroutine on the run time and waits for it.
    void run(asio::awaitable<void> a, std::chrono::seconds limit = 30s) {
        // Shared with the coroutine, so that one still running after the limit does not write to a
        // promise that is gone. ASSERT_EQ below leaves only this method, not the calling test.
        // Never call it on a run time thread, which it would block.
        auto done = std::make_shared<std::promise<void>>();
        auto f = done->get_future();
        // Takes what it needs as parameters, which move into the coroutine frame; captures would
        // live in `wrap` and end with this call.
        auto wrap = [](asio::awaitable<void> inner, std::shared_ptr<std::promise<void>> p) -> asio::awaitable<void> {
            co_await std::move(inner);
            p->set_value();
        };
        kavrin_core::async::spawn_on_strand(rt.io().get_executor(), wrap(std::move(a), done));
        ASSERT_EQ(f.wait_for(limit), std::future_status::ready);
    }

    Events events() const {
        Events out;
        for (const auto& e : shell.emitted()) out.push_back(json::parse(e.payload));
        return out;
    }
    std::vector<std::string> texts() const {
        // The raw payloads show the key order; events() loses it, since json sorts object keys
        // when it parses.
        std::vector<std::string> out;
        for (const auto& e : shell.emitted()) out.push_back(e.payload);
        return out;
    }
    // The events once `done` holds on them; fails the test (and answers them) after the limit.
    Events wait_for(const std::function<bool(const Events&)>& done, std::chrono::milliseconds limit = 15s) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            auto ev = events();
            if (done(ev)) return ev;
            std::this_thread::sleep_for(10ms);
        }
        auto ev = events();
        // ADD_FAILURE does not end the test, so a caller that indexes into the answer must check
        // its size first.
        ADD_FAILURE() << "events so far: " << json(ev).dump();
        return ev;
    }
    // An empty `state` matches any. With one idle syncState and one newMail, counting "syncState"
    // gives 1 and "syncState" with "offline" gives 0. Each event must have a "type", as operator[]
    // on a const object requires the key.
    static std::size_t count(const Events& ev, const std::string& type, const std::string& state = {}) {
        std::size_t n = 0;
        for (const auto& e : ev)
            if (e["type"] == type && (state.empty() || e.value("state", "") == state)) ++n;
        return n;
    }
    Events wait_count(const std::string& type, std::size_t n, const std::string& state = {},
                      std::chrono::milliseconds limit = 15s) const {
        return wait_for([&](const Events& ev) { return count(ev, type, state) >= n; }, limit);
    }

    // app is built from shell and rt, so they come before it and are destroyed after it. state is
    // set in the constructor body, when memory_ is ready although it is declared last.
    pelora_test::TempDir dir;
    TimedShell shell;
    pl::Runtime rt{4, 2};
    pl::App app{shell, rt.io().get_executor(), rt.blocking().get_executor(), {}};
    std::shared_ptr<pl::AppState> state;
    pl::AccountRecord account;

private:
    std::shared_ptr<pelora_test::MemorySecrets> memory_;
};

// The user's IMAP connections as `doveadm who` counts them.
inline int connections_of(hv::Dovecot& d, const std::string& user) {
    const std::string who = d.who();
    std::size_t at = 0;
    // Only a match at the start of a line counts: for "a@x" the line "ba@x 2" is passed over and
    // "a@x 1" gives 1. A user with no line gives 0.
    while ((at = who.find(user + " ", at)) != std::string::npos) {
        if (at == 0 || who[at - 1] == '\n') {
            std::size_t p = at + user.size();
            while (p < who.size() && who[p] == ' ') ++p;
            return std::atoi(who.c_str() + p);
        }
        at += user.size();
    }
    return 0;
}

}  // namespace sync_test
