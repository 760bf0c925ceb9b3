// Windows of the real GTK/WebKitGTK shell under Xvfb: the application's print_document through the
// dispatcher, the "pelora-print" scheme, the navigation filter and the print request (recorded in place
// of the dialog); the opener through GIO with a test handler; the page's bridge with answers of every size.
//
// The test XDG home (a .desktop handler and mimeapps.list) is made before GLib reads the
// environment, in main().

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include "commands/dispatch.hpp"
#include "print/print_documents.hpp"
#include "shell/gtk_shell.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

fs::path g_home;  // the test XDG home

struct Recorded {
    std::mutex lock;
    std::vector<std::string> prints;
    std::vector<std::pair<std::string, int>> served;  // label, status
};
Recorded g_recorded;

// Runs the main context until the condition holds or the limit passes.
template <class F>
bool pump_until(F done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
    }
    return true;
}
void pump_for(std::chrono::milliseconds d) {
    pump_until([] { return false; }, d);
}

// The answer of the test command: a JSON string whose envelope is `bytes` long, of characters of two,
// three and four bytes (the last a surrogate pair in the page).
std::string answer_text(std::size_t bytes, bool ok) {
    static const std::string pattern = "é€😀a";
    const std::size_t content = bytes - (ok ? 7 : 8) - 2;
    std::string text;
    while (text.size() + pattern.size() <= content) text += pattern;
    text.append(content - text.size(), 'a');
    return text;
}

class ShellWindows : public ::testing::Test {
protected:
    static pelora_lib::shell::GtkShell* shell;
    static asio::io_context* io;
    static std::thread* runner;
    static pelora_lib::App* app;
    static asio::thread_pool* pool;
    static std::shared_ptr<pelora_lib::print::PrintDocumentStore> docs;

    static void SetUpTestSuite() {
        pelora_lib::shell::ShellOptions options;
        options.test_print_request = [](std::string_view label) {
            std::lock_guard l(g_recorded.lock);
            g_recorded.prints.emplace_back(label);
        };
        shell = new pelora_lib::shell::GtkShell(std::move(options));
        io = new asio::io_context();
        pool = new asio::thread_pool(2);
        app = new pelora_lib::App{*shell, io->get_executor(), pool->get_executor(), {}};
        docs = app->states.manage(std::make_shared<pelora_lib::print::PrintDocumentStore>());
        docs->print_delay = 50ms;
        shell->set_print_scheme_handler([](pelora_lib::shell::PrintRequest request,
                                           std::function<void(pelora_lib::shell::PrintResponse)> respond) {
            auto answer = pelora_lib::print::serve_print_document(docs.get(), request);
            {
                std::lock_guard l(g_recorded.lock);
                g_recorded.served.emplace_back(request.label, answer.status);
            }
            respond(std::move(answer));
        });
        shell->add_opener();
        // the page's one command: {"bytes": n, "ok": bool} answers answer_text(n) or fails with it
        shell->set_command_handler([](pelora_lib::shell::Invocation& inv) {
            if (inv.command != "test:answer") return false;
            const bool ok = inv.args.value("ok", true);
            pelora_lib::shell::JsonText text{json(answer_text(inv.args.value("bytes", 100), ok)).dump()};
            if (ok) inv.responder->resolve(std::move(text));
            else inv.responder->reject(std::move(text));
            return true;
        });
        pelora_lib::shell::ShellConfig config;
        config.identifier = "app.velomir.guitest";
        config.permissions.command_allowed = [](std::string_view, std::string_view command) {
            return command == "test:answer";
        };
        config.read_arguments = [](std::string_view, std::string_view text) {
            return pelora_lib::shell::ArgumentsRead{json::parse(text), std::nullopt};
        };
        config.max_argument_bytes = 1024;
        auto error = shell->build(std::move(config));
        ASSERT_FALSE(error) << *error;
        runner = new std::thread([] {
            auto work = asio::make_work_guard(*io);
            io->run();
        });
        // an app window stays open throughout, so the shell never ends its loop
        bool opened = false;
        pelora_lib::shell::WindowSpec main;
        main.label = "main";
        main.title = "Velomir";
        shell->open_window(main, [&](std::optional<std::string> e) {
            EXPECT_FALSE(e);
            opened = true;
        });
        ASSERT_TRUE(pump_until([&] { return opened; }));
    }

