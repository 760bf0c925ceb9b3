/*
 * Runs the desktop program on GTK and WebKitGTK: it creates the windows, serves their pages
 * through two private URI schemes and carries commands and events between page and program.
 * build() must come first, then run_loop(), whose first idle task opens the configured windows and
 * runs the set-up hook. A page's call enters at handle_message, passes the origin, token, size and
 * permission checks, and is answered through a ReplyResponder on the main-thread queue. wins_
 * holds the built windows and is used from signal handlers and queued tasks, while labels_ sits
 * behind a mutex and also holds names reserved for windows still to be built.
 */
#include "shell/gtk_shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <libsoup/soup.h>
#include <malloc.h>
#include <sys/random.h>
#include <sys/stat.h>

#include "shell/fatal.hpp"
#include "shell/page_script.hpp"
#include "shell/policy.hpp"

// The embedded front end, when the executable carries it (linked whole into the program).
extern "C" void velomir_frontend_register_resource(void) __attribute__((weak));

namespace pelora_lib::shell {

namespace {

using nlohmann::json;

// Key under which create_window_now stores a window's label on its content manager;
// on_script_message reads it back to know which window is calling.
constexpr const char* kLabelKey = "velomir-label";
// Event sent to a page in place of closing its window, once the page has asked for that with
// shell:intercept_close.
constexpr const char* kCloseRequested = "shell:close-requested";

// Served when the program was built without the front end.
constexpr const char* kPlaceholderPage = R"HTML(<!doctype html>
<html lang="ar" dir="rtl"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>Velomir</title></head>
<body style="font-family: sans-serif; margin: 3em"><div id="root"><h1>Velomir</h1>
<p dir="ltr">This build carries no front end yet.</p></div></body></html>
)HTML";

// Makes the secret that a window's page must show with each call: 16 random bytes written as 32
// lower-case hex digits.
std::string random_token() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may give fewer bytes than asked for, so the loop continues from the bytes
        // already received.
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        // Without random bytes the process ends, since a guessable token would defeat the check in
        // handle_message.
        if (n <= 0) fatal_exit("no random bytes for the bridge token");
        got += static_cast<size_t>(n);
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        // High half first, then low half: the byte 0xa7 becomes "a7".
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Without a render node there is no GPU: the engine's GL would be Mesa's rasteriser on the processor,
// which costs more for every frame, and even at rest, than the engine's own software painting.
bool has_render_node() {
    // The folder is searched once, at the first call, and the answer is kept for the life of the
    // process.
    static const bool found = [] {
        std::error_code ec;
        // With an error code in place of exceptions, a missing or unreadable /dev/dri simply
        // counts as having no render node.
        for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().starts_with("renderD")) return true;
        return false;
    }();
    return found;
}

// Envelopes of 16384 bytes or more cross to the page as text; smaller ones as a ready value.
constexpr std::size_t kTextReplyBytes = 16 * 1024;
// From 1048576 bytes on, freed memory is handed back to the system after the reply.
constexpr std::size_t kTrimAfterBytes = std::size_t{1} << 20;

// Answers one script message: the envelope {"ok": value} or {"err": value} on the main thread.
class ReplyResponder final : public Responder {
public:
    // The answer may come long after the signal handler has returned, so the reply and its context
    // are each held by a reference of their own. The task queued by send() releases both.
    ReplyResponder(GtkShell& shell, WebKitScriptMessageReply* reply, JSCContext* context)
        : shell_(shell), reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))) {}
    ~ReplyResponder() override {
        // If the last owner lets go without answering, the page still gets an error; otherwise its
        // call would wait for ever.
        if (!answered_.exchange(true)) send(false, json_string("the command ended without an answer"));
    }
    void resolve(JsonText answer) override {
        // The exchange lets the first answer through and drops later ones, whichever threads they
        // come from. send() must run once at most, because its task gives up the references.
        if (!answered_.exchange(true)) send(true, std::move(answer));
    }
    void reject(JsonText error) override {
        if (!answered_.exchange(true)) send(false, std::move(error));
    }

private:
    // The answer's text goes into the envelope as it stands (a large message is not copied again).
    void send(bool ok, JsonText value) {
        // The value's text must already be valid JSON, as it is wrapped without being parsed: null
        // becomes {"ok":null}.
        std::string text = std::move(value.text);
        text.insert(0, ok ? "{\"ok\":" : "{\"err\":");
        text += '}';
        // The task gets plain pointers and not this object, which may be destroyed before the
        // queue reaches it. With them the task takes over both references.
        WebKitScriptMessageReply* reply = reply_;
        JSCContext* context = context_;
        shell_.queue().post([reply, context, text = std::move(text)] {
            // A large envelope crosses as one string, which the page's shim parses: building the value
            // here would make an object tree only to serialise it again for the web process.
            JSCValue* v = nullptr;
            // The size tested is that of the whole envelope: {"ok":null} has 11 bytes and is sent
            // as a value.
            if (text.size() >= kTextReplyBytes) {
                // These bytes only borrow the text, which the task keeps until it ends.
                GBytes* bytes = g_bytes_new_static(text.data(), text.size());
                v = jsc_value_new_string_from_bytes(context, bytes);
                g_bytes_unref(bytes);
            } else {
                v = jsc_value_new_from_json(context, text.c_str());
            }
            if (v) {
                webkit_script_message_reply_return_value(reply, v);
                g_object_unref(v);
            } else {
                // When no value could be made of the text, the page's call ends with an error and
                // does not hang.
                webkit_script_message_reply_return_error_message(reply, "unreadable answer");
            }
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
            // A large answer leaves its buffers with the allocator, which would keep them after every opening.
            if (text.size() >= kTrimAfterBytes) malloc_trim(0);
        });
    }
    // Held by reference, so the shell must outlive every responder given to a command.
    GtkShell& shell_;
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    // Set by the first answer, or by the destructor when there was none.
    std::atomic<bool> answered_{false};
};

// ---- GObject callbacks ----

