// The desktop application: one GTK window labelled "main" holding a WebKit
// web view that shows the compiled-in page through the "brindaso://app/"
// scheme. The page reaches the native side through two script message
// handlers with replies: "brindaso" for the commands (handed to the command
// executor, so the window keeps painting while they run) and "brindasoShell"
// for the shell itself (ready, file dialogs, window title, close, destroy and
// full screen). Events go to the page through evaluate-javascript on the GTK
// thread once the page has said it is ready.
//
// For the desktop smoke test only, BRINDASO_SMOKE_SCRIPT (the body of an
// async function) is run once the page is ready; its result is printed as
// "SMOKE <json>" on standard output and the application ends. With
// BRINDASO_SMOKE_SHOT set, the screen is saved to that PNG first.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "app_start.hpp"
#include "assets/page_assets.hpp"
#include "bridge/router.hpp"

namespace app_lib {

namespace {

// The custom scheme registered with the web context; every page file is served from the
// compiled-in assets under it.
constexpr const char* kScheme = "brindaso";
constexpr const char* kOrigin = "brindaso://app/";

struct Desktop;

// Runs fn on the GTK main thread.
template <class F>
void on_main_thread(F fn) {
    // The callable is boxed on the heap and freed by the destroy notify once the idle source ends.
    // That lets worker threads queue work for the GTK thread, provided everything fn captures
    // outlives the call.
    auto* boxed = new F(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<F*>(data))();
            // Returning G_SOURCE_REMOVE makes the idle callback run exactly once, after which GLib
            // calls the destroy notify that deletes the box.
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<F*>(data); });
}

// The AppHandle given to commands; its calls may arrive from executor threads, so each one only
// queues work on the GTK thread instead of touching GTK directly.
class DesktopHandle : public AppHandle {
public:
    explicit DesktopHandle(Desktop* desktop) : desktop_(desktop) {}
    void emit(std::string_view event, const json::Json& payload) override;
    void exit(int status) override;

private:
    // Not owned: the Desktop holds this handle as a member and is never destroyed.
    Desktop* desktop_;
};

// All state of the single window, shared by every GTK and WebKit callback through the data pointer
// and touched on the GTK thread.
struct Desktop {
    AppConfig config;
    // Both pointers are set to null by the window's destroy handler, which run_script and the
    // close ops check before use.
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Set by the page's "ready" shell op; until then events are dropped and close requests are not
    // intercepted.
    std::atomic<bool> page_ready{false};
    // Set by the page through "window.interceptClose"; only on_delete reads it.
    bool intercept_close = false;
    // Mirrors the last window-state event, so "window.isFullscreen" answers from this flag rather
    // than querying GTK.
    bool fullscreen = false;
    int exit_status = 0;
    // Guards quit so gtk_main_quit runs once and the first status wins. For example, the smoke run
    // quits with 1, then the destroy handler's quit(0) changes nothing.
    bool quitting = false;
    std::string smoke_script;
    std::string smoke_shot;
    // Keeps the smoke script from starting twice if the page reports ready again, for example
    // after a reload.
    bool smoke_started = false;
    DesktopHandle handle{this};
    CommandExecutor executor;

    explicit Desktop(AppConfig c) : config(std::move(c)) {}

    void quit(int status) {
        if (quitting) return;
        quitting = true;
        exit_status = status;
        gtk_main_quit();
    }

