#pragma once
// The program on its real run time (four I/O threads, two blocking) with one account, "bench", on a
// harness Dovecot and its password in memory. run() blocks until a coroutine, spawned on a strand of
// the I/O threads, has finished.

#include <future>
#include <memory>

#include "app/app.hpp"
#include "base/async/strand.hpp"
#include "harness.hpp"
#include "lib/runtime.hpp"
#include "state/app_state.hpp"
#include "state/mail_session.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace velomir_bench {

template <class Shell = pelora_test::RecordingShell>
struct RuntimeProgram {
    pelora_test::TempDir dir;
    Shell shell;
    pelora_lib::Runtime rt{4, 2};
    pelora_lib::App app{shell, rt.io().get_executor(), rt.blocking().get_executor(), {}};
    std::shared_ptr<pelora_test::MemorySecrets> secrets = std::make_shared<pelora_test::MemorySecrets>();
    std::shared_ptr<pelora_lib::AppState> state;
    pelora_lib::AccountRecord account;

    RuntimeProgram(const velomir_harness::Dovecot& d, const velomir_harness::MailUser& u) {
        state = app.states.manage(std::make_shared<pelora_lib::AppState>(
            pelora_lib::load_store(dir.path()), "",
            pelora_lib::AppServices{rt.blocking().get_executor(), secrets, pelora_lib::mailbox_session_backend(),
                                    nullptr}));
        account.id = "bench";
        account.email = u.name;
        account.imap = {d.host(), d.imap_port(), kavrin_core::Security::Plain};
        account.smtp = account.imap;
        state->store().accounts.push_back(account);
        secrets->entries[{"Velomir", u.name}] = u.password;
    }
    void run(asio::awaitable<void> a) {
        auto done = std::make_shared<std::promise<void>>();
        auto f = done->get_future();
        auto wrap = [](asio::awaitable<void> inner, std::shared_ptr<std::promise<void>> p) -> asio::awaitable<void> {
            co_await std::move(inner);
            p->set_value();
        };
        kavrin_core::async::spawn_on_strand(rt.io().get_executor(), wrap(std::move(a), done));
        f.wait();
    }
};

}  // namespace velomir_bench