gboolean on_script_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer self) {
    // The label comes from the content manager and not from the message, so a page cannot claim to
    // be another window.
    auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(ucm), kLabelKey));
    static_cast<GtkShell*>(self)->handle_message(label, value, reply);
    // TRUE tells WebKit that the reply is taken care of, even if it is sent later.
    return TRUE;
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->serve_app(request); }
void on_print_scheme(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<GtkShell*>(self)->serve_print(request);
}

// Rules on each response, navigation and new-window request of a view. TRUE means the decision was
// made here; FALSE leaves WebKit to carry on as usual.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    auto* win = shell->find_view(view);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // nothing is downloaded from a page
        bool refuse = !webkit_response_policy_decision_is_mime_type_supported(response);
        // the window's own document stays: a blob: or data: document never replaces it
        if (!refuse && webkit_response_policy_decision_is_main_frame_main_resource(response)) {
            const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
            // An unknown view or a missing address counts as a refusal.
            refuse = !win || !uri || !shell->main_document_allowed(*win, uri);
        }
        if (refuse) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // A supported type continues here when it belongs to a subresource, to a frame, or to an
        // allowed main document.
        return FALSE;
    }
    // The two remaining decision types, navigation and new window, both carry a navigation action,
    // so the cast holds for either.
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A missing address becomes an empty text, which is then judged like any other.
    std::string target = uri ? uri : "";
    bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    // a print window with a filter goes only where its filter allows
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && win && win->print && win->navigation_filter) {
        // The filter has the last word for such a window: it replaces navigation_allowed, and a
        // refused link is not passed to the opener either.
        if (win->navigation_filter(target)) webkit_policy_decision_use(decision);
        else webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && win && shell->navigation_allowed(*win, target)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Whatever was not allowed above is refused, including requests for a new window. The refusal
    // comes first; handing the address to the opener is a separate step.
    webkit_policy_decision_ignore(decision);
    // links and new-window requests leave through the opener, never in a view of ours
    if ((link || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) && win && !win->print)
        shell->open_url(target);
    return TRUE;
}

// window.open: no view of ours opens for it; the address goes to the opener
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self) {
    // Scripts and links that ask for a new view end here. The opener applies its own address
    // check, and print windows are left out so that a document being printed cannot open anything.
    auto* shell = static_cast<GtkShell*>(self);
    auto* win = shell->find_view(view);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (win && !win->print && uri) shell->open_url(uri);
    // A null widget tells WebKit that no view was created.
    return nullptr;
}

// Reduces WebKit's menu to the allowed entries. Returning TRUE suppresses the menu altogether.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    // editing entries only: nothing that navigates, opens a window, downloads or inspects
    static constexpr WebKitContextMenuAction keep[] = {
        WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,        WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_CUT,              WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE,           WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,    WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
        WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,   WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
        WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,  WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
        WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR,   WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU,
        WEBKIT_CONTEXT_MENU_ACTION_BOLD,             WEBKIT_CONTEXT_MENU_ACTION_ITALIC,
        WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE,        WEBKIT_CONTEXT_MENU_ACTION_OUTLINE,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,     WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD,
    };
    // The walk uses a copy of the list, because removing an item changes the menu's own list.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* l = items; l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        // Separators report NO_ACTION, which is on the list and so stays; entries without a stock
        // action report another value and are removed.
        auto action = webkit_context_menu_item_get_stock_action(item);
        bool ok = false;
        for (auto k : keep) ok = ok || k == action;
        if (!ok) webkit_context_menu_remove(menu, item);
    }
    // Frees the copied cells only; the items belong to the menu.
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu at all
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // Events of a view that is not, or no longer, in wins_ are ignored.
    if (auto* win = shell->find_view(view)) shell->load_changed(*win, event);
}

// A window whose page went blank says why in the log.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // A window still waiting for its first commit is shown now, since that commit may never come
    // and the window would stay invisible.
    if (auto* win = shell->find_view(view)) shell->show_pending_window(*win);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                ? "it crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit"
                                                                          : "the engine ended it";
    const char* uri = webkit_web_view_get_uri(view);
    g_warning("the web process of %s ended: %s", uri ? uri : "a window", why);
}

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer) {
    g_warning("the print operation failed: %s", error ? error->message : "unknown error");
}

// The temporary and the final name of a printed file. It lives on the heap from print_to_pdf until
// on_pdf_finished deletes it.
struct PdfTarget {
    std::string part;
    std::string final_path;
};

// Runs after a failed print too, as WebKit emits "finished" after "failed"; so the target and the
// operation are released either way.
void on_pdf_finished(WebKitPrintOperation* op, gpointer data) {
    auto* target = static_cast<PdfTarget*>(data);
    // Both names lie in one folder, so the rename puts the file in place in one step and nobody
    // waiting for the .pdf name sees it half written.
    if (std::rename(target->part.c_str(), target->final_path.c_str()) != 0)
        g_warning("the printed file %s is missing", target->part.c_str());
    delete target;
    g_object_unref(op);
}

// Prints the page to a PDF file through GTK's "Print to File" printer, without a dialog.
void print_to_pdf(WebKitWebView* view, const std::string& folder, const std::string& label) {
    // With folder /tmp/out and label print-1 the pages go to /tmp/out/print-1.pdf.part and end up
    // as /tmp/out/print-1.pdf.
    auto* target = new PdfTarget{folder + "/" + label + ".pdf.part", folder + "/" + label + ".pdf"};
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    // GTK wants the output as a URI. The conversion needs an absolute path and gives null for a
    // relative one, in which case an empty address is set.
    gchar* uri = g_filename_to_uri(target->part.c_str(), nullptr, nullptr);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri ? uri : "");
    g_free(uri);
    GtkPageSetup* page = gtk_page_setup_new();
    GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
    gtk_page_setup_set_paper_size_and_default_margins(page, a4);
    gtk_paper_size_free(a4);
    WebKitPrintOperation* op = webkit_print_operation_new(view);
    webkit_print_operation_set_print_settings(op, settings);
    webkit_print_operation_set_page_setup(op, page);
    // The operation holds its own references to the settings and the page setup.
    g_object_unref(settings);
    g_object_unref(page);
    g_signal_connect(op, "failed", G_CALLBACK(on_print_failed), nullptr);
    // Printing goes on after this function returns, so the target and the operation's reference
    // are left to this handler.
    g_signal_connect(op, "finished", G_CALLBACK(on_pdf_finished), target);
    webkit_print_operation_print(op);
}