    struct Answer {
        bool done = false;
        bool ok = false;
        std::string text;
    };
    // The command through the dispatcher; the main context runs while it works.
    Answer call(const std::string& name, json args) {
        auto responder = std::make_shared<pelora_test::RecordingResponder>();
        pelora_lib::shell::Invocation inv{name, std::move(args), "main", responder};
        EXPECT_TRUE(pelora_lib::commands::dispatch_command(*app, inv));
        // the responder is written on the run time's thread: read it once it has answered
        EXPECT_TRUE(pump_until([&] { return responder->calls > 0; }));
        return {true, responder->ok, responder->text};
    }

    std::vector<std::string> print_labels() {
        std::vector<std::string> out;
        for (const auto& l : shell->window_labels())
            if (l.starts_with("print-")) out.push_back(l);
        return out;
    }
    WebKitWebView* view_of(const std::string& label) {
        auto* w = shell->find(label);
        return w ? w->view : nullptr;
    }
    bool loaded(WebKitWebView* view) { return view && !webkit_web_view_is_loading(view); }
    std::vector<std::string> prints() {
        std::lock_guard l(g_recorded.lock);
        return g_recorded.prints;
    }
    // The text of an async function body run in the view's page, with `arg` as a string argument.
    std::string page_eval(WebKitWebView* view, const std::string& body, const std::string& arg = "") {
        std::optional<std::string> outcome;
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&args, "{sv}", "arg", g_variant_new_string(arg.c_str()));
        webkit_web_view_call_async_javascript_function(
            view, body.c_str(), -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* res, gpointer out) {
                GError* error = nullptr;
                JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
                auto* o = static_cast<std::optional<std::string>*>(out);
                if (v) {
                    char* s = jsc_value_to_string(v);
                    *o = s;
                    g_free(s);
                    g_object_unref(v);
                } else {
                    *o = std::string("no answer: ") + (error ? error->message : "");
                    if (error) g_error_free(error);
                }
            },
            &outcome);
        EXPECT_TRUE(pump_until([&] { return outcome.has_value(); }, 30s));
        return outcome.value_or("timed out");
    }
    WebKitWebView* app_view(const std::string& label) {
        WebKitWebView* view = nullptr;
        EXPECT_TRUE(pump_until([&] {
            view = view_of(label);
            return loaded(view) && page_eval(view, "return String(!!window.__VELOMIR__);") == "true";
        }));
        return view;
    }
};

pelora_lib::shell::GtkShell* ShellWindows::shell = nullptr;
asio::io_context* ShellWindows::io = nullptr;
std::thread* ShellWindows::runner = nullptr;
pelora_lib::App* ShellWindows::app = nullptr;
asio::thread_pool* ShellWindows::pool = nullptr;
std::shared_ptr<pelora_lib::print::PrintDocumentStore> ShellWindows::docs;

const char* kDocument = R"(<!doctype html><html><head><meta charset="utf-8"><title>Invoice</title>
<style>body{font-family:sans-serif;margin:40px} h1{color:#1a4d8f} td{border:1px solid #999;padding:4px 10px}</style>
<script>document.title = "script ran";</script></head>
<body><h1>Invoice 2024-03</h1><p dir="rtl">فاتورة شهر آذار</p>
<table><tr><td>Item</td><td>Price</td></tr><tr><td>Service</td><td>120 €</td></tr></table>
<img src="x" onerror="document.title = 'handler ran'">
<p><a id="away" href="https://example.org/">elsewhere</a></p></body></html>)";

