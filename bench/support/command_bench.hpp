#pragma once
// What the command benchmarks share: clocks, medians, the process's peak memory, and the program's
// commands through the dispatcher against a harness Dovecot (recording shell, passwords in memory).
//
//   CommandBench b(dovecot, user);   b.call("list_messages", {{"folder", "INBOX"}})  -> answer text

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "state/mail_session.hpp"
#include "harness.hpp"
#include "state/app_state.hpp"
#include "support/fake_imap.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace velomir_bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
// The process's peak resident set so far, in KiB.
inline long peak_kb() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

struct CommandBench {
    pelora_test::TempDir dir;
    pelora_test::RecordingShell shell;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
    asio::thread_pool pool{2};
    pelora_lib::App app{shell, io.get_executor(), pool.get_executor(), {}};
    std::shared_ptr<pelora_test::MemorySecrets> secrets = std::make_shared<pelora_test::MemorySecrets>();
    std::shared_ptr<pelora_lib::AppState> state;

    CommandBench(const velomir_harness::Dovecot& d, const velomir_harness::MailUser& u) {
        state = app.states.manage(std::make_shared<pelora_lib::AppState>(
            pelora_lib::load_store(dir.path()), "",
            pelora_lib::AppServices{pool.get_executor(), secrets, pelora_lib::mailbox_session_backend(), nullptr}));
        pelora_lib::AccountRecord a;
        a.id = "bench";
        a.email = u.name;
        a.imap = {d.host(), d.imap_port(), kavrin_core::Security::Plain};
        a.smtp = a.imap;
        state->store().accounts.push_back(a);
        secrets->entries[{"Velomir", u.name}] = u.password;
    }
    // The answer's compact text, as the page would receive it.
    std::string call(const std::string& name, nlohmann::json args) {
        args["accountId"] = "bench";
        auto responder = std::make_shared<pelora_test::RecordingResponder>();
        pelora_lib::shell::Invocation inv{name, std::move(args), "main", responder};
        pelora_lib::commands::dispatch_command(app, inv);
        while (responder->calls == 0) io.run_one();
        if (!responder->ok) throw std::runtime_error(name + ": " + responder->text);
        return std::move(responder->text);
    }
};

}  // namespace velomir_bench