// Follows window.close() in a page. Destroying the window raises no delete-event, so a window that
// intercepts closing is not asked again.
void on_view_close(WebKitWebView* view, gpointer self) {
    auto* win = static_cast<GtkShell*>(self)->find_view(view);
    if (win && win->window) gtk_widget_destroy(win->window);
}

// Grants just one thing: notifications for a view that shows an app address. Every other request
// is denied, and TRUE stops WebKit from deciding itself.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    const char* uri = webkit_web_view_get_uri(view);
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) && uri && is_app_uri(uri))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

// A page's notification is routed through notify(), like those of the program. TRUE keeps WebKit
// from showing its own, and one from a foreign address is dropped silently.
gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification, gpointer self) {
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && is_app_uri(uri)) {
        const char* title = webkit_notification_get_title(notification);
        const char* body = webkit_notification_get_body(notification);
        static_cast<GtkShell*>(self)->notify(title ? title : "", body ? body : "");
    }
    return TRUE;
}

void on_script_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* script_dialog = static_cast<WebKitScriptDialog*>(data);
    // Only a confirm dialog has a result to set. Anything but OK, closing the box included, counts
    // as no; the result must be set before the dialog is closed.
    if (webkit_script_dialog_get_dialog_type(script_dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(script_dialog, response == GTK_RESPONSE_OK);
    // Closing lets the waiting script in the page continue; the reference released next was taken
    // in on_script_dialog.
    webkit_script_dialog_close(script_dialog);
    webkit_script_dialog_unref(script_dialog);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Shows the page's alert and confirm calls as GTK boxes. It returns TRUE at once while the box
// stays open, which works because the dialog is kept by a reference.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (shell->options().automation) return FALSE;  // the driver answers dialogs itself
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    // Other kinds, such as prompt, are left to WebKit's built-in dialogs.
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    auto* win = shell->find_view(view);
    GtkWindow* parent = win ? GTK_WINDOW(win->window) : nullptr;
    GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT,
                                            type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                            type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL,
                                            "%s", webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), "Velomir");
    // The extra reference keeps the script dialog open after this handler returns; without it
    // WebKit would close it straight away and the page would go on unanswered.
    g_signal_connect(box, "response", G_CALLBACK(on_script_dialog_response), webkit_script_dialog_ref(dialog));
    gtk_widget_show(box);
    return TRUE;
}

// Catches downloads that start by another way than a response refused in on_decide_policy.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

gboolean on_delete_event(GtkWidget* window, GdkEvent*, gpointer self) {
    // TRUE keeps the window open, FALSE lets GTK destroy it.
    return static_cast<GtkShell*>(self)->close_requested(window);
}
void on_window_destroy(GtkWidget* window, gpointer self) { static_cast<GtkShell*>(self)->window_destroyed(window); }

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<GtkShell*>(self)->automation_view_requested();
}

// Runs when a driver connects. From then on each view it asks for is supplied by
// automation_view_requested.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Velomir");
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

gboolean on_ready_idle(gpointer self) {
    static_cast<GtkShell*>(self)->on_ready();
    // Removing the source makes this run once.
    return G_SOURCE_REMOVE;
}

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Sends the headers in their order; the first Content-Type also gives the engine its type.
void finish_with_headers(WebKitURISchemeRequest* request, int status, GBytes* body, const HeaderList& list) {
    // The stream and the response hold what they need of the body, so the caller still releases
    // its own reference.
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    bool typed = false;
    for (const auto& [name, value] : list) {
        // For "text/css; charset=utf-8" the engine is told "text/css", while the header below
        // keeps the full value. Without a semicolon the whole value is used.
        if (!typed && g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
            // the engine takes this as the bare MIME type: with a charset appended, stylesheets fail its strict check
            std::string mime = value.substr(0, value.find(';'));
            webkit_uri_scheme_response_set_content_type(response, mime.c_str());
            typed = true;
        }
        // Appending keeps repeated names as separate headers, where replacing would lose all but
        // the last.
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    // The response takes ownership of the headers, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Adds the fixed headers of the program's own answers: no guessing of content types and no
// caching. An empty policy leaves that header out, so callers that want one must pass it.
void finish_with(WebKitURISchemeRequest* request, int status, const char* content_type, GBytes* body,
                 const std::string& csp) {
    HeaderList list{{"Content-Type", content_type}};
    if (!csp.empty()) list.emplace_back("Content-Security-Policy", csp);
    list.emplace_back("X-Content-Type-Options", "nosniff");
    list.emplace_back("Cache-Control", "no-store");
    finish_with_headers(request, status, body, list);
}

// Used for refusals; its policy lets the text load nothing.
void finish_text(WebKitURISchemeRequest* request, int status, const std::string& text) {
    GBytes* body = g_bytes_new(text.data(), text.size());
    finish_with(request, status, "text/plain; charset=utf-8", body, "default-src 'none'");
    g_bytes_unref(body);
}

}  // namespace

GtkShell::GtkShell(ShellOptions options) : options_(std::move(options)) {
    // The answers are copied into a queue because take_scripted removes them one by one from the
    // front.
    for (auto& a : options_.scripted_dialogs) scripted_.push_back(a);
}

std::unique_ptr<DesktopShell> create_desktop_shell(ShellOptions options) {
    return std::make_unique<GtkShell>(std::move(options));
}

// ---- folders ----

Shell::Folder GtkShell::app_data_dir() const {
    // only absolute paths count (a relative XDG value is invalid and ignored)
    std::string base;
    // With XDG_DATA_HOME=/data and the identifier org.x the result is /data/org.x; with only
    // HOME=/home/u it is /home/u/.local/share/org.x. config_ must be set first, which build() does
    // in its first line.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else if (home && home[0] == '/') {
        base = std::string(home) + "/.local/share";
    } else {
        return std::string("could not resolve the user's data folder (no absolute XDG_DATA_HOME or HOME)");
    }
    return std::filesystem::path(base + "/" + config_.identifier);
}

// ---- build and loop ----