TEST_F(ShellWindows, ServedOnlyToItsWindowPrintedOnceAndGoneWithIt) {
    auto r = call("print_document", {{"html", kDocument}, {"title", "Invoice\t March"}});
    ASSERT_TRUE(r.ok) << r.text;
    auto labels = print_labels();
    ASSERT_EQ(labels.size(), 1u);
    const std::string label = labels[0];
    const std::string id = label.substr(6);
    ASSERT_TRUE(pump_until([&] { return view_of(label) && loaded(view_of(label)) && !prints().empty(); }));
    WebKitWebView* view = view_of(label);
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view)), "pelora-print://localhost/" + id);
    // no script of the document ran
    EXPECT_STREQ(webkit_web_view_get_title(view), "Invoice");
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(shell->find(label)->window)), "Invoice March");

    // the response: 200 and the five headers in their order
    WebKitWebResource* main_resource = webkit_web_view_get_main_resource(view);
    ASSERT_NE(main_resource, nullptr);
    WebKitURIResponse* response = webkit_web_resource_get_response(main_resource);
    EXPECT_EQ(webkit_uri_response_get_status_code(response), 200u);
    EXPECT_STREQ(webkit_uri_response_get_mime_type(response), "text/html");
    // the engine hands the headers of a custom scheme's response back only in some versions; their
    // order is the handler's own (unit tests), their effect shows above: no script ran
    if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
        std::vector<std::string> names;
        SoupMessageHeadersIter it;
        soup_message_headers_iter_init(&it, headers);
        const char *name, *value;
        while (soup_message_headers_iter_next(&it, &name, &value)) names.emplace_back(name);
        EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "Content-Security-Policy", "X-Content-Type-Options",
                                                   "Referrer-Policy", "Cache-Control"}));
    }

    // a screenshot to look at
    if (const char* shot = std::getenv("VELOMIR_PRINT_SCREENSHOT")) {
        cairo_surface_t* surface = nullptr;
        webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                     [](GObject* source, GAsyncResult* res, gpointer out) {
                                         *static_cast<cairo_surface_t**>(out) =
                                             webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
                                     },
                                     &surface);
        ASSERT_TRUE(pump_until([&] { return surface != nullptr; }));
        cairo_surface_write_to_png(surface, shot);
        cairo_surface_destroy(surface);
    }

    // the navigation filter: elsewhere, or the same address with a query, is refused; a fragment alone is not
    const std::string own = "pelora-print://localhost/" + id;
    for (const std::string& away : {std::string("https://example.org/"), own + "?page=2",
                                    std::string("pelora-print://localhost/ffffffffffffffffffffffffffffffff")}) {
        webkit_web_view_load_uri(view, away.c_str());
        pump_for(300ms);
        // still the document: the page the view shows is the one it had
        EXPECT_EQ(std::string(webkit_web_resource_get_uri(webkit_web_view_get_main_resource(view))), own) << away;
        EXPECT_STREQ(webkit_web_view_get_title(view), "Invoice") << away;
    }
    webkit_web_view_load_uri(view, (own + "#total").c_str());
    EXPECT_TRUE(pump_until([&] { return std::string(webkit_web_view_get_uri(view)) == own + "#total"; }, 3s));

    // a second finished load asks for no second print dialog
    webkit_web_view_reload(view);
    pump_until([&] { return loaded(view); });
    pump_for(300ms);
    EXPECT_EQ(prints(), std::vector<std::string>{label});

    // every request reached the handler from this window alone
    {
        std::lock_guard l(g_recorded.lock);
        for (const auto& [asker, status] : g_recorded.served) {
            EXPECT_EQ(asker, label);
            EXPECT_EQ(status, 200);
        }
    }

    // the main window asking for the document gets 404 from the shell
    WebKitWebView* main_view = view_of("main");
    ASSERT_NE(main_view, nullptr);
    pump_until([&] { return loaded(main_view); });
    const std::string probe = "return await new Promise(r => { const i = new Image(); i.onload = () => r('loaded'); "
                              "i.onerror = () => r('refused'); i.src = arg; });";
    EXPECT_EQ(page_eval(main_view, probe, own), "refused");
    {
        std::lock_guard l(g_recorded.lock);
        for (const auto& [asker, status] : g_recorded.served) EXPECT_NE(asker, "main");
    }

    // a second document replaces the window and its document
    ASSERT_TRUE(call("print_document", {{"html", "<p>second</p>"}, {"title", ""}}).ok);
    ASSERT_TRUE(pump_until([&] { return print_labels().size() == 1 && print_labels()[0] != label && docs->size() == 1; }));
    EXPECT_FALSE(docs->find(id));
    const std::string second = print_labels()[0];
    ASSERT_TRUE(pump_until([&] { return prints().size() == 2; }));
    EXPECT_EQ(prints().back(), second);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(shell->find(second)->window)), "Velomir");
    shell->close_window(second);
    ASSERT_TRUE(pump_until([&] { return docs->size() == 0 && print_labels().empty(); }));
}