    // Evaluates script in the page (GTK thread only).
    void run_script(const std::string& script) {
        // Scripts are skipped once the view is gone or the main loop is ending.
        if (!view || quitting) return;
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    // payload is already JSON text and is spliced in as a script literal. The name is JSON-encoded
    // so it becomes a valid string literal, e.g. progress becomes "progress" in quotes.
    void deliver_event(const std::string& name, const std::string& payload) {
        if (!page_ready) return;  // nobody to hear it yet: dropped
        json::Json n = name;
        // The && guard makes the call a no-op when the page has not defined __shellDeliver.
        run_script("window.__shellDeliver&&window.__shellDeliver(" + json::dump(n) + "," + payload + ")");
    }
};

// The payload is serialised on the calling thread and the strings are moved into the lambda, so
// nothing refers to the caller's data once emit returns.
void DesktopHandle::emit(std::string_view event, const json::Json& payload) {
    std::string name(event);
    std::string text = json::dump(payload);
    Desktop* d = desktop_;
    on_main_thread([d, name = std::move(name), text = std::move(text)] { d->deliver_event(name, text); });
}

// Quits on the GTK thread because gtk_main_quit must run there, even when a worker calls exit.
void DesktopHandle::exit(int status) {
    Desktop* d = desktop_;
    on_main_thread([d, status] { d->quit(status); });
}

// Tests the view's current URI rather than the sender of the message, and returns false while the
// view has no URI yet.
bool from_our_page(Desktop* d) {
    const char* uri = webkit_web_view_get_uri(d->view);
    return uri && g_str_has_prefix(uri, kOrigin);
}

// ---------------------------------------------------------------- page files

void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
    // Only URIs under kOrigin are looked up; any other host under the scheme gets the not-found
    // error below.
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const assets::Asset* asset = nullptr;
    if (g_str_has_prefix(uri, kOrigin)) {
        std::string path = webkit_uri_scheme_request_get_path(request);
        // Drops anything from the first ? or #, so a path like "/main.js?v=2" looks up "/main.js".
        std::size_t cut = path.find_first_of("?#");
        if (cut != std::string::npos) path.resize(cut);
        asset = assets::find_asset(path);
    }
    if (!asset) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const std::string& bytes = assets::contents(*asset);
    // The inflated bytes live as long as the process: no copy, no free.
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
    // The declared length is the asset's byte count, so the page sees the whole inflated file.
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
    // Copied into a std::string so it can be handed to WebKit as a terminated C string.
    std::string mime(asset->mime);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Response decisions keep WebKit's default handling. Only navigation actions to our origin or
// about:blank are used; any other navigation or new-window request is ignored. Returning TRUE
// marks the decision as made.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // For example, a link to an outside https page is ignored, and so is a new-window action even
    // toward kOrigin, because only the NAVIGATION_ACTION type is allowed.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
        (g_str_has_prefix(uri, kOrigin) || g_str_equal(uri, "about:blank"))) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// ---------------------------------------------------------------- commands