std::optional<std::string> GtkShell::build(ShellConfig config) {
    // Returns a text when the display cannot be opened and nothing on success. The configuration
    // is stored first, since the folders, languages and permissions below are read from it.
    config_ = std::move(config);
    if (!gtk_init_check(nullptr, nullptr)) return std::string("cannot open the display (GTK could not start)");
    // The symbol is weak: it is null when no front end is linked in, and serve_app then falls back
    // to the placeholder page.
    if (velomir_frontend_register_resource) velomir_frontend_register_resource();
    // Painted on the processor, an animation repaints the window at every frame, and a dialog's fade
    // over the whole window took processor time from the job it was opened for. Pages see the setting
    // as prefers-reduced-motion.
    if (!has_render_node()) g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);

    WebKitWebsiteDataManager* data = nullptr;
    auto folder = app_data_dir();
    if (folder.ok()) {
        const std::string dir = folder->string();
        std::string web = dir + "/webview";
        std::string cache;
        const char* xdg_cache = std::getenv("XDG_CACHE_HOME");
        const char* home = std::getenv("HOME");
        // The cache follows the same rule of absolute paths as the data folder. With neither
        // variable usable it goes beside the web data, as webview-cache.
        if (xdg_cache && xdg_cache[0] == '/') cache = std::string(xdg_cache) + "/" + config_.identifier + "/webview";
        else if (home && home[0] == '/') cache = std::string(home) + "/.cache/" + config_.identifier + "/webview";
        else cache = web + "-cache";
        // Mode 0700 gives the new folders to the user alone; folders that already exist keep their
        // mode.
        g_mkdir_with_parents(dir.c_str(), 0700);
        g_mkdir_with_parents(web.c_str(), 0700);
        g_mkdir_with_parents(cache.c_str(), 0700);
        data = webkit_website_data_manager_new("base-data-directory", web.c_str(), "base-cache-directory",
                                               cache.c_str(), nullptr);
    } else {
        // the set-up hook fails on this folder and ends the process; nothing is written meanwhile
        data = webkit_website_data_manager_new_ephemeral();
    }
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    // WebKit expects an array ended by a null pointer. The entries point into config_, so no
    // strings are copied here.
    std::vector<const char*> langs;
    for (auto& l : config_.preferred_languages) langs.push_back(l.c_str());
    langs.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context_, langs.data());

    std::string app_scheme(kAppScheme), print_scheme(kPrintScheme);
    // The handlers receive the shell as a bare pointer, so it must live as long as the context.
    webkit_web_context_register_uri_scheme(context_, app_scheme.c_str(), on_app_scheme, this, nullptr);
    webkit_web_context_register_uri_scheme(context_, print_scheme.c_str(), on_print_scheme, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(context_);
    // Both schemes count as secure, so their pages are not treated as insecure content. Only the
    // app scheme may also take part in cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, print_scheme.c_str());
    g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), this);

    // notifications_ must be set before build(), as the permission and libnotify are prepared only
    // here.
    if (notifications_) {
        WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri((std::string(kAppOrigin) + "/").c_str());
        GList* allowed = g_list_append(nullptr, origin);
        // The app's origin is allowed in advance, so its pages need not ask. The origin ends in a
        // slash because it is made from a full address.
        webkit_web_context_initialize_notification_permissions(context_, allowed, nullptr);
        // Frees the list cell only; the origin is released separately on the next line.
        g_list_free(allowed);
        webkit_security_origin_unref(origin);
        notify_setup(config_.product_name);
    }
    // Without this option no driver can connect, and the views it would need are never offered.
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    badge_setup();
    return std::nullopt;
}

// The high priority puts on_ready ahead of ordinary idle work once the loop starts. The loop ends
// when window_destroyed finds no window left.
int GtkShell::run_loop() {
    g_idle_add_full(G_PRIORITY_HIGH, on_ready_idle, this, nullptr);
    gtk_main();
    return 0;
}

// Opens the configured windows and then runs the hook, so the hook finds its windows in place. A
// failure in either ends the process with status 101.
void GtkShell::on_ready() {
    // under automation the driver asks for the main window; set-up follows its creation
    if (options_.automation) return;
    for (const auto& wanted : config_.windows) {
        {
            std::lock_guard lock(labels_mu_);
            // The label is reserved before the window is built, just as open_window does, so both
            // share one check for duplicates.
            if (!labels_.insert(wanted.label).second)
                fatal_exit("Failed to setup app: a window with the label `" + wanted.label + "` already exists");
        }
        std::string error;
        if (!create_window_now(wanted, false, error)) fatal_exit("Failed to setup app: " + error);
    }
    run_setup_once();
}

void GtkShell::run_setup_once() {
    if (setup_done_) return;
    // Set before the hook is called, so a second request arriving while it runs does nothing. Both
    // on_ready and the first automated view lead here.
    setup_done_ = true;
    if (!setup_) return;
    if (auto error = setup_()) fatal_exit("Failed to setup app: error encountered during setup hook: " + *error);
}

// Supplies a view to the driver. While no "main" window exists, the request gets the first
// configured window; later ones get plain windows labelled automation-1, automation-2 and so on.
WebKitWebView* GtkShell::automation_view_requested() {
    WindowSpec wanted;
    // Both tables are asked, since a label can be reserved before its window is built.
    bool main = !find("main") && !has_window("main");
    if (main && !config_.windows.empty()) {
        wanted = config_.windows.front();
    } else {
        wanted.label = "automation-" + std::to_string(++automation_count_);
        wanted.title = config_.product_name;
    }
    {
        std::lock_guard lock(labels_mu_);
        labels_.insert(wanted.label);
    }
    std::string error;
    WebKitWebView* view = create_window_now(wanted, true, error);
    // A null view tells the driver that the window could not be made; the label has been released
    // by then.
    if (!view) return nullptr;
    if (main) run_setup_once();
    return view;
}

// ---- windows ----

GtkShell::Win* GtkShell::find(std::string_view label) {
    auto it = wins_.find(label);
    return it == wins_.end() ? nullptr : it->second.get();
}
// Compares every entry, which is enough for a handful of windows; a view that was just destroyed
// gives null.
GtkShell::Win* GtkShell::find_view(WebKitWebView* view) {
    for (auto& [_, w] : wins_)
        if (w->view == view) return w.get();
    return nullptr;
}
GtkShell::Win* GtkShell::find_window(GtkWidget* window) {
    for (auto& [_, w] : wins_)
        if (w->window == window) return w.get();
    return nullptr;
}