TEST_F(ShellWindows, TheOpenerHandsTheFileToTheDefaultApplication) {
    const fs::path file = g_home / "opened" / "report.pdf";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "%PDF-1.4\n";
    std::optional<std::optional<std::string>> result;
    shell->open_path(file.string(), [&](std::optional<std::string> error) { result = error; });
    ASSERT_TRUE(pump_until([&] { return result.has_value(); }));
    EXPECT_FALSE(*result) << **result;
    const fs::path log = g_home / "opener.log";
    ASSERT_TRUE(pump_until([&] { return fs::exists(log) && fs::file_size(log) > 0; }));
    std::ifstream in(log);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, file.string());

    // a type that no application takes answers the opener's text
    const fs::path odd = g_home / "opened" / "data.velomir-unknown";
    std::ofstream(odd) << std::string("\0\1\2", 3);
    result.reset();
    shell->open_path(odd.string(), [&](std::optional<std::string> error) { result = error; });
    ASSERT_TRUE(pump_until([&] { return result.has_value(); }));
    EXPECT_TRUE(*result);
}

TEST_F(ShellWindows, AnswersOfEverySizeReachThePageAsSent) {
    WebKitWebView* main_view = app_view("main");
    ASSERT_NE(main_view, nullptr);
    const std::string invoke = R"JS(return await window.__VELOMIR__.invoke('test:answer', JSON.parse(arg))
        .then((v) => 'ok:' + v, (e) => 'err:' + e);)JS";
    // on both sides of the size from which the shell hands the page a string to parse, answers and errors
    const struct {
        std::size_t bytes;
        bool ok;
    } sizes[] = {{100, true}, {16 * 1024 - 1, true}, {16 * 1024, true}, {16 * 1024, false}, {(1u << 20) + 1, true},
                 {(3u << 20) + 3, false}};
    for (const auto& c : sizes) {
        const std::string got = page_eval(main_view, invoke, json{{"bytes", c.bytes}, {"ok", c.ok}}.dump());
        EXPECT_TRUE(got == (c.ok ? "ok:" : "err:") + answer_text(c.bytes, c.ok))
            << c.bytes << (c.ok ? " ok: " : " err: ") << got.substr(0, 120);
    }
}

// The test XDG home: a handler that writes the path it was given into opener.log.
void make_home() {
    char tmpl[] = "/tmp/velomir-gui-XXXXXX";
    g_home = ::mkdtemp(tmpl);
    fs::create_directories(g_home / "data" / "applications");
    fs::create_directories(g_home / "config");
    const fs::path script = g_home / "record-open.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (g_home / "opener.log").string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(g_home / "data" / "applications" / "velomir-test-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" << script.string()
        << " %f\nMimeType=application/pdf;\nNoDisplay=true\n";
    std::ofstream(g_home / "config" / "mimeapps.list")
        << "[Default Applications]\napplication/pdf=velomir-test-opener.desktop\n";
    ::setenv("XDG_DATA_HOME", (g_home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (g_home / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (g_home / "cache").c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", "", 1);
}

}  // namespace

int main(int argc, char** argv) {
    make_home();
    ::testing::InitGoogleTest(&argc, argv);
    int code = RUN_ALL_TESTS();
    std::error_code ec;
    fs::remove_all(g_home, ec);
    // the web engine's threads are still about: leave without running their destructors
    std::fflush(stdout);
    _exit(code);
}
