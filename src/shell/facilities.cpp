// Dialogs, opener, notifications and badge of the GTK shell.
#include <cstdio>
#include <thread>

#include <libnotify/notify.h>

#include "shell/gtk_shell.hpp"
#include "shell/policy.hpp"

namespace pelora_lib::shell {

namespace {

using nlohmann::json;

// Carries the caller's callback through the gpointer of the "response" signal; on_open_response
// takes ownership and frees it.
struct OpenRequest {
    OpenFilesCallback done;
};
struct SaveRequest {
    SaveFileCallback done;
};

// Adds one chooser filter per entry, with one pattern per extension. The extensions come without a
// dot, since "*." is put in front here.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) {
            // GTK patterns are case-sensitive; match any case
            std::string pattern = "*.";
            for (char c : ext) {
                // Letters become a two-case class and other characters stay as they are: "pdf"
                // gives "*.[pP][dD][fF]" and "7z" gives "*.7[zZ]".
                if (g_ascii_isalpha(c)) {
                    pattern += '[';
                    pattern += g_ascii_tolower(c);
                    pattern += g_ascii_toupper(c);
                    pattern += ']';
                } else {
                    pattern += c;
                }
            }
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        // The chooser takes over the new filter's floating reference, so it is not released here.
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

// Ends an open dialog. An empty optional tells the caller the user cancelled; otherwise it holds
// the chosen paths.
void on_open_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<OpenRequest> req(static_cast<OpenRequest*>(data));
    std::optional<std::vector<std::string>> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        paths.emplace();
        // Both the list and each name in it belong to the caller: the names are freed while
        // walking, the cells afterwards.
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* l = files; l; l = l->next) {
            paths->emplace_back(static_cast<char*>(l->data));
            g_free(l->data);
        }
        g_slist_free(files);
    }
    // A native dialog is not owned by its parent window, so the reference from its creation is
    // dropped here. This comes before the callback, which may open another dialog.
    g_object_unref(dialog);
    req->done(std::move(paths));
}

// The counterpart for saving: no path is reported when the user cancels or when the chosen
// location has no local file name.
void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<SaveRequest> req(static_cast<SaveRequest*>(data));
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            path = name;
            g_free(name);
        }
    }
    g_object_unref(dialog);
    req->done(std::move(path));
}

// OK and Yes count as agreement. Cancel, No and closing the box by its frame all report false. The
// box is destroyed before the callback runs.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<MessageBoxCallback> done(static_cast<MessageBoxCallback*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    (*done)(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
}

void on_launched(GObject*, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
        // the address itself stays out of the log
        g_warning("the system could not open a link or file: %s", error ? error->message : "unknown error");
        g_clear_error(&error);
    }
}

// Reports the outcome of open_path: an empty optional means the launch succeeded, otherwise it
// holds the system's message. The callback may be empty and is tested before the call.
void on_path_launched(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<DoneCallback> done(static_cast<DoneCallback*>(data));
    GError* error = nullptr;
    std::optional<std::string> failure;
    if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
        failure = error ? error->message : "the system could not open the file";
        g_warning("the system could not open a file: %s", failure->c_str());
        g_clear_error(&error);
    }
    if (*done) (*done)(std::move(failure));
}

// Starts the desktop's default handler without waiting for it; a failure shows up only as a
// warning from on_launched.
void launch_uri(const std::string& uri) {
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, on_launched, nullptr);
}

// Finishes the ShowItems call from reveal_path. It owns the folder's address, which is freed on
// both ways out and needed only when the call failed or timed out.
void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        g_variant_unref(reply);
        return;
    }
    g_clear_error(&error);
    launch_uri(*folder);  // no file manager service: open the folder instead
}

// Receives the session bus; self is the address of the shell's session_bus_ field, so the shell
// must still exist when this runs. On failure a null pointer is stored, which set_badge and
// reveal_path both test for.
void on_bus(GObject*, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    g_clear_error(&error);  // no session bus: no badge
    *static_cast<GDBusConnection**>(self) = bus;
}

}  // namespace

