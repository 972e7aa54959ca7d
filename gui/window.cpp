// The window: GTK 3 and WebKitGTK 4.1.
//
// Start-up order: the configuration is built on its own 8 MiB-stack thread
// and joined; the staging folders left by processes that have ended are
// deleted (those of other running copies stay); then the window, its web view
// and the bridge are made and the page is loaded, so no command can reach the
// handler before the clean-up has finished.
//
// Shutdown order: closing hides the window at once and refuses new commands;
// the event loop runs on until every running command's worker has answered
// (an engine run cannot be interrupted); then this process's staging folder
// is deleted and run_window returns, with no worker of ours left running.
//
// The page is served from the built-in table under korvane://localhost/, a
// scheme registered as secure and CORS-enabled (the page's module script
// carries the crossorigin attribute), with the content security policy sent
// as a response header. The page reaches the shell through two script message
// handlers (korvaneInvoke, korvaneDialog), each message carrying a call id;
// everything goes the other way as a short script run in the page: a call's
// answer through window.__korvaneReply(id, envelope), drag-and-drop events
// through window.__korvaneDragDrop(event).
//
// The window keeps no JavaScript context or value of its own: WebKit's value
// for a message is read as JSON text while its handler runs and let go, and
// answers travel as JSON text inside the script. A second JavaScriptCore
// machine on the main thread beside WebKit's own frees strings of one under
// the other and crashes the window when WebKit releases its context.
#include "window.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "assets.hpp"
#include "commands.hpp"

namespace korvane::shell {

namespace embedded {
std::string_view icon_png();  // generated from gui/icons/32x32.png
}

namespace {

constexpr std::size_t config_stack_bytes = 8 * 1024 * 1024;

// ---- configuration ----------------------------------------------------------

struct AppConfig {
    std::string product_name;
    std::string identifier;
    std::string version;
    std::string window_label;
    std::string title;
    std::string start_page;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    std::string policy;
};

AppConfig build_config() {
    AppConfig config;
    config.product_name = "Korvane";
    config.identifier = app_identifier;
    config.version = "1.0.9";
    config.window_label = "main";
    config.title = "Korvane";
    config.start_page = "index.html";
    config.width = 960;
    config.height = 760;
    config.min_width = 720;
    config.min_height = 560;
    config.policy = std::string(assets::content_security_policy());
    if (!assets::load_asset("/" + config.start_page)) throw std::runtime_error("the built-in page has no index.html");
    return config;
}

struct ConfigJob {
    AppConfig config;
    bool failed = false;
};

void* config_thread(void* data) {
    auto* job = static_cast<ConfigJob*>(data);
    try {
        job->config = build_config();
    } catch (...) {
        job->failed = true;
    }
    return nullptr;
}

// ---- state shared by the callbacks (main thread only) -----------------------

struct Window {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;
    bool automation = false;
    bool have_dialog_answers = false;
    std::deque<std::string> dialog_answers;
    std::string context_menu_log;  // test builds: where the context menus are recorded
    std::string event_log;         // test builds: where the page's progress is recorded

    // Commands whose worker has not answered yet, and whether the window was
    // closed: the event loop ends only when both say it may.
    int commands_running = 0;
    bool closing = false;
    bool quit_called = false;