struct PendingReply {
    // The reply and the message's JS context, each holding a reference taken by hold and released
    // by answer, so every held reply must be answered exactly once.
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

// Builds the answer as a JS string in the message's own context, then drops both references that
// hold took.
void answer(PendingReply p, const std::string& text) {
    JSCValue* value = jsc_value_new_string_from_bytes(p.context, g_bytes_new_static(text.data(), text.size()));
    webkit_script_message_reply_return_value(p.reply, value);
    g_object_unref(value);
    g_object_unref(p.context);
    webkit_script_message_reply_unref(p.reply);
}

// Taking references lets the reply outlive the signal handler, so commands and dialogs can answer
// later.
PendingReply hold(JSCValue* message, WebKitScriptMessageReply* reply) {
    webkit_script_message_reply_ref(reply);
    return PendingReply{reply, JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
}

// The message is "name\nargs-json"; the answer is "1" + reply JSON or "0" +
// the error text.
gboolean on_invoke(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    // For example "glass_catalog_scan\n{}" splits into the name "glass_catalog_scan" and args
    // "{}". Text with no newline is taken entirely as the name, with empty args.
    auto* d = static_cast<Desktop*>(data);
    if (!from_our_page(d) || !jsc_value_is_string(message)) {
        webkit_script_message_reply_return_error_message(reply, "the bridge answers only its own page");
        return TRUE;
    }
    char* raw = jsc_value_to_string(message);
    std::string text(raw);
    g_free(raw);
    std::size_t nl = text.find('\n');
    std::string name = text.substr(0, nl);
    std::string args = nl == std::string::npos ? std::string() : text.substr(nl + 1);
    // Held before submitting so the reply stays valid while the executor runs the command.
    PendingReply pending = hold(message, reply);
    // done may run on an executor thread, so the answer is queued to the GTK thread. A successful
    // reply {"a":1} goes back as 1{"a":1}; an error goes back as 0 followed by its text.
    auto done = [pending](Reply r) {
        std::string out = (r.ok ? "1" : "0") + r.text;
        on_main_thread([pending, out = std::move(out)] { answer(pending, out); });
    };
    // When the executor refuses the name, the held reply is answered here at once with the "0"
    // prefix.
    if (!d->executor.submit(name, std::move(args), d->handle, done)) {
        answer(pending, "0Command " + name + " not found");
    }
    // TRUE tells WebKit the reply is taken care of, even when it is answered later.
    return TRUE;
}

// ---------------------------------------------------------------- shell

void add_filters(GtkFileChooser* chooser, const json::Json& filters) {
    // Anything that is not an array adds no filters. Entries that are not objects and extensions
    // that are not strings are skipped, a missing name becomes "Files", and an extension "json"
    // becomes the pattern "*.json".
    if (!filters.is_array()) return;
    for (const json::Json& f : filters) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        std::string name = f.contains("name") && f["name"].is_string() ? f["name"].get<std::string>() : "Files";
        gtk_file_filter_set_name(filter, name.c_str());
        if (f.contains("extensions") && f["extensions"].is_array()) {
            for (const json::Json& e : f["extensions"]) {
                if (!e.is_string()) continue;
                std::string pattern = "*." + e.get<std::string>();
                gtk_file_filter_add_pattern(filter, pattern.c_str());
            }
        }
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

// Opens a native open or save chooser tied to the window and answers later with the chosen path as
// a JSON string, or null. A save defaultPath "/tmp/out/a.json" presets the folder "/tmp/out/" and
// the name "a.json"; one with no slash presets only the name.
void run_dialog(Desktop* d, const json::Json& req, bool save, PendingReply pending) {
    std::string title = req.contains("title") && req["title"].is_string() ? req["title"].get<std::string>()
                                                                          : (save ? "Save" : "Open");
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        title.c_str(), GTK_WINDOW(d->window), save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
        save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    add_filters(chooser, req.value("filters", json::Json()));
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (req.contains("defaultPath") && req["defaultPath"].is_string()) {
            std::string proposed = req["defaultPath"].get<std::string>();
            std::size_t slash = proposed.rfind('/');
            if (slash != std::string::npos) {
                gtk_file_chooser_set_current_folder(chooser, proposed.substr(0, slash + 1).c_str());
                proposed = proposed.substr(slash + 1);
            }
            gtk_file_chooser_set_current_name(chooser, proposed.c_str());
        }
    }
    // The pending reply is boxed for the response callback, which answers it, frees the box and
    // drops the dialog's only reference.
    auto* boxed = new PendingReply(pending);
    g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                         auto* p = static_cast<PendingReply*>(data);
                         json::Json result = nullptr;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                             if (file) result = std::string(file);
                             g_free(file);
                         }
                         // Cancelling answers "null"; accepting answers the path as a JSON string.
                         // A path that GTK cannot return as a filename also answers null.
                         answer(*p, json::dump(result));
                         delete p;
                         g_object_unref(dialog);
                     }),
                     boxed);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// The message is a JSON object {"op": ..., ...}; the answer is the result as