// A label without a window gives a null parent, which GTK accepts: the dialog then has no parent.
GtkWindow* GtkShell::parent_of(const std::string& label) {
    auto* w = find(label);
    return w ? GTK_WINDOW(w->window) : nullptr;
}

// Returns true when a scripted answer replaces the real dialog, and moves that answer out of the
// script. The callers run this first, so no widget is made in scripted runs.
bool GtkShell::take_scripted(json& answer) {
    if (!options_.scripted_dialogs_enabled) return false;
    // The hook is called before the lock is taken, so it may run code that itself needs
    // dialogs_mu_.
    if (options_.test_dialog_asked) options_.test_dialog_asked();
    std::lock_guard lock(dialogs_mu_);
    if (scripted_.empty()) {
        answer = nullptr;  // an exhausted script answers "cancelled"
    } else {
        answer = std::move(scripted_.front());
        scripted_.pop_front();
    }
    return true;
}

// Can be called from outside the main thread, since the work is queued; the answer arrives through
// done.
void GtkShell::open_files_dialog(FileDialogOptions options, OpenFilesCallback done) {
    queue_.post([this, options = std::move(options), done = std::move(done)]() mutable {
        json answer;
        if (take_scripted(answer)) {
            std::optional<std::vector<std::string>> paths;
            // An array supplies the paths and entries that are not strings are skipped. Any other
            // value, null included, means cancelled; an empty array is an accepted dialog with no
            // files.
            if (answer.is_array()) {
                paths.emplace();
                for (auto& p : answer)
                    if (p.is_string()) paths->push_back(p.get<std::string>());
            }
            return done(std::move(paths));
        }
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            options.title.c_str(), parent_of(options.parent_label), GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple);
        add_filters(GTK_FILE_CHOOSER(dialog), options.filters);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        // From here the request belongs to on_open_response, and the dialog lives on its creation
        // reference until that handler drops it.
        g_signal_connect(dialog, "response", G_CALLBACK(on_open_response), new OpenRequest{std::move(done)});
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
}

void GtkShell::save_file_dialog(FileDialogOptions options, SaveFileCallback done) {
    queue_.post([this, options = std::move(options), done = std::move(done)]() mutable {
        json answer;
        if (take_scripted(answer)) {
            // A scripted string is the chosen path; any other value means cancelled.
            return done(answer.is_string() ? std::optional<std::string>(answer.get<std::string>()) : std::nullopt);
        }
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            options.title.c_str(), parent_of(options.parent_label), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
        // GTK itself asks before an existing file is chosen, so a path passed to done for such a
        // file has been confirmed.
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
        if (!options.default_name.empty())
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), options.default_name.c_str());
        add_filters(GTK_FILE_CHOOSER(dialog), options.filters);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), new SaveRequest{std::move(done)});
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
}

void GtkShell::message_box(MessageBoxOptions options, MessageBoxCallback done) {
    queue_.post([this, options = std::move(options), done = std::move(done)]() mutable {
        json answer;
        // Only a literal true in the script agrees; an exhausted script yields null and so answers
        // false.
        if (take_scripted(answer)) return done(answer.is_boolean() && answer.get<bool>());
        GtkMessageType type = options.kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                              : options.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                                     : GTK_MESSAGE_INFO;
        GtkButtonsType buttons = options.buttons == MessageButtons::Ok       ? GTK_BUTTONS_OK
                                 : options.buttons == MessageButtons::YesNo ? GTK_BUTTONS_YES_NO
                                                                            : GTK_BUTTONS_OK_CANCEL;
        // The message goes through "%s", so a percent sign in it is shown and not read as a
        // format.
        GtkWidget* dialog = gtk_message_dialog_new(parent_of(options.parent_label),
                                                   GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                   type, buttons, "%s", options.message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
        g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new MessageBoxCallback(std::move(done)));
        gtk_widget_show(dialog);
    });
}

// The address is checked at once on the calling thread. True means it passed opener_allows and was
// queued, not that a program has opened it.
bool GtkShell::open_url(std::string_view url) {
    if (!opener_allows(url)) return false;
    queue_.post([this, u = std::string(url)] {
        // With a test log set, the address is appended to that file, one per line, and nothing is
        // launched.
        if (options_.test_opener_log.empty()) return launch_uri(u);
        if (FILE* f = std::fopen(options_.test_opener_log.c_str(), "a")) {
            std::fprintf(f, "%s\n", u.c_str());
            std::fclose(f);
        }
    });
    return true;
}