    // Drag and drop.
    bool drag_inside = false;
    bool dropping = false;
    guint leave_timer = 0;
    guint drop_timer = 0;
    std::vector<std::string> drag_paths;
};

Window* app = nullptr;

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

#if KORVANE_TEST_AUTOMATION
// Test seam: one line per event, the file opened and closed each time so that
// every line is on disk even if the process then dies.
void log_event(const std::string& line) {
    if (app->event_log.empty()) return;
    std::ofstream log(app->event_log, std::ios::app);
    log << line << '\n';
}

// "run_korvane preview" for a run, the name alone for the other commands.
std::string command_label(const std::string& name, const Json& args) {
    if (name == "run_korvane" && args.is_object() && args.contains("phase") && args["phase"].is_string())
        return name + " " + args["phase"].get<std::string>();
    return name;
}
#endif

// Runs `script` in the page, ignoring its result: no value comes back into
// this process.
void run_in_page(const std::string& script) {
    webkit_web_view_evaluate_javascript(app->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Answers the page's call `id` with the envelope ({ok, value} or {ok, error}):
// the page's bridge settles the call that has this id. A call without a
// usable id cannot be answered and is not run (see call_id).
void send_reply(const Json& id, const Json& envelope_json) {
    run_in_page("window.__korvaneReply && window.__korvaneReply(" + dump(id) + ", " + dump(envelope_json) + ");");
}

void send_error(const Json& id, const std::string& text) {
    send_reply(id, envelope(CommandReply{false, nullptr, text}));
}

// ---- page files ---------------------------------------------------------------

void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<assets::Served> file;
    if (uri && assets::is_page_uri(uri) && path) file = assets::load_asset(path);
    if (!file) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", path ? path : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const auto len = static_cast<gint64>(file->bytes.size());
    GBytes* bytes = g_bytes_new(file->bytes.data(), file->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, len);
    webkit_uri_scheme_response_set_content_type(response, file->mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(assets::content_security_policy()).c_str());
    soup_message_headers_append(headers, "Content-Type", file->mime.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// ---- commands -----------------------------------------------------------------

// Plain data only: the worker fills in the envelope, and the page is
// answered on the main loop, in command_done.
struct CommandJob {
    std::string name;
    Json args;
    Json id;     // the page's call id
    Json reply;  // the envelope, filled on the worker
};

void run_command_job(GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* job = static_cast<CommandJob*>(data);
    // dispatch never throws; the guard keeps a worker thread alive even so.
    try {
        std::optional<CommandReply> reply = dispatch(job->name, job->args);
        job->reply = envelope(reply ? *reply : CommandReply{false, nullptr, "command " + job->name + " not found"});
    } catch (...) {
        job->reply = envelope(CommandReply{false, nullptr, "The command " + job->name + " stopped unexpectedly."});
    }
    g_task_return_boolean(task, TRUE);
}

// Ends the event loop once the window is closed and no command's worker is
// still running: the engine cannot be interrupted, and static destructors must
// not race a worker at exit.
void quit_when_idle() {
    if (!app->closing || app->commands_running > 0 || app->quit_called) return;
    app->quit_called = true;
    gtk_main_quit();
}

// Back on the main loop: answer the page.
void command_done(GObject*, GAsyncResult* result, gpointer) {
    auto* job = static_cast<CommandJob*>(g_task_get_task_data(G_TASK(result)));
    send_reply(job->id, job->reply);
#if KORVANE_TEST_AUTOMATION
    std::string outcome = job->reply.value("ok", false) ? "ok" : "error";
    const Json* value = job->reply.contains("value") ? &job->reply["value"] : nullptr;
    if (outcome == "ok" && value && value->is_object() && value->contains("exitCode"))
        outcome = "exit " + dump((*value)["exitCode"]);
    log_event("answered " + command_label(job->name, job->args) + " " + outcome);
#endif
    --app->commands_running;
    quit_when_idle();
}

// The message as JSON, read while its handler runs: WebKit's value is not
// kept past that.
Json message_json(WebKitJavascriptResult* message) {
    char* text = jsc_value_to_json(webkit_javascript_result_get_js_value(message), 0);
    Json out = text ? Json::parse(text, nullptr, false) : Json();
    g_free(text);
    return out;
}

// The message's call id: a whole number the page chose. Null when it has
// none, and such a message cannot be answered.
Json call_id(const Json& message) {
    if (!message.is_object() || !message.contains("id") || !message["id"].is_number_integer()) return nullptr;
    return message["id"];
}

void on_invoke(WebKitUserContentManager*, WebKitJavascriptResult* value, gpointer) {
    Json message = message_json(value);
    const Json id = call_id(message);
    if (id.is_null()) return;
    if (!message.contains("command") || !message["command"].is_string()) {
        send_error(id, "invalid command message");
        return;
    }
    std::string name = message["command"].get<std::string>();
    if (!is_command(name)) {
        send_error(id, "command " + name + " not found");
        return;
    }
    // A closed window only waits for the commands it has; it starts no more.
    if (app->closing) {
        send_error(id, "The window is closing.");
        return;
    }
    auto* job = new CommandJob();
    job->name = std::move(name);
    job->args = message.contains("args") ? message["args"] : Json::object();
    job->id = id;
#if KORVANE_TEST_AUTOMATION
    log_event("started " + command_label(job->name, job->args));
#endif
    GTask* task = g_task_new(nullptr, nullptr, command_done, nullptr);
    g_task_set_task_data(task, job, [](gpointer data) { delete static_cast<CommandJob*>(data); });
    ++app->commands_running;
    g_task_run_in_thread(task, run_command_job);
    g_object_unref(task);
}

// ---- dialogs --------------------------------------------------------------------

// "pub" -> "*.[pP][uU][bB]": GTK 3's patterns match case-sensitively.
std::string case_insensitive_pattern(std::string ext) {
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    std::string pattern = "*.";
    for (char c : ext) {
        const char lower = static_cast<char>(g_ascii_tolower(c));
        const char upper = static_cast<char>(g_ascii_toupper(c));
        if (lower != upper) {
            pattern += '[';
            pattern += lower;
            pattern += upper;
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

struct DialogJob {
    Json id;  // the page's call id
    GtkFileChooserNative* chooser = nullptr;
};

// The path in the page's form: itself, or its file URI when it is not UTF-8.
void dialog_answer(const Json& id, const char* path) {
    send_reply(id, envelope(CommandReply{true, path ? Json(path_for_page(path)) : Json(nullptr), {}}));
}

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* job = static_cast<DialogJob*>(data);
    char* path = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    dialog_answer(job->id, path);
    g_free(path);
    g_object_unref(job->chooser);
    delete job;
}

void on_dialog(WebKitUserContentManager*, WebKitJavascriptResult* value, gpointer) {
    // The options are read before anything else, type by type: a value of an
    // unexpected type counts as absent rather than throwing out of a GTK
    // callback.
    Json options = message_json(value);
    const Json id = call_id(options);
    if (id.is_null()) return;
    const bool directory = options.is_object() && options.contains("directory") && options["directory"].is_boolean() &&
                           options["directory"].get<bool>();
    if (app->have_dialog_answers) {
        // Test seam (test builds only): answers come from a file, in order.
        std::string answer;
        if (!app->dialog_answers.empty()) {
            answer = app->dialog_answers.front();
            app->dialog_answers.pop_front();
        }
        dialog_answer(id, answer.empty() ? nullptr : answer.c_str());
#if KORVANE_TEST_AUTOMATION
        log_event(answer.empty() ? "dialog cancelled" : "dialog answered");
#endif
        return;
    }
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        directory ? "Choose a folder" : "Choose a file", GTK_WINDOW(app->window),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    if (!directory && options.is_object() && options.contains("filters") && options["filters"].is_array()) {
        for (const Json& f : options["filters"]) {
            if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
            GtkFileFilter* filter = gtk_file_filter_new();
            std::string filter_name = f.contains("name") && f["name"].is_string() ? f["name"].get<std::string>() : "";
            gtk_file_filter_set_name(filter, filter_name.c_str());
            for (const Json& ext : f["extensions"]) {
                if (ext.is_string()) gtk_file_filter_add_pattern(filter, case_insensitive_pattern(ext.get<std::string>()).c_str());
            }
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);  // takes the filter
        }
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto* job = new DialogJob{id, chooser};
    g_signal_connect(chooser, "response", G_CALLBACK(on_dialog_response), job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// ---- drag and drop ----------------------------------------------------------------
//
// The web view keeps its own handling (the page's drop zone sees the DOM drag
// events); these handlers only watch and return FALSE. GTK 3 sends
// "drag-leave" just before "drag-drop", so a leave is reported only when no
// drop follows at once, and the dropped items' URIs may arrive after the drop
// (when WebKit asks for the data), so the drop waits briefly for them.

void send_drag_event(const char* type, const std::vector<std::string>& paths) {
    Json event = Json::object();
    event["type"] = type;
    event["paths"] = paths;
    run_in_page("window.__korvaneDragDrop && window.__korvaneDragDrop(" + dump(event) + ");");
}

gboolean send_leave(gpointer) {
    app->leave_timer = 0;
    if (!app->dropping) {
        app->drag_inside = false;
        send_drag_event("leave", {});
    }
    return G_SOURCE_REMOVE;
}

void finish_drop() {
    if (app->drop_timer) g_source_remove(app->drop_timer);
    app->drop_timer = 0;
    app->dropping = false;
    app->drag_inside = false;
    send_drag_event("drop", app->drag_paths);
    app->drag_paths.clear();
}

gboolean drop_timeout(gpointer) {
    app->drop_timer = 0;
    finish_drop();
    return G_SOURCE_REMOVE;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer) {
    if (app->leave_timer) {
        g_source_remove(app->leave_timer);
        app->leave_timer = 0;
    }
    send_drag_event(app->drag_inside ? "over" : "enter", {});
    app->drag_inside = true;
    return FALSE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer) {
    if (!app->leave_timer) app->leave_timer = g_timeout_add(60, send_leave, nullptr);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer) {
    if (app->leave_timer) {
        g_source_remove(app->leave_timer);
        app->leave_timer = 0;
    }
    app->dropping = true;
    if (!app->drop_timer) app->drop_timer = g_timeout_add(250, drop_timeout, nullptr);
    return FALSE;
}

void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer) {
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return;
    std::vector<std::string> paths;
    for (gchar** uri = uris; *uri; ++uri) {
        gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
        if (path) paths.push_back(path_for_page(path));
        g_free(path);
    }
    g_strfreev(uris);
    app->drag_paths = std::move(paths);
    if (app->dropping) finish_drop();
}

// ---- what the web view may do -----------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // Only the app's own pages: a dropped file, a link or a script never
        // takes the window elsewhere. Nor is the page reloaded or left while
        // a command runs: its answer would reach a page that no longer waits
        // for it, and an export would finish unseen.
        if (uri && assets::is_page_uri(uri) && app->commands_running == 0) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    default:
        return FALSE;
    }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Items that navigate, open something in a new window or save to disk.
bool leaves_the_page(WebKitContextMenuAction action) {
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
        return true;
    default:
        return false;
    }
}

#if KORVANE_TEST_AUTOMATION
// "go-back reload ..." for the test seam.
std::string menu_actions(WebKitContextMenu* menu) {
    std::string out;
    auto* type = static_cast<GEnumClass*>(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        const int action = webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(l->data));
        const GEnumValue* value = g_enum_get_value(type, action);
        if (!out.empty()) out += ' ';
        out += value ? value->value_nick : std::to_string(action);
    }
    g_type_class_unref(type);
    return out;
}
#endif

// The web view's own menu offers Back, Forward, Stop and Reload, and on a
// picture Open Image in New Window and Save Image As. On a page that is the
// whole application the first only lose its state (a reload during an export
// leaves the export to finish unseen); the window opens no second window, and
// a thumbnail saved from the page is a small copy under a meaningless name.
// They go; the text editing items and Copy Image stay. Separators left at an
// end or doubled go too, and a menu left empty is not shown.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
#if KORVANE_TEST_AUTOMATION
    const std::string offered = app->context_menu_log.empty() ? std::string() : menu_actions(menu);
#endif
    std::vector<WebKitContextMenuItem*> leaving;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        if (leaves_the_page(webkit_context_menu_item_get_stock_action(item))) leaving.push_back(item);
    }
    for (WebKitContextMenuItem* item : leaving) webkit_context_menu_remove(menu, item);
    bool after_item = false;
    std::vector<WebKitContextMenuItem*> separators;
    WebKitContextMenuItem* trailing = nullptr;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        if (webkit_context_menu_item_is_separator(item)) {
            if (!after_item || trailing) separators.push_back(item);
            else trailing = item;
        } else {
            after_item = true;
            trailing = nullptr;
        }
    }
    if (trailing) separators.push_back(trailing);
    for (WebKitContextMenuItem* item : separators) webkit_context_menu_remove(menu, item);
#if KORVANE_TEST_AUTOMATION
    if (!app->context_menu_log.empty()) {
        std::ofstream log(app->context_menu_log, std::ios::app);
        log << "offered: " << offered << " | shown: " << menu_actions(menu) << '\n';
    }
#endif
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// Closing: the window leaves the screen at once and the loop ends when the
// running commands have answered (quit_when_idle). The window itself is kept,
// so their answers still reach a live web view.
gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer) {
    gtk_widget_hide(window);
    app->closing = true;
    quit_when_idle();
    return TRUE;
}

void on_destroy(GtkWidget*, gpointer) {
    app->closing = true;
    quit_when_idle();
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

#if KORVANE_TEST_AUTOMATION
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) log_event("page loaded");
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    log_event(std::string("web process ended: ") +
              (reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
               : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                     : "ended by the program"));
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) { return app->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "korvane-gui");
    webkit_application_info_set_version(info, 1, 0, 9);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), nullptr);
}
#endif