// May be called from other threads. True can also mean that the window is reserved but still
// waiting to be built.
bool GtkShell::has_window(std::string_view label) const {
    std::lock_guard lock(labels_mu_);
    return labels_.count(label) > 0;
}

std::vector<std::string> GtkShell::window_labels() const {
    // The labels are copied under the lock, so the result may be out of date as soon as it is
    // returned.
    std::lock_guard lock(labels_mu_);
    return {labels_.begin(), labels_.end()};
}

// Builds the view, its window and the entry in wins_, then starts the load. The label must already
// be in labels_ and the call must come on the main thread. On failure it returns null, fills error
// and frees the label again.
WebKitWebView* GtkShell::create_window_now(const WindowSpec& wanted, bool automation_view, std::string& error) {
    auto win = std::make_unique<Win>();
    win->label = wanted.label;
    win->print = wanted.print;
    // Each window gets a content manager of its own, as its scripts carry that window's token and
    // label.
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    WebKitSettings* settings = webkit_settings_new();
    g_object_set(settings, "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
                 "enable-write-console-messages-to-stdout", FALSE, nullptr);
    if (!has_render_node()) g_object_set(settings, "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
    if (wanted.print) {
        // A print window shows a document from outside: scripts are off, and it gets no token and
        // no bridge, so it cannot issue commands.
        g_object_set(settings, "enable-javascript", FALSE, "enable-javascript-markup", FALSE, nullptr);
        win->print_doc = wanted.page;
        win->navigation_filter = wanted.navigation_filter;
        win->on_load = wanted.on_load;
    } else {
        // Every app window has its own token. page_script hands it to the page and handle_message
        // compares it with each call.
        win->token = random_token();
        // The copied label belongs to the content manager and is freed with it.
        g_object_set_data_full(G_OBJECT(ucm), kLabelKey, g_strdup(wanted.label.c_str()), g_free);
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kBridgeHandler, nullptr);
        // The signal's detail after "::" must equal the handler name registered above, or no
        // message would arrive.
        g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                         G_CALLBACK(on_script_message), this);
        // Both scripts are injected only into pages of the app's origin, and only in the top
        // frame. A foreign page or an embedded frame therefore does not receive the token.
        std::string allow = std::string(kAppOrigin) + "/*";
        const char* allow_list[] = {allow.c_str(), nullptr};
        if (!options_.test_page_script.empty()) {
            WebKitUserScript* watch =
                webkit_user_script_new(options_.test_page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
            // Added ahead of the bridge script so that it is already in place when the bridge
            // starts.
            webkit_user_content_manager_add_script(ucm, watch);
            webkit_user_script_unref(watch);
        }
        std::string source = page_script(win->token, wanted.label, config_.max_argument_bytes);
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(ucm, script);
        webkit_user_script_unref(script);
    }
    // App windows share one web process: a new process per window costs its start at every compose
    // window. Print windows, which show mail, keep their own.
    WebKitWebView* related = nullptr;
    // The new window is not in wins_ yet, so it cannot find itself. The first app window of the
    // process finds none and is created from the context.
    if (!wanted.print)
        for (auto& [_, w] : wins_)
            if (!w->print && w->view) {
                related = w->view;
                break;
            }
    // a related view takes its context and its automation from the view it shares with
    auto* view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                        "user-content-manager", ucm, "settings", settings, nullptr))
                         : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                        "user-content-manager", ucm, "settings", settings,
                                                        "is-controlled-by-automation", automation_view ? TRUE : FALSE,
                                                        nullptr));
    // The view now holds both objects, so the references from their creation are dropped, whether
    // or not the view was made.
    g_object_unref(ucm);
    g_object_unref(settings);
    if (!view) {
        error = "the web view could not be created";
        std::lock_guard lock(labels_mu_);
        // Giving the label back lets a later attempt use the same name.
        labels_.erase(wanted.label);
        return nullptr;
    }
    // Each handler gets the shell and finds the window through find_view, so none of them keeps a
    // pointer to a Win.
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
    g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), this);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), wanted.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), wanted.width, wanted.height);
    // One limit is enough to set hints; the other then stays 0, which restricts nothing.
    if (wanted.min_width > 0 || wanted.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = wanted.min_width;
        hints.min_height = wanted.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (wanted.position) gtk_window_move(GTK_WINDOW(window), wanted.position->x, wanted.position->y);
    else gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    // without a drop target the engine never sees a drop, so it cannot load a dropped file either
    if (wanted.shell_file_drop) gtk_drag_dest_unset(GTK_WIDGET(view));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), this);
    // This handler removes the entry from wins_, so however the window goes, its label becomes
    // free again.
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), this);

    win->window = window;
    win->view = view;
    win->on_destroyed = wanted.on_destroyed;
    // A view that joins a running web process is shown once its document commits: mapped at once, its
    // surface is set up in both processes ahead of the navigation, which starts the page about 15 ms later.
    // Until the commit the window would be blank all the same.
    win->show_pending = wanted.visible && related != nullptr;
    // Kept for show_pending_window, because the window's settings are gone by the time the
    // document commits.
    win->focus_on_show = wanted.focus;
    const std::string home =
        wanted.print ? std::string(kPrintOrigin) + "/" + wanted.page : std::string(kAppOrigin) + "/" + wanted.page;
    // main_document_committed returns here when the view has strayed and cannot go back.
    win->home = home;
    // The entry must exist before the load starts: the load, policy and print handlers look the
    // view up in wins_ and would refuse or ignore one they do not find.
    wins_[wanted.label] = std::move(win);
    // Lets window_destroyed tell that the last window has gone from the state in which none was
    // opened yet.
    had_window_ = true;

    webkit_web_view_load_uri(view, home.c_str());
    // The first app window and print windows have no related view, so they are shown at once;
    // others wait for show_pending_window.
    if (wanted.visible && !related) {
        gtk_widget_show_all(window);
        if (wanted.focus) gtk_window_present(GTK_WINDOW(window));
    }
    return view;
}

