#pragma once
// The one door from the application to the desktop. pelora_lib talks to windows only through this
// interface; the GTK/WebKitGTK implementation lives beside it, tests use a recording one.
// Every member may be called from any thread; the work itself happens on the GTK main thread and
// callbacks are called there.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"  // the one value-or-error template; the shell takes nothing else of the library

namespace pelora_lib::shell {

// A window's top left corner on the screen, in logical pixels.
struct WindowPosition {
    int x = 0;
    int y = 0;
};

// A window of the app's own pages ("main", "compose-{id}") or a print window ("print-{id}").
struct WindowSpec {
    std::string label;
    std::string title;
    // App windows: a path of the embedded front end ("index.html", "index.html?compose=ID").
    // Print windows: the document id, loaded from the print scheme.
    std::string page = "index.html";
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    // None: centred on the screen.
    std::optional<WindowPosition> position;
    // The shell takes files dropped onto the window and the page never sees them; off, the page
    // gets the drag and drop events itself (the navigation lock still holds the window's page).
    bool shell_file_drop = true;
    bool print = false;  // print window: no bridge, JavaScript off, print scheme only
    bool visible = true;
    bool focus = true;

    // Handlers of the window, called on the main thread. With a navigation filter, a print window
    // goes only where the filter allows.
    std::function<bool(std::string_view uri)> navigation_filter;
    // At the start (false) and at the end (true) of each page load.
    std::function<void(bool finished)> on_load;
    // Once the window is gone.
    std::function<void()> on_destroyed;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot: "eml", "mbox"
};

struct FileDialogOptions {
    std::string title;
    std::vector<FileFilter> filters;
    bool multiple = false;        // open dialogs only
    std::string default_name;     // save dialogs only
    std::string parent_label = "main";
};

enum class MessageKind { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo };

struct MessageBoxOptions {
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::Info;
    MessageButtons buttons = MessageButtons::Ok;
    std::string parent_label = "main";
};

// nullopt: the user cancelled.
using OpenFilesCallback = std::function<void(std::optional<std::vector<std::string>>)>;
using SaveFileCallback = std::function<void(std::optional<std::string>)>;
// true for OK / Yes.
using MessageBoxCallback = std::function<void(bool)>;
// nullopt on success, else the shell's error text.
using DoneCallback = std::function<void(std::optional<std::string>)>;

// Finished JSON text (compact, valid UTF-8), handed to the page as it stands: an answer is written
// once by whoever makes it and never parsed again on its way to the bridge.
struct JsonText {
    std::string text;
};

class Shell {
public:
    virtual ~Shell() = default;

