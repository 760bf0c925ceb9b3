/*
 * Opens a window that shows one HTML document and asks for its print dialog after the page has
 * loaded. The HTML is kept in docs under a fresh id, which also forms the window label and the
 * page address. Callbacks on the window confine its navigation, start the delayed print and drop
 * the document when the window is destroyed.
 */
#include <atomic>
#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "base/async/completion.hpp"
#include "base/async/strand.hpp"
#include "base/log.hpp"
#include "commands/handlers.hpp"
#include "compose/app_window.hpp"
#include "app/shell_await.hpp"
#include "store/store.hpp"

namespace pelora_lib::commands {

namespace {

using namespace kavrin_core::log;

// Set by the first finished load of a print window, so its print dialog is asked for once.
using PrintWindowFlag = std::shared_ptr<std::atomic<bool>>;

std::string document_id() {
    std::string id = new_uuid_v4();
    std::erase(id, '-');
    return id;
}

// The label is taken by value because this coroutine outlives the load callback that starts it;
// the shell is only referenced and must outlive the wait.
asio::awaitable<void> print_after_delay(shell::Shell& shell, std::string label,
                                        std::chrono::steady_clock::duration delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    // as_tuple delivers a timer error as a value, so an aborted wait does not throw here.
    co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    auto failed = co_await kavrin_core::async::await_completion<std::optional<std::string>>(
        [&shell, &label](auto done) { shell.print_page(label, std::move(done)); });
    if (failed) KC_LOG(Level::Warn, print::kLogTarget, "could not open the print dialog: {}", *failed);
    else KC_LOG(Level::Info, print::kLogTarget, "print dialog requested for {}", label);
}

}  // namespace

asio::awaitable<Answer> print_document(CommandContext& ctx, print::PrintDocumentStore& docs, PrintDocumentArgs args) {
    if (args.html.size() > print::kMaxPrintDocumentBytes)
        co_return fail(command_error("printTooLarge", "The message is too large to print"));
    App& app = ctx.app();
    // destroyed, not asked to close: their documents go with their Destroyed events
    for (const std::string& label : app.shell.window_labels())
        if (label.starts_with(print::kPrintLabelPrefix)) app.shell.close_window(label);

    const std::string id = document_id();
    const std::string label = std::string(print::kPrintLabelPrefix) + id;
    // Stored before the window opens, so the document is in place by the first load.
    docs.insert(id, std::make_shared<const std::string>(std::move(args.html)));

    shell::WindowSpec spec = build_app_window(label, id);
    spec.print = true;
    spec.title = clean_window_title(args.title);
    spec.width = 900;
    spec.height = 1100;
    spec.min_width = 480;
    spec.min_height = 360;
    spec.navigation_filter = [address = print::print_page_address(id)](std::string_view uri) {
        if (print::print_navigation_allowed(address, uri)) return true;
        KC_LOG(Level::Warn, print::kLogTarget, "blocked navigation of a print window to {}", uri);
        return false;
    };
    auto flag = std::make_shared<std::atomic<bool>>(false);
    const auto delay = docs.print_delay;
    spec.on_load = [flag, &app, label, delay](bool finished) {
        // exchange returns the old value: the first finished load reads false and goes on, while a
        // later one, such as a reload, reads true and stops.
        if (!finished || flag->exchange(true)) return;
        kavrin_core::async::spawn_on_strand(app.runtime, print_after_delay(app.shell, label, delay));
    };
    // A weak pointer, so an open window does not keep the store alive; once the store is gone
    // there is nothing to remove.
    std::weak_ptr<print::PrintDocumentStore> store = app.states.get<print::PrintDocumentStore>();
    spec.on_destroyed = [store, id] {
        if (auto docs = store.lock()) docs->remove(id);
    };

    auto refused = co_await open_window(app.shell, std::move(spec));
    if (refused) {
        // A refused window removes its document here instead of relying on on_destroyed.
        docs.remove(id);
        co_return fail(app_command_error(*refused));
    }
    co_return null_answer();
}

}  // namespace pelora_lib::commands