// Unlike open_url this applies no address check and reports the launch's outcome through done.
void GtkShell::open_path(std::string_view path, DoneCallback done) {
    queue_.post([p = std::string(path), done = std::move(done)]() mutable {
        GFile* file = g_file_new_for_path(p.c_str());
        char* uri = g_file_get_uri(file);
        // The callback is moved to the heap and owned by on_path_launched. The URI can be freed
        // right after the call, before the launch has finished.
        g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, on_path_launched, new DoneCallback(std::move(done)));
        g_free(uri);
        g_object_unref(file);
    });
}

// Asks the desktop's file manager to show the item selected in its folder, and opens the folder
// itself when that is not possible.
void GtkShell::reveal_path(std::string_view path) {
    queue_.post([this, p = std::string(path)] {
        GFile* file = g_file_new_for_path(p.c_str());
        char* uri = g_file_get_uri(file);
        GFile* parent = g_file_get_parent(file);
        // The root folder has no parent, so its own address is copied instead. Either way
        // parent_uri is a separate allocation that is freed below.
        char* parent_uri = parent ? g_file_get_uri(parent) : g_strdup(uri);
        // Ownership splits here: with a bus, on_show_items frees the string; without one, it is
        // deleted in the else branch.
        auto* folder = new std::string(parent_uri);
        if (session_bus_) {
            const char* uris[] = {uri, nullptr};
            // The call is given 5000 ms. A missing service or a timeout ends in on_show_items,
            // which then opens the folder.
            g_dbus_connection_call(session_bus_, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                   "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                                   nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_show_items, folder);
        } else {
            launch_uri(*folder);
            delete folder;
        }
        g_free(parent_uri);
        if (parent) g_object_unref(parent);
        g_free(uri);
        g_object_unref(file);
    });
}

void GtkShell::notify_setup(const std::string& app_name) { notify_init(app_name.c_str()); }

void GtkShell::notify(std::string_view title, std::string_view body) {
    // Does nothing when notifications are switched off or notify_setup has not initialised
    // libnotify.
    if (!notifications_ || !notify_is_initted()) return;
    std::string summary(title);
    // the body may be read as markup by the server: escape it so outside text shows as written
    std::string text = escape_markup(body);
    // the call waits on D-Bus: keep it off the main thread
    std::thread([summary = std::move(summary), text = std::move(text)] {
        // The thread owns copies of both texts and does not touch the shell, so it may outlive it.
        // A failed notification is dropped without a report.
        NotifyNotification* n = notify_notification_new(summary.c_str(), text.c_str(), nullptr);
        GError* error = nullptr;
        if (!notify_notification_show(n, &error)) g_clear_error(&error);
        g_object_unref(n);
    }).detach();
}

// The bus arrives later, through on_bus; a badge set while session_bus_ is null is dropped, not
// kept for later.
void GtkShell::badge_setup() { g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, &session_bus_); }

void GtkShell::set_badge(std::optional<std::int64_t> count) {
    queue_.post([this, count] {
        if (!session_bus_) return;
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
        // A missing, zero or negative count hides the badge and sends 0: 5 gives count 5 and
        // visible, -2 gives count 0 and hidden.
        bool visible = count && *count > 0;
        g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(visible ? *count : 0));
        g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(visible));
        // The launcher finds the program by its desktop file, so the identifier in the
        // configuration must equal that file's name without ".desktop".
        std::string app = "application://" + config_.identifier + ".desktop";
        // This is a broadcast signal with no destination, so there is no reply to wait for.
        // Building the parameters consumes props.
        g_dbus_connection_emit_signal(session_bus_, nullptr, "/app/velomir/client/launcher",
                                      "com.canonical.Unity.LauncherEntry", "Update",
                                      g_variant_new("(sa{sv})", app.c_str(), &props), nullptr);
    });
}

}  // namespace pelora_lib::shell