// ---- drawing under a file size limit ------------------------------------------------

// The web view draws the page into a shared memory file of width × height ×
// 4 bytes (device pixels), and a file size limit (ulimit -f) bounds that file
// as it bounds any other: below it the buffer cannot be made, and the window
// stays blank without a word. The largest window the program may show is one
// maximised on the largest monitor, or its own size where that is larger; a
// quarter is added for what else the drawing may need.
struct DrawingNeed {
    std::uint64_t width = 0;   // device pixels
    std::uint64_t height = 0;  // device pixels
    std::uint64_t bytes = 0;   // with the margin
};

DrawingNeed drawing_need(const AppConfig& config) {
    DrawingNeed need{std::uint64_t(std::max(config.width, 0)), std::uint64_t(std::max(config.height, 0)), 0};
    std::uint64_t largest = need.width * need.height * 4;
    GdkDisplay* display = gdk_display_get_default();
    const int monitors = display ? gdk_display_get_n_monitors(display) : 0;
    for (int i = 0; i < monitors; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (!monitor) continue;
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        const auto scale = std::uint64_t(std::max(1, gdk_monitor_get_scale_factor(monitor)));
        const std::uint64_t w = std::uint64_t(std::max({area.width, config.width, 0})) * scale;
        const std::uint64_t h = std::uint64_t(std::max({area.height, config.height, 0})) * scale;
        if (w * h * 4 > largest) {
            largest = w * h * 4;
            need.width = w;
            need.height = h;
        }
    }
    need.bytes = largest + largest / 4;
    return need;
}