// JSON text.
gboolean on_shell(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    // Every recognised op answers the held reply exactly once, either here or, for dialogs, from
    // the dialog's response callback.
    auto* d = static_cast<Desktop*>(data);
    if (!from_our_page(d) || !jsc_value_is_string(message)) {
        webkit_script_message_reply_return_error_message(reply, "the shell answers only its own page");
        return TRUE;
    }
    char* raw = jsc_value_to_string(message);
    std::optional<json::Json> req = json::parse(raw);
    g_free(raw);
    if (!req || !req->is_object() || !req->contains("op") || !(*req)["op"].is_string()) {
        webkit_script_message_reply_return_error_message(reply, "malformed shell request");
        return TRUE;
    }
    const std::string op = (*req)["op"].get<std::string>();
    PendingReply pending = hold(message, reply);
    if (op == "ready") {
        // From here on, events reach the page and close requests can be intercepted.
        d->page_ready = true;
        answer(pending, "null");
        if (!d->smoke_script.empty() && !d->smoke_started) {
            d->smoke_started = true;
            // Started from an idle callback, so it runs after this handler has returned and the
            // ready reply has been sent.
            on_main_thread([d] {
                // The script is run as the body of an async function; length -1 means the C string
                // is NUL-terminated. d is passed as user data for the finish callback.
                webkit_web_view_call_async_javascript_function(
                    d->view, d->smoke_script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                    +[](GObject* object, GAsyncResult* result, gpointer data) {
                        auto* d = static_cast<Desktop*>(data);
                        GError* error = nullptr;
                        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                            WEBKIT_WEB_VIEW(object), result, &error);
                        // The exit status is 0 when the script yields a value and 1 when it throws
                        // or fails.
                        int status = 0;
                        if (value) {
                            char* text = jsc_value_to_json(value, 0);
                            std::printf("SMOKE %s\n", text ? text : "null");
                            g_free(text);
                            g_object_unref(value);
                        } else {
                            std::printf("SMOKE-ERROR %s\n", error ? error->message : "unknown");
                            if (error) g_error_free(error);
                            status = 1;
                        }
                        // Flushed at once so the SMOKE line is out before the screenshot and the
                        // exit.
                        std::fflush(stdout);
                        if (!d->smoke_shot.empty()) {
                            // Captures the whole root window, meaning the full screen rather than
                            // just this window.
                            GdkWindow* root = gdk_get_default_root_window();
                            GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                                         gdk_window_get_height(root));
                            if (shot) {
                                gdk_pixbuf_save(shot, d->smoke_shot.c_str(), "png", nullptr, nullptr);
                                g_object_unref(shot);
                            }
                        }
                        // Ends gtk_main; run then exits with this status.
                        d->quit(status);
                    },
                    d);
            });
        }
    } else if (op == "dialog.open" || op == "dialog.save") {
        run_dialog(d, *req, op == "dialog.save", pending);
    } else if (op == "window.setTitle") {
        // A missing title sets an empty one.
        std::string title = req->value("title", std::string());
        gtk_window_set_title(GTK_WINDOW(d->window), title.c_str());
        answer(pending, "null");
    } else if (op == "window.isFullscreen") {
        // Answers from the flag kept by on_window_state, so a fullscreen change just requested
        // shows up only after its state event.
        answer(pending, d->fullscreen ? "true" : "false");
    } else if (op == "window.setFullscreen") {
        // A missing or false value leaves fullscreen.
        if (req->value("value", false)) gtk_window_fullscreen(GTK_WINDOW(d->window));
        else gtk_window_unfullscreen(GTK_WINDOW(d->window));
        answer(pending, "null");
    } else if (op == "window.interceptClose") {
        d->intercept_close = req->value("value", false);
        answer(pending, "null");
    } else if (op == "window.close" || op == "window.destroy") {
        answer(pending, "null");
        // Both ops destroy the widget directly, bypassing delete-event, so interceptClose does not
        // apply. Destruction is queued so it happens after this handler returns, not inside the
        // view's own message signal.
        on_main_thread([d] {
            if (d->window) gtk_widget_destroy(d->window);
        });
    } else {
        // Unknown ops still get "null" so the page's call settles; a warning is logged.
        answer(pending, "null");
        g_warning("unknown shell request %s", op.c_str());
    }
    return TRUE;
}

// Returning FALSE lets GTK close and destroy the window. Returning TRUE keeps it open and hands
// the decision to the page, which only happens when the page asked to intercept and is ready.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* d = static_cast<Desktop*>(data);
    if (!d->intercept_close || !d->page_ready) return FALSE;
    // The page decides: it destroys the window itself when it agrees.
    d->run_script("window.__shellCloseRequested&&window.__shellCloseRequested()");
    return TRUE;
}