// Reserves the label on the calling thread and builds the window later on the queue. Of two calls
// with one label the second is turned down at once, even before the first window exists.
void GtkShell::open_window(WindowSpec wanted, DoneCallback done) {
    {
        std::lock_guard lock(labels_mu_);
        if (!labels_.insert(wanted.label).second) {
            std::string text = "a window with the label `" + wanted.label + "` already exists";
            // Even this refusal goes through the queue, so done does not run inside the caller's
            // own call.
            queue_.post([done = std::move(done), text] {
                if (done) done(text);
            });
            return;
        }
    }
    queue_.post([this, wanted = std::move(wanted), done = std::move(done)] {
        std::string error;
        // under automation every view is one the driver can reach
        bool ok = create_window_now(wanted, options_.automation, error) != nullptr;
        // done tells that the window was created, not that its page has loaded.
        if (done) done(ok ? std::nullopt : std::optional<std::string>(error));
    });
}

// Shared path of the window operations: queue, look up, act, report. The window is looked up
// inside the task, as it may close between the call and its turn.
void GtkShell::with_window(std::string_view label, DoneCallback done, std::function<void(Win&)> op) {
    queue_.post([this, label = std::string(label), done = std::move(done), op = std::move(op)] {
        Win* w = find(label);
        if (!w) {
            if (done) done("there is no window with the label `" + label + "`");
            return;
        }
        // `w` may be gone once `op` has run (a destroyed window)
        op(*w);
        if (done) done(std::nullopt);
    });
}

void GtkShell::close_window(std::string_view label, DoneCallback done) {
    // Destroying skips the delete-event, so this closes a window even if its page intercepts
    // closing.
    with_window(label, std::move(done), [](Win& w) { gtk_widget_destroy(w.window); });
}

void GtkShell::focus_window(std::string_view label, DoneCallback done) {
    with_window(label, std::move(done), [](Win& w) { gtk_window_present(GTK_WINDOW(w.window)); });
}

void GtkShell::set_window_title(std::string_view label, std::string_view title, DoneCallback done) {
    with_window(label, std::move(done), [title = std::string(title)](Win& w) {
        gtk_window_set_title(GTK_WINDOW(w.window), title.c_str());
    });
}