// The line that says why the window cannot be drawn under the process's file
// size limit, or nothing when the limit allows it.
std::optional<std::string> drawing_refusal(const AppConfig& config) {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    const DrawingNeed need = drawing_need(config);
    if (std::uint64_t(limit.rlim_cur) >= need.bytes) return std::nullopt;
    const std::string allowed_kib = std::to_string(std::uint64_t(limit.rlim_cur) / 1024);
    const std::string needed_kib = std::to_string((need.bytes + 1023) / 1024);
    return "error: the window cannot be drawn under this file size limit (ulimit -f): files may hold " + allowed_kib +
           " KiB, and drawing a window of " + std::to_string(need.width) + " × " + std::to_string(need.height) +
           " pixels needs " +
           needed_kib + " KiB. Raise the limit to " + needed_kib + " KiB or more (ulimit -f " + needed_kib +
           " in bash) or lift it, or recover without the window: korvane-gui --korvane-run --input <path> --report "
           "<path> --export-dir <path> [--extract-text]";
}

GdkPixbuf* window_icon() {
    std::string_view png = embedded::icon_png();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* icon = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        icon = gdk_pixbuf_loader_get_pixbuf(loader);
        if (icon) g_object_ref(icon);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return icon;
}

}  // namespace

int run_window(int argc, char** argv) {
    Window state;
    app = &state;

    // An export past a file size limit (ulimit -f) then fails its write with
    // EFBIG, which the run reports like a full disk, instead of ending the
    // window with the export's temporary file left behind. Set before any
    // thread starts, so every one of them has it.
    signal(SIGXFSZ, SIG_IGN);

#if KORVANE_TEST_AUTOMATION
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--automation") state.automation = true;
        if (arg == "--test-dialog-answers" && i + 1 < argc) {
            state.have_dialog_answers = true;
            std::ifstream in(argv[++i]);
            for (std::string line; std::getline(in, line);) state.dialog_answers.push_back(line);
        }
        if (arg == "--test-context-menu-log" && i + 1 < argc) state.context_menu_log = argv[++i];
        if (arg == "--test-event-log" && i + 1 < argc) state.event_log = argv[++i];
    }
