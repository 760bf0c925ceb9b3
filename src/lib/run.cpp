/*
 * Starts the process, wires the shell to the application and runs the event loop until exit. run
 * reads the test switches first, because they shape the shell's options, then creates the shell,
 * the run time and the application. Handlers and hooks are registered before build, which receives
 * the configuration. That configuration is made on a separate thread by build_context. Nothing
 * returns to the caller: each path ends the process, and the normal one flushes its output by
 * hand.
 */
#include "lib/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include "base/log.hpp"
#include "commands/dispatch.hpp"
#include "events/mail_event.hpp"
#include "lib/runtime.hpp"
#include "mail_io/mail_job_control.hpp"
#include "print/print_documents.hpp"
#include "schedule/scheduler_loop.hpp"
#include "shell/fatal.hpp"

namespace pelora_lib {

namespace {

using nlohmann::json;

// Shared between the two threads and kept on build_context's stack, so that function must join
// before it reads the result or returns.
struct StartupJob {
    shell::ShellConfig config;
    std::optional<std::string> error;
};

void* startup_thread(void* p) {
    auto* job = static_cast<StartupJob*>(p);
    // An exception that left a thread's start function would terminate the process, so it is
    // carried back as text.
    try {
        job->error = generate_context(job->config);
    } catch (const std::exception& e) {
        job->error = e.what();
    }
    return nullptr;
}

shell::ShellConfig build_context() {
    StartupJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The stack size is set explicitly, so it does not depend on the process's limits.
    pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, startup_thread, &job);
    pthread_attr_destroy(&attr);
    // pthread functions return their error code rather than setting errno, hence strerror(rc).
    if (rc != 0) shell::fatal_exit(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    if (job.error) {
        std::fprintf(stderr, "the generated application context failed during its creation: %s\n", job.error->c_str());
        std::fflush(stderr);
        // _exit skips destructors and exit handlers, and does not flush stdio, which is why stderr
        // is flushed above.
        _exit(101);
    }
    return std::move(job.config);
}

bool flag(int argc, char** argv, std::string_view name) {
    // Starts at 1 to pass over the program name, and compares whole arguments.
    for (int i = 1; i < argc; ++i)
        if (argv[i] == name) return true;
    return false;
}

// Test runs only (--automation and VELOMIR_E2E=1): scripted dialog answers, a shorter scheduler
// period, a foreign origin the driver may load, an opener that writes to a file, and commands that
// emit one "mail-event", open a run-time window and echo a text.
constexpr std::string_view kTestEmitCommand = "e2e_emit_mail_event";
constexpr std::string_view kTestOpenCommand = "e2e_open_window";
// Answers its text as it came: the bridge's own cost for a message, the benchmarks' baseline.
constexpr std::string_view kTestEchoCommand = "e2e_echo";

// True means the command was answered, a refusal included, and the caller must not dispatch it
// again. False leaves the invocation untouched for the normal commands.
bool test_command(App& app, shell::Invocation& inv) {
    if (inv.command == kTestEmitCommand) {
        auto payload = inv.args.find("payload");
        // A call without a payload emits JSON null.
        emit_mail_event(app.shell, payload == inv.args.end() ? json(nullptr) : *payload);
        inv.responder->resolve_null();
        return true;
    }
    if (inv.command == kTestEchoCommand) {
        auto text = inv.args.find("text");
        if (text == inv.args.end() || !text->is_string()) inv.responder->reject_text("e2e_echo takes a text");
        else inv.responder->resolve(shell::json_string(text->get_ref<const std::string&>()));
        return true;
    }
    if (inv.command == kTestOpenCommand) {
        std::string label = inv.args.value("label", "");
        auto spec = run_time_window(label, "Velomir");
        if (!spec) {
            inv.responder->reject_text("no window kind for this label");
            return true;
        }
        // The callback holds its own copy of the responder, because it may run after this function
        // has returned and the invocation is gone.
        app.shell.open_window(*spec, [responder = inv.responder](std::optional<std::string> error) {
            if (error) responder->reject_text(*error);
            else responder->resolve_null();
        });
        return true;
    }
    return false;
}

}  // namespace

void run(int argc, char** argv) {
    // The log comes first, so the steps after it can already write to it.
    if (!kavrin_core::log::install()) shell::fatal_exit(kavrin_core::log::install_failure_text);
    shell::ShellOptions options;
    options.automation = flag(argc, argv, "--automation");
    const char* e2e = std::getenv("VELOMIR_E2E");
    // The flag and the variable are both required; one alone enables none of the hooks below.
    bool test_hooks = options.automation && e2e && std::string_view(e2e) == "1";
    std::chrono::milliseconds job_pause{0};
    std::chrono::milliseconds scheduler_period{0};
    if (test_hooks) {
        if (const char* p = std::getenv("VELOMIR_E2E_JOB_PAUSE_MS")) job_pause = std::chrono::milliseconds(std::atoi(p));
        if (const char* p = std::getenv("VELOMIR_E2E_SCHEDULER_PERIOD_MS"))
            scheduler_period = std::chrono::milliseconds(std::atoi(p));
        if (const char* d = std::getenv("VELOMIR_E2E_DIALOGS")) {
            // With exceptions turned off, unreadable text gives a discarded value that is not an
            // array. The answer list then stays empty, but scripted dialogs are still switched on.
            json answers = json::parse(d, nullptr, false);
            if (answers.is_array())
                for (auto& a : answers) options.scripted_dialogs.push_back(a);
            options.scripted_dialogs_enabled = true;
        }
        if (const char* o = std::getenv("VELOMIR_E2E_FOREIGN_ORIGIN")) options.test_foreign_origin = o;
        if (const char* l = std::getenv("VELOMIR_E2E_OPENER_LOG")) options.test_opener_log = l;
        if (const char* s = std::getenv("VELOMIR_E2E_PAGE_SCRIPT")) options.test_page_script = s;
        if (const char* p = std::getenv("VELOMIR_E2E_DIALOG_LOG")) {
            std::string log = p;
            // The path is captured by value, since the callback outlives this block.
            options.test_dialog_asked = [log] {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                if (FILE* f = std::fopen(log.c_str(), "a")) {
                    // One monotonic instant per line, in nanoseconds: 12 s and 5 ns are written as
                    // 12000000005.
                    std::fprintf(f, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
                    std::fclose(f);
                }
            };
        }
        if (const char* p = std::getenv("VELOMIR_E2E_PRINT_LOG")) {
            std::string log = p;
            options.test_print_request = [log](std::string_view label) {
                if (FILE* f = std::fopen(log.c_str(), "a")) {
                    // A string_view need not end in NUL, so its length is passed to the format.
                    std::fprintf(f, "%.*s\n", static_cast<int>(label.size()), label.data());
                    std::fclose(f);
                }
            };
        }
    }

    // Shell, run time and application live until the process ends.
    auto* desktop = shell::create_desktop_shell(std::move(options)).release();
    auto* runtime = new Runtime();
    auto* app = new App{*desktop, runtime->io().get_executor(), runtime->blocking().get_executor(), {}};
    // every scheduler of the run, started at set-up or for an account added later, ticks this often
    if (scheduler_period.count() > 0) {
        // Managed before set-up runs, so schedulers started there can already find the timings.
        SchedulerTimings timings;
        timings.period = scheduler_period;
        app->states.manage(std::make_shared<SchedulerTimings>(std::move(timings)));
    }

    // Until set-up registers the document store every request gets 404.
    desktop->set_print_scheme_handler([app](shell::PrintRequest request, std::function<void(shell::PrintResponse)> respond) {
        // The store is fetched anew for each request, so the handler can be installed before the
        // store exists; until then it passes a null pointer on.
        auto docs = app->states.get<print::PrintDocumentStore>();
        respond(print::serve_print_document(docs.get(), request));
    });
    desktop->add_notifications();
    desktop->add_dialogs();
    desktop->add_opener();
    desktop->set_setup_hook([app, job_pause] {
        // The pause is applied after setup_app has succeeded, and only when a MailJobControl is
        // registered by then.
        auto error = setup_app(*app);
        if (!error && job_pause.count() > 0)
            if (auto job = app->states.get<MailJobControl>()) job->batch_pause = job_pause;
        return error;
    });
    desktop->set_command_handler([app, test_hooks](shell::Invocation& inv) {
        // Test commands are tried first, and whatever they do not answer goes on to the normal
        // dispatch.
        if (test_hooks && test_command(*app, inv)) return true;
        return commands::dispatch_command(*app, inv);
    });

    shell::ShellConfig config = build_context();
    if (test_hooks) {
        // The existing rule is copied before it is replaced, so the new callback can consult it
        // without calling itself.
        auto allowed = config.permissions.command_allowed;
        config.permissions.command_allowed = [allowed](std::string_view label, std::string_view command) {
            bool test = command == kTestEmitCommand || command == kTestOpenCommand || command == kTestEchoCommand;
            // Test commands are open to the "main" window alone; for everything else the original
            // rule decides, and an empty rule refuses.
            return (label == "main" && test) || (allowed && allowed(label, command));
        };
    }

    if (auto error = desktop->build(std::move(config))) shell::fatal_exit("error while running Velomir: " + *error);
    int code = desktop->run_loop();
    // _exit flushes neither the log nor stdio, so both are flushed here before the loop's code
    // becomes the exit status.
    kavrin_core::log::flush();
    std::fflush(stdout);
    _exit(code);
}

}  // namespace pelora_lib