    // Sends the event with its payload, finished JSON text passed to the page as data, to the window
    // with this label. Returns false when no window has the label.
    virtual bool emit_text(std::string_view label, std::string_view event, JsonText payload) = 0;
    // The same for a payload still to be written: compact, ill-formed UTF-8 as U+FFFD.
    bool emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
        return emit_text(label, event, {payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
    }

    // Windows by label. A taken label fails with the shell's text. Each operation's `done` gets
    // nullopt once it is carried out on the main thread, else the shell's error text (no window
    // has the label).
    virtual bool has_window(std::string_view label) const = 0;
    virtual std::vector<std::string> window_labels() const = 0;
    virtual void open_window(WindowSpec spec, DoneCallback done) = 0;
    // Destroys the window at once: no close request reaches its page.
    virtual void close_window(std::string_view label, DoneCallback done = {}) = 0;
    // Raises the window and gives it the focus.
    virtual void focus_window(std::string_view label, DoneCallback done = {}) = 0;
    virtual void set_window_title(std::string_view label, std::string_view title, DoneCallback done = {}) = 0;
    // Brings a minimised window back; nothing happens to one that is not minimised.
    virtual void restore_window(std::string_view label, DoneCallback done) = 0;
    virtual void show_window(std::string_view label, DoneCallback done) = 0;
    // The system print dialog for the page of that window; `done` once it was asked for (nullopt)
    // or with the reason it could not be.
    virtual void print_page(std::string_view label, DoneCallback done) = 0;

    // Native dialogs; the callback runs on the main thread once the user has answered.
    virtual void open_files_dialog(FileDialogOptions options, OpenFilesCallback done) = 0;
    virtual void save_file_dialog(FileDialogOptions options, SaveFileCallback done) = 0;
    virtual void message_box(MessageBoxOptions options, MessageBoxCallback done) = 0;

    // Opener: only http, https, mailto and tel; false when the URL is refused.
    virtual bool open_url(std::string_view url) = 0;
    // Files that this process wrote itself (attachments opened from mail), with the system's
    // default application; `done` gets the opener's error text when it could not start one.
    virtual void open_path(std::string_view path, DoneCallback done = {}) = 0;
    virtual void reveal_path(std::string_view path) = 0;

    // Texts are shown as plain text.
    virtual void notify(std::string_view title, std::string_view body) = 0;
    // nullopt or 0 removes the badge; best effort.
    virtual void set_badge(std::optional<std::int64_t> count) = 0;

    // The user's data folder joined with the application identifier, or the reason it cannot be
    // resolved.
    using Folder = kavrin_core::BasicResult<std::filesystem::path, std::string>;
    virtual Folder app_data_dir() const = 0;
};

// ---- What start-up configures (the GTK shell implements it; commands never see it) ----

inline JsonText json_null() { return {"null"}; }
// A JSON string, for the shell's own texts.
inline JsonText json_string(std::string_view text) {
    return {nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

// Answers one invocation exactly once, from any thread.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void resolve(JsonText answer) = 0;
    // A `CommandError` object, or a JSON string with the shell's own text.
    virtual void reject(JsonText error) = 0;

    void resolve_null() { resolve(json_null()); }
    void reject_text(std::string_view shell_text) { reject(json_string(shell_text)); }
};

struct Invocation {
    std::string command;
    nlohmann::json args = nlohmann::json::object();
    std::string label;  // the shell's record of the calling view
    std::shared_ptr<Responder> responder;
};

// Returns false when the command is unknown (the shell then answers "Command {} not found").
using CommandHandler = std::function<bool(Invocation&)>;
// nullopt on success, else the error text.
using SetupHook = std::function<std::optional<std::string>()>;

struct PrintRequest {
    std::string label;  // the requesting print window
    std::string uri;
    std::string path;
};
struct PrintResponse {
    int status = 200;
    // In the order they are sent; the first "Content-Type" gives the engine its type.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};
// Called on the main thread; must call the responder exactly once (any thread).
using PrintSchemeHandler = std::function<void(PrintRequest, std::function<void(PrintResponse)>)>;

// The permission table, asked per call with the shell's label of the calling view.
struct Permissions {
    std::function<bool(std::string_view label, std::string_view command)> command_allowed;
    std::function<bool(std::string_view label, std::string_view operation)> shell_operation_allowed;
    std::function<bool(std::string_view label, std::string_view url)> opener_url_allowed;
    // Whether the name is a command at all (else "Command {} not found").
    std::function<bool(std::string_view command)> command_known;
};

// What the bridge makes of one call's arguments, given as JSON text: the value, or the sentence
// that refuses them.
struct ArgumentsRead {
    nlohmann::json value;
    std::optional<std::string> refusal;
};
using ArgumentsReader = std::function<ArgumentsRead(std::string_view command, std::string_view text)>;

struct ShellConfig {
    std::string product_name = "Velomir";
    std::string version = "0.1.0";
    std::string identifier = "app.velomir.client";
    std::vector<WindowSpec> windows;  // created when the loop is ready
    std::string csp;
    // Extra script-src expressions by page path ("/index.html").
    std::vector<std::pair<std::string, std::vector<std::string>>> script_hashes;
    // GResource path of the embedded front end's folder.
    std::string resource_prefix = "/app/velomir/frontend";
    Permissions permissions;
    std::vector<std::string> preferred_languages = {"ar", "en"};
    // Reads each call's arguments. Start-up gives the application's strict reader, so the bridge
    // refuses what the stores could not read back (nesting deeper than their limit); without one
    // no call is taken.
    ArgumentsReader read_arguments;
    // The most one call's arguments may hold, counted as JSON text without its escape backslashes,
    // so that a text passed inside the arguments counts at its own size. 0 takes no call.
    std::size_t max_argument_bytes = 0;
};

struct ShellOptions {
    bool automation = false;
    // Test runs only (set under --automation): scripted dialog answers, one JSON value each
    // (array of paths / path / boolean / null for cancel).
    std::vector<nlohmann::json> scripted_dialogs;
    bool scripted_dialogs_enabled = false;
    // Test runs only: an extra origin the navigation lock lets the driver load.
    std::string test_foreign_origin;
    // Test runs only: the opener appends each URL as a line to this file instead of launching it.
    std::string test_opener_log;
    // Test runs only: script text run in every app page before the bridge's own, so that a test can see what
    // a page receives before the page's code has run.
    std::string test_page_script;
    // Test runs only: called with the window's label in place of the print dialog.
    std::function<void(std::string_view label)> test_print_request;
    // Test runs only: called as a scripted dialog is asked, so a benchmark can time a command to its dialog.
    std::function<void()> test_dialog_asked;
};

class DesktopShell : public Shell {
public:
    virtual void set_print_scheme_handler(PrintSchemeHandler handler) = 0;
    virtual void add_notifications() = 0;
    virtual void add_dialogs() = 0;
    virtual void add_opener() = 0;
    virtual void set_setup_hook(SetupHook hook) = 0;
    virtual void set_command_handler(CommandHandler handler) = 0;
    // Builds the application (toolkit, web context, schemes); the error text on failure.
    virtual std::optional<std::string> build(ShellConfig config) = 0;
    // Runs the window event loop on the calling (main) thread; returns its exit code.
    virtual int run_loop() = 0;
};

// Implemented by the GTK layer (linked into the executable only).
std::unique_ptr<DesktopShell> create_desktop_shell(ShellOptions options);

}  // namespace pelora_lib::shell