#endif

    // The configuration, on a thread of its own with an 8 MiB stack.
    ConfigJob config_job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, config_stack_bytes);
    pthread_t thread;
    if (int err = pthread_create(&thread, &attr, config_thread, &config_job); err != 0) {
        pthread_attr_destroy(&attr);
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(err));
        return exit_window_failure;
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (config_job.failed) {
        std::fputs("the generated application configuration failed while it was being created\n", stderr);
        return exit_window_failure;
    }
    const AppConfig& config = config_job.config;

    g_set_prgname("korvane-gui");
    g_set_application_name(config.product_name.c_str());
    if (!gtk_init_check(&argc, &argv)) {
        const char* display = g_getenv("DISPLAY");
        return window_failure(display && *display ? std::string("cannot open display ") + display
                                                  : std::string("no display to open the window on"));
    }

    if (std::optional<std::string> refusal = drawing_refusal(config)) {
        std::fprintf(stderr, "%s\n", refusal->c_str());
        return exit_window_not_drawable;
    }

    // Setup step, before the page (and so any command) exists: the staging
    // folders of processes that have ended go; those of running copies stay.
    remove_abandoned_staging();

    state.context = webkit_web_context_new_ephemeral();
    // The page's web process runs in WebKit's sandbox (bubblewrap, with the
    // D-Bus traffic filtered by xdg-dbus-proxy): it sees no file of the user
    // and reaches the shell only through the bridge. It must be switched on
    // before the first web view starts the web process.
    webkit_web_context_set_sandbox_enabled(state.context, TRUE);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(state.context);
    webkit_security_manager_register_uri_scheme_as_secure(security, assets::page_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, assets::page_scheme);
    webkit_web_context_register_uri_scheme(state.context, assets::page_scheme, serve_page_file, nullptr, nullptr);
