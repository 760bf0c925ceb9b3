/*
 * Holds the state of the desktop shell and declares the steps behind its GTK and WebKit callbacks.
 * The set_ and add_ methods store hooks and switches, build() takes the configuration, and
 * run_loop() then runs the windows. Window work belongs on the main thread, which other threads
 * reach through queue_. The records in wins_ are used there, while labels_ is a separate, locked
 * set that other threads can read.
 */
#pragma once
// The GTK 3 / WebKitGTK 4.1 implementation of the desktop shell.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <deque>
#include <set>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/main_queue.hpp"
#include "shell/shell.hpp"

namespace pelora_lib::shell {

class GtkShell final : public DesktopShell {
public:
    explicit GtkShell(ShellOptions options);

    // Shell
    bool emit_text(std::string_view label, std::string_view event, JsonText payload) override;
    bool has_window(std::string_view label) const override;
    std::vector<std::string> window_labels() const override;
    void open_window(WindowSpec wanted, DoneCallback done) override;
    // Default arguments follow the static type at the call, so each `= {}` here has to match the
    // one in Shell. It makes an empty callback an ordinary input, and calling an empty
    // std::function throws std::bad_function_call.
    void close_window(std::string_view label, DoneCallback done = {}) override;
    void focus_window(std::string_view label, DoneCallback done = {}) override;
    void set_window_title(std::string_view label, std::string_view title, DoneCallback done = {}) override;
    void restore_window(std::string_view label, DoneCallback done) override;
    void show_window(std::string_view label, DoneCallback done) override;
    void print_page(std::string_view label, DoneCallback done) override;
    void open_files_dialog(FileDialogOptions options, OpenFilesCallback done) override;
    void save_file_dialog(FileDialogOptions options, SaveFileCallback done) override;
    void message_box(MessageBoxOptions options, MessageBoxCallback done) override;
    bool open_url(std::string_view url) override;
    void open_path(std::string_view path, DoneCallback done = {}) override;
    void reveal_path(std::string_view path) override;
    void notify(std::string_view title, std::string_view body) override;
    void set_badge(std::optional<std::int64_t> count) override;
    Folder app_data_dir() const override;

    // DesktopShell
    void set_print_scheme_handler(PrintSchemeHandler handler) override { print_handler_ = std::move(handler); }
    // The setters here write their fields without a lock and start nothing, so they have to run
    // before another thread or the loop can read those fields.
    void add_notifications() override { notifications_ = true; }
    void add_dialogs() override { dialogs_ = true; }
    void add_opener() override { opener_ = true; }
    void set_setup_hook(SetupHook hook) override { setup_ = std::move(hook); }
    void set_command_handler(CommandHandler handler) override { commands_ = std::move(handler); }
    std::optional<std::string> build(ShellConfig config) override;
    int run_loop() override;

    // A Win keeps its address while its entry is in wins_, but a Win* or Win& dies with that
    // entry. Work put off until later should carry the label and look the window up again.
    struct Win {
        std::string label;
        // Bare pointers: erasing the record drops no reference and destroys no widget.
        GtkWidget* window = nullptr;
        WebKitWebView* view = nullptr;
        bool print = false;
        bool intercept_close = false;
        std::string token;
        std::string print_doc;
        std::string home;  // the window's own page
        std::function<bool(std::string_view)> navigation_filter;
        std::function<void(bool)> on_load;
        std::function<void()> on_destroyed;
        bool show_pending = false;  // shown once its document commits
        bool focus_on_show = false;
    };

    // Main-thread internals used by the GObject callbacks.
    Win* find(std::string_view label);
    Win* find_view(WebKitWebView* view);
    Win* find_window(GtkWidget* window);
    void handle_message(const char* label, JSCValue* value, WebKitScriptMessageReply* reply);
    // The responder takes exactly one answer. It is shared so that a callback finishing after this
    // call has returned can still hold it.
    void handle_shell_operation(Win& win, const std::string& op, const nlohmann::json& args,
                                const std::shared_ptr<Responder>& responder);
    // Inside the class this name hides the free function in policy.hpp, so a member that wants the
    // three-argument rule must qualify the call with the namespace.
    bool navigation_allowed(const Win& win, std::string_view uri) const;
    bool main_document_allowed(const Win& win, std::string_view uri) const;
    void main_document_committed(Win& win);
    void load_changed(Win& win, WebKitLoadEvent event);
    void show_pending_window(Win& win);
    void serve_app(WebKitURISchemeRequest* request);
    void serve_print(WebKitURISchemeRequest* request);
    WebKitWebView* create_window_now(const WindowSpec& wanted, bool automation_view, std::string& error);
    void window_destroyed(GtkWidget* window);
    bool close_requested(GtkWidget* window);
    WebKitWebView* automation_view_requested();
    void on_ready();
    void run_setup_once();

    MainQueue& queue() { return queue_; }
    const ShellOptions& options() const { return options_; }

private:
    GtkWindow* parent_of(const std::string& label);
    // Runs `op` on the main thread with the labelled window, or answers that there is none.
    void with_window(std::string_view label, DoneCallback done, std::function<void(Win&)> op);
    void notify_setup(const std::string& app_name);
    void badge_setup();
    // The bool is separate from the value because a scripted JSON null is itself an answer
    // (cancel) and cannot also stand for "none taken".
    bool take_scripted(nlohmann::json& answer);

    ShellOptions options_;
    ShellConfig config_;
    // A pending idle source holds a bare pointer to this member, so the shell must outlive all
    // posted work and cannot be moved.
    MainQueue queue_;
    WebKitWebContext* context_ = nullptr;
    GDBusConnection* session_bus_ = nullptr;

    PrintSchemeHandler print_handler_;
    SetupHook setup_;
    CommandHandler commands_;
    bool notifications_ = false;
    bool dialogs_ = false;
    bool opener_ = false;
    bool setup_done_ = false;
    bool had_window_ = false;
    int automation_count_ = 0;

    // main thread only
    std::map<std::string, std::unique_ptr<Win>, std::less<>> wins_;
    // labels in use (reserved as soon as a window is asked for), read from any thread
    mutable std::mutex labels_mu_;
    // A label enters before its window exists, so finding one here does not prove that wins_ has a
    // record for it.
    std::set<std::string, std::less<>> labels_;
    std::mutex dialogs_mu_;
    std::deque<nlohmann::json> scripted_;
};

}  // namespace pelora_lib::shell