void GtkShell::restore_window(std::string_view label, DoneCallback done) {
    with_window(label, std::move(done), [](Win& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
}

void GtkShell::show_window(std::string_view label, DoneCallback done) {
    with_window(label, std::move(done), [](Win& w) { gtk_widget_show(w.window); });
}

bool GtkShell::close_requested(GtkWidget* window) {
    auto* w = find_window(window);
    // An unknown window, or one whose page has not asked to intercept, closes as usual.
    if (!w || !w->intercept_close) return FALSE;
    // The page now decides: it closes the window itself with shell:destroy_window, or leaves it
    // open.
    emit_to(w->label, kCloseRequested, nullptr);
    return TRUE;
}

// Last step of every window, whichever way it closed: frees the label, removes the entry, runs the
// callback and ends the loop after the last one.
void GtkShell::window_destroyed(GtkWidget* window) {
    std::function<void()> destroyed;
    for (auto it = wins_.begin(); it != wins_.end(); ++it) {
        if (it->second->window != window) continue;
        {
            std::lock_guard lock(labels_mu_);
            labels_.erase(it->first);
        }
        // Taken out before the erase, which deletes the Win that holds it.
        destroyed = std::move(it->second->on_destroyed);
        wins_.erase(it);
        break;
    }
    // Runs without the lock and after the clean-up, so the callback can ask for labels or reserve
    // the same one again.
    if (destroyed) destroyed();
    // the process ends with its last window
    if (had_window_ && wins_.empty()) gtk_main_quit();
}

// ---- events ----

bool GtkShell::emit_text(std::string_view label, std::string_view event, JsonText payload) {
    if (!has_window(label)) return false;
    queue_.post([this, label = std::string(label), event = std::string(event), text = std::move(payload.text)] {
        auto* w = find(label);
        // Checked again because the window may have closed in the meantime; print windows have no
        // bridge to receive events.
        if (!w || w->print) return;
        const char* uri = webkit_web_view_get_uri(w->view);
        // Events go only to the app's own pages, so a view that shows another address learns
        // nothing of the payload.
        if (!uri || !is_app_uri(uri)) return;
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
        // The payload crosses as a string argument and not as script source, so nothing in it can
        // be run as code.
        g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(text.c_str()));
        webkit_web_view_call_async_javascript_function(w->view, kDeliverBody, -1, g_variant_builder_end(&args), nullptr,
                                                       nullptr, nullptr, nullptr, nullptr);
    });
    return true;
}

// ---- the command bridge ----

namespace {

// A string member of the page's message, or none when it is missing or no string.
std::optional<std::string> string_member(JSCValue* message, const char* name) {
    // The property comes with a reference of its own, released below. A missing member arrives as
    // undefined, which is no string and gives none.
    JSCValue* member = jsc_value_object_get_property(message, name);
    std::optional<std::string> out;
    if (member && jsc_value_is_string(member)) {
        char* text = jsc_value_to_string(member);
        if (text) out = text;
        g_free(text);
    }
    if (member) g_object_unref(member);
    return out;
}

}  // namespace

// Takes one command call from a page to its handler. The checks run in order: window, address,
// token, command name, arguments, permission. The first that fails answers the page and ends the
// call.
void GtkShell::handle_message(const char* label, JSCValue* value, WebKitScriptMessageReply* reply) {
    // Made first so that every way out below has something to answer with; if all of them were
    // missed, its destructor would still reply.
    auto responder = std::make_shared<ReplyResponder>(*this, reply, jsc_value_get_context(value));
    const std::string refused = "commands are only accepted from the app's own pages";
    // Print windows are turned away here even if a message should reach this point.
    Win* win = label ? find(label) : nullptr;
    if (!win || win->print) return responder->reject_text(refused);
    const char* uri = webkit_web_view_get_uri(win->view);
    if (!uri || !is_app_uri(uri)) return responder->reject_text(refused);

    // Members are taken one by one, so nothing of a call is read before its token is known, and
    // the arguments are read once, as text, with the limits of the application's reader.
    if (!jsc_value_is_object(value)) return responder->reject_text(refused);
    auto token = string_member(value, "token");
    // The same refusal text serves for a wrong window, address or token, so the answer does not
    // tell which check failed.
    if (!token || *token != win->token) return responder->reject_text(refused);
    auto cmd = string_member(value, "cmd");
    if (!cmd) return responder->reject_text(std::string("the call names no command"));
    const std::string& command = *cmd;
    JSCValue* carried = jsc_value_object_get_property(value, "args");
    // Taken as bytes with a length, so the size is known without a scan and a zero byte inside
    // does not cut the text short.
    GBytes* bytes = carried && jsc_value_is_string(carried) ? jsc_value_to_string_as_bytes(carried) : nullptr;
    if (carried) g_object_unref(carried);
    if (!bytes) return responder->reject_text(arguments_sentence(command, " do not arrive as JSON text."));
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // An empty text may come with a null pointer, which is replaced by an empty view.
    std::string_view text(data ? data : "", data ? size : 0);
    ArgumentsRead read;
    // The size is tested before the reader runs, so an oversized text is refused unparsed.
    if (json_payload_size(text) > config_.max_argument_bytes)
        read.refusal = arguments_sentence(command, arguments_too_large_tail(config_.max_argument_bytes));
    else if (!config_.read_arguments)
        read.refusal = arguments_sentence(command, " cannot be read: the shell has no reader for them.");
    else
        read = config_.read_arguments(command, text);
    // The view named text points into these bytes and must not be used after this line.
    g_bytes_unref(bytes);
    if (read.refusal) return responder->reject_text(*read.refusal);
    json args = std::move(read.value);
    // A call with null as its arguments is treated as one with an empty object; arrays, numbers
    // and strings are refused.
    if (args.is_null()) args = json::object();
    if (!args.is_object())
        return responder->reject_text("invalid args for command `" + command + "`: the arguments must be an object");

    const auto& perms = config_.permissions;
    // Matches a prefix only: "shell:notify" is handled here, while "my-shell:notify" goes on as an
    // ordinary command.
    if (command.rfind("shell:", 0) == 0) {
        // A missing permission function refuses, here and for ordinary commands, so an incomplete
        // configuration allows nothing.
        if (!perms.shell_operation_allowed || !perms.shell_operation_allowed(win->label, command))
            return responder->reject_text(command + " not allowed on window " + win->label);
        return handle_shell_operation(*win, command, args, responder);
    }
    if (!perms.command_allowed || !perms.command_allowed(win->label, command)) {
        // A command that exists but is not permitted for this window is reported as such; an
        // unknown one is "not found".
        if (perms.command_known && perms.command_known(command))
            return responder->reject_text("Command " + command + " not allowed on window " + win->label);
        return responder->reject_text("Command " + command + " not found");
    }
    // The handler gets the shared responder and may answer later from elsewhere; the arguments are
    // moved and are empty here afterwards.
    Invocation inv{command, std::move(args), win->label, responder};
    // False from the handler means it does not know the command. If it had answered all the same,
    // the responder would drop this second answer.
    if (!commands_ || !commands_(inv)) responder->reject_text("Command " + command + " not found");
}

// Carries out the "shell:" operations after the permission check. They act on the calling window,
// so a page cannot name another window to close or intercept.
void GtkShell::handle_shell_operation(Win& win, const std::string& op, const json& args,
                                      const std::shared_ptr<Responder>& responder) {
    // A key that is absent and one that holds no string are treated alike.
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = args.find(key);
        if (it == args.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    if (op == "shell:open_url") {
        auto url = text("url");
        if (!url) return responder->reject_text("command " + op + " missing required key url");
        // Three gates must agree: an opener is enabled, the window's permission accepts this
        // address, and open_url finds it acceptable. The page gets the same sentence whichever
        // says no.
        const auto& allowed = config_.permissions.opener_url_allowed;
        if (!opener_ || !allowed || !allowed(win.label, *url) || !open_url(*url))
            return responder->reject_text(std::string("the opener refuses this URL"));
        return responder->resolve_null();
    }
    if (op == "shell:notify") {
        auto title = text("title");
        if (!title) return responder->reject_text("command " + op + " missing required key title");
        // The body is optional. The call resolves even when notifications are off, as notify()
        // reports nothing.
        notify(*title, text("body").value_or(""));
        return responder->resolve_null();
    }
    if (op == "shell:set_badge") {
        auto it = args.find("count");
        std::optional<std::int64_t> count;
        // Only whole numbers count: 3 shows a badge of 3, while 3.5, "3", null or a missing count
        // clears it.
        if (it != args.end() && it->is_number_integer()) count = it->get<std::int64_t>();
        set_badge(count);
        return responder->resolve_null();
    }
    if (op == "shell:intercept_close") {
        auto it = args.find("on");
        // Only a literal true turns interception on; a missing or different value turns it off
        // again.
        win.intercept_close = it != args.end() && it->is_boolean() && it->get<bool>();
        return responder->resolve_null();
    }
    if (op == "shell:destroy_window") {
        // The answer is queued before the close, since the view that receives it goes away with
        // the window.
        responder->resolve_null();
        close_window(win.label);
        return;
    }
    responder->reject_text("Command " + op + " not found");
}

bool GtkShell::navigation_allowed(const Win& win, std::string_view uri) const {
    // The shell:: prefix is needed: the member of the same name would otherwise hide the policy
    // function and call itself.
    return shell::navigation_allowed(win.print, uri, options_.test_foreign_origin);
}

bool GtkShell::main_document_allowed(const Win& win, std::string_view uri) const {
    return shell::main_document_allowed(win.print, uri, options_.test_foreign_origin);
}

void GtkShell::show_pending_window(Win& win) {
    // Commit, finish and the end of the web process may all lead here; the exchange makes only the
    // first of them show the window.
    if (!std::exchange(win.show_pending, false)) return;
    gtk_widget_show_all(win.window);
    if (win.focus_on_show) gtk_window_present(GTK_WINDOW(win.window));
}

void GtkShell::load_changed(Win& win, WebKitLoadEvent event) {
    // a failed load finishes without a commit of its own
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) show_pending_window(win);
    // A commit has no on_load report of its own; it is where the committed address is checked.
    if (event == WEBKIT_LOAD_COMMITTED) return main_document_committed(win);
    if (!win.on_load) return;
    // false marks the start and true the end. The end also comes after a failed load, so true does
    // not prove that the page arrived.
    if (event == WEBKIT_LOAD_STARTED) win.on_load(false);
    else if (event == WEBKIT_LOAD_FINISHED) win.on_load(true);
}

// Prints the page of a print window; an app window's label is refused like an unknown one.
void GtkShell::print_page(std::string_view label, DoneCallback done) {
    queue_.post([this, label = std::string(label), done = std::move(done)] {
        Win* w = find(label);
        if (!w || !w->print) {
            if (done) done("no print window `" + label + "`");
            return;
        }
        if (options_.test_print_request) {
            // Test runs only: with VELOMIR_E2E_PRINT_PDF too, the page is printed to a file in that folder.
            if (const char* folder = std::getenv("VELOMIR_E2E_PRINT_PDF")) print_to_pdf(w->view, folder, label);
            options_.test_print_request(label);
        } else {
            WebKitPrintOperation* op = webkit_print_operation_new(w->view);
            g_signal_connect(op, "failed", G_CALLBACK(on_print_failed), nullptr);
            // the dialog runs here; the window stays as it is whatever the user chooses
            webkit_print_operation_run_dialog(op, GTK_WINDOW(w->window));
            g_object_unref(op);
        }
        if (done) done(std::nullopt);
    });
}

void GtkShell::main_document_committed(Win& win) {
    const char* uri = webkit_web_view_get_uri(win.view);
    if (!uri || main_document_allowed(win, uri)) return;
    // Only about:srcdoc comes this far (it has no response to refuse): the window goes back to its
    // own page, from the back-forward cache where it can be.
    WebKitWebView* view = win.view;
    std::string label = win.label;
    // The correction runs from the queue, so things may have moved on: the window may be closed,
    // its label reused by another view, or the page already back at an allowed address. Each case
    // is tested before navigating.
    queue_.post([this, label, view] {
        Win* w = find(label);
        if (!w || w->view != view) return;
        const char* now = webkit_web_view_get_uri(view);
        if (now && main_document_allowed(*w, now)) return;
        // Just one step back is considered. If that entry is not allowed either, the window loads
        // its home address.
        WebKitBackForwardListItem* back = webkit_web_view_can_go_back(view)
                                              ? webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(view))
                                              : nullptr;
        const char* back_uri = back ? webkit_back_forward_list_item_get_uri(back) : nullptr;
        if (back_uri && main_document_allowed(*w, back_uri)) webkit_web_view_go_back(view);
        else webkit_web_view_load_uri(view, w->home.c_str());
    });
}