// Returning FALSE lets other handlers see the event too.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<Desktop*>(data)->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

}  // namespace

// Returns 101 when the configuration cannot be created or no display opens. Otherwise it ends the
// process through _exit and does not return.
int run() {
    std::optional<AppConfig> config = create_context();
    if (!config) return 101;

    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "fatal error: running the application failed: cannot open the display\n");
        return 101;
    }
    // Handed to the shell for good: workers may still be running when the
    // application ends, so it is never destroyed.
    auto* d = new Desktop(std::move(*config));
    // Both variables are read once, before the page loads; the smoke script starts on the first
    // "ready".
    if (const char* s = std::getenv("BRINDASO_SMOKE_SCRIPT")) d->smoke_script = s;
    if (const char* s = std::getenv("BRINDASO_SMOKE_SHOT")) d->smoke_shot = s;

    WebKitWebContext* context = webkit_web_context_new();
    // serve_page_file ignores the user data, so d is not used there.
    webkit_web_context_register_uri_scheme(context, kScheme, serve_page_file, d, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Marking the scheme secure and CORS-enabled lets the page loaded from it count as a secure
    // context and fetch its own files.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The handlers are connected per handler name as the signal detail; the page posts to
    // window.webkit.messageHandlers.brindaso or .brindasoShell.
    g_signal_connect(content, "script-message-with-reply-received::brindaso", G_CALLBACK(on_invoke), d);
    g_signal_connect(content, "script-message-with-reply-received::brindasoShell", G_CALLBACK(on_shell), d);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "brindaso", nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "brindasoShell", nullptr);

    d->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                           content, nullptr));
    // Config channels are 0 to 255 and GdkRGBA wants 0 to 1; e.g. 29 becomes 29/255, about 0.114.
    GdkRGBA background{d->config.background[0] / 255.0, d->config.background[1] / 255.0,
                       d->config.background[2] / 255.0, d->config.background[3] / 255.0};
    webkit_web_view_set_background_color(d->view, &background);
    WebKitSettings* settings = webkit_web_view_get_settings(d->view);
    // Developer tools are on whenever BRINDASO_DEVTOOLS is set, whatever its value.
    webkit_settings_set_enable_developer_extras(settings, std::getenv("BRINDASO_DEVTOOLS") != nullptr);
    g_signal_connect(d->view, "decide-policy", G_CALLBACK(decide_policy), d);

    d->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(d->window, d->config.window_label.c_str());
    gtk_window_set_title(GTK_WINDOW(d->window), d->config.window_title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(d->window), d->config.width, d->config.height);
    GtkCssProvider* css = gtk_css_provider_new();
    // Paints the window background behind the view, including before the page draws.
    gtk_css_provider_load_from_data(css, "window { background-color: #1D1D1D; }", -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_container_add(GTK_CONTAINER(d->window), GTK_WIDGET(d->view));
    g_signal_connect(d->window, "delete-event", G_CALLBACK(on_delete), d);
    g_signal_connect(d->window, "window-state-event", G_CALLBACK(on_window_state), d);
    // Clearing the pointers makes run_script and the close ops skip the gone widgets. quit(0)
    // keeps an earlier status if quit already ran.
    g_signal_connect(d->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* d = static_cast<Desktop*>(data);
                         d->window = nullptr;
                         d->view = nullptr;
                         d->quit(0);
                     }),
                     d);

    setup_hook(resource_dir());

    std::string start = std::string(kOrigin) + d->config.page;
    webkit_web_view_load_uri(d->view, start.c_str());
    gtk_widget_show_all(d->window);
    // Blocks until quit calls gtk_main_quit.
    gtk_main();

    // Asynchronous commands may still be computing: end without unwinding them.
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit skips static destructors and atexit handlers, which is why both streams are flushed
    // just above.
    _exit(d->exit_status);
}

}  // namespace app_lib