#if KORVANE_TEST_AUTOMATION
    if (state.automation) {
        webkit_web_context_set_automation_allowed(state.context, TRUE);
        g_signal_connect(state.context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }
#endif

    state.content = webkit_user_content_manager_new();
    g_signal_connect(state.content, "script-message-received::korvaneInvoke", G_CALLBACK(on_invoke), nullptr);
    g_signal_connect(state.content, "script-message-received::korvaneDialog", G_CALLBACK(on_dialog), nullptr);
    if (!webkit_user_content_manager_register_script_message_handler(state.content, "korvaneInvoke") ||
        !webkit_user_content_manager_register_script_message_handler(state.content, "korvaneDialog")) {
        return window_failure("the page bridge could not be registered");
    }

    WebKitSettings* settings = webkit_settings_new();
#if KORVANE_DEVELOPER_TOOLS
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

    state.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.context,
                                              "user-content-manager", state.content, "settings", settings,
                                              "is-controlled-by-automation", state.automation ? TRUE : FALSE,
                                              nullptr));
    g_object_unref(settings);
    g_signal_connect(state.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(state.view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(state.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(state.view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    g_signal_connect(state.view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
    g_signal_connect(state.view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
    g_signal_connect(state.view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
    g_signal_connect(state.view, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);
#if KORVANE_TEST_AUTOMATION
    g_signal_connect(state.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(state.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
#endif

    state.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(state.window), config.title.c_str());
    gtk_window_set_role(GTK_WINDOW(state.window), config.window_label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(state.window), config.width, config.height);
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(state.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (GdkPixbuf* icon = window_icon()) {
        gtk_window_set_icon(GTK_WINDOW(state.window), icon);
        g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(state.window), GTK_WIDGET(state.view));
    g_signal_connect(state.window, "delete-event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(state.window, "destroy", G_CALLBACK(on_destroy), nullptr);

    const std::string start_uri =
        std::string(assets::page_scheme) + "://" + assets::page_host + "/" + config.start_page;
    webkit_web_view_load_uri(state.view, start_uri.c_str());
    gtk_widget_show_all(state.window);
    gtk_main();

    // Every command has answered; this process's staging folder goes, with
    // what the last preview left in it, as the page would have discarded it.
    release_process_staging();
    if (state.leave_timer) g_source_remove(state.leave_timer);
    if (state.drop_timer) g_source_remove(state.drop_timer);
    g_object_unref(state.content);
    g_object_unref(state.context);
    app = nullptr;
    return 0;
}

}  // namespace korvane::shell