// ---- schemes ----

void GtkShell::serve_app(WebKitURISchemeRequest* request) {
    // Answers from the resources linked into the program and not from the disk. A wrong address,
    // an unknown path and a refused one all get the same 404.
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_app_uri(uri)) return finish_text(request, 404, "not found");
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    // Refuses two dots anywhere, even within a name such as a..b.js, so no path can climb out of
    // the prefix.
    if (path.find("..") != std::string::npos) return finish_text(request, 404, "not found");

    // The path starts with a slash, so with the prefix /web the start page is looked up as
    // /web/index.html.
    std::string resource = config_.resource_prefix + path;
    GBytes* body = g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    // The placeholder stands in for the start page alone; other missing files stay a 404.
    if (!body && path == "/index.html") body = g_bytes_new_static(kPlaceholderPage, std::char_traits<char>::length(kPlaceholderPage));
    if (!body) return finish_text(request, 404, "not found");

    std::vector<std::string> sources;
    // The hashes belong to an exact path, so the policy admits inline scripts only on the page
    // they were listed for.
    for (const auto& [p, hashes] : config_.script_hashes)
        if (p == path) sources = hashes;
    std::string csp = csp_with_script_sources(config_.csp, sources);
    std::string type(mime_type_for_path(path));
    finish_with(request, 200, type.c_str(), body, csp);
    g_bytes_unref(body);
}

// Answers a print window's document through the handler, which may reply later. The window is
// found from the requesting view, so one print window cannot fetch the document of another by
// naming it.
void GtkShell::serve_print(WebKitURISchemeRequest* request) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    Win* win = view ? find_view(view) : nullptr;
    std::string path = webkit_uri_scheme_request_get_path(request);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    // documents are answered only to their own print window
    if (!win || !win->print || !is_print_uri(uri) || path != "/" + win->print_doc || !print_handler_)
        return finish_text(request, 404, "not found");
    // Keeps the request alive until the queued answer releases it. The handler must therefore call
    // back exactly once: without a call the load stays open, and a second one would use a released
    // request.
    g_object_ref(request);
    PrintRequest req{win->label, uri, path};
    print_handler_(std::move(req), [this, request](PrintResponse response) {
        queue_.post([request, response = std::move(response)]() mutable {
            // the body is handed over, not copied again
            auto* text = new std::string(std::move(response.body));
            // The bytes own the string and delete it with their last reference, which may be after
            // this task has ended.
            GBytes* body = g_bytes_new_with_free_func(text->data(), text->size(),
                                                      [](gpointer p) { delete static_cast<std::string*>(p); }, text);
            HeaderList headers = std::move(response.headers);
            // the document is untrusted mail HTML: without a policy of the handler's own, no scripts,
            // no frames, no plugins
            bool has_policy = false;
            // Header names are compared without regard to case, so "content-security-policy" from
            // the handler also counts.
            for (const auto& h : headers) has_policy = has_policy || g_ascii_strcasecmp(h.first.c_str(), "Content-Security-Policy") == 0;
            if (!has_policy) headers.emplace_back("Content-Security-Policy", "sandbox; default-src 'none'");
            finish_with_headers(request, response.status, body, headers);
            g_bytes_unref(body);
            g_object_unref(request);
        });
    });
}

}  // namespace pelora_lib::shell
