#include "shell/gtk/gtk_host.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <nlohmann/json.hpp>

#include "core/app_paths.hpp"
#ifdef KVH_PAGE_PROBE
#include "core/atomic_file.hpp"
#include "core/file_write.hpp"
#include "core/small_file.hpp"
#include "platform/process.hpp"
#endif
#include "shell/app_context.hpp"
#include "shell/command_line.hpp"
#include "shell/application.hpp"
#include "shell/assets.hpp"
#include "shell/engine.hpp"
#include "shell/gtk/downloads.hpp"
#include "shell/gtk/render_policy.hpp"
#include "shell/page_restart.hpp"
#include "platform/system.hpp"

namespace korvanta::shell {

namespace {

constexpr int kStartFailureStatus = 101;
constexpr int kNoDisplayStatus = 1;
constexpr int kNoAnswerStatus = 1;
// How long a second start waits for the first instance to answer.
constexpr int kFirstInstanceAnswerMs = 5000;
constexpr std::size_t kContextThreadStack = 0x800000;
constexpr const char* kMainWindowName = "kvh-main";
constexpr const char* kTitleBarName = "kvh-main-titlebar";
constexpr int kResponseOk = 1;
constexpr int kResponseCancel = 2;
// The buttons of the line over a page that does not answer.
constexpr int kResponseWait = 1;
constexpr int kResponseReload = 2;

std::thread::id g_main_thread;

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

// Ends the process at once: running tasks and servers never hold it.
[[noreturn]] void end_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

[[noreturn]] void fail_start(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    end_process(kStartFailureStatus);
}

void post_main(std::function<void()> fn) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (...) {
            }
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

GdkRGBA to_rgba(const Rgba& c) { return GdkRGBA{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0}; }

WebProcessEnd web_process_end(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return WebProcessEnd::exceeded_memory;
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return WebProcessEnd::terminated;
        case WEBKIT_WEB_PROCESS_CRASHED: break;
    }
    return WebProcessEnd::crashed;
}

// How the web process ended, in the words of the diagnostics.
std::string_view web_process_end_name(WebKitWebProcessTerminationReason reason) {
    switch (web_process_end(reason)) {
        case WebProcessEnd::exceeded_memory: return "exceeded_memory_limit";
        case WebProcessEnd::terminated: return "terminated_by_api";
        case WebProcessEnd::crashed: break;
    }
    return "crashed";
}

#ifdef KVH_PAGE_PROBE
// Test builds only: when KVH_PAGE_PROBE_SCRIPT names a script file and
// KVH_PAGE_PROBE_OUT an output file, the script runs as the body of an async
// function once the page has loaded; its result is written there as JSON
// ({"probe_error": TEXT} when it fails, with "web_process": HOW when the
// web process ended under it) and the process ends.
// With KVH_PAGE_PROBE_EACH_LOAD=1 the script runs after every load instead,
// each result (or failure) is appended to the output file as one line, and
// the process goes on.
struct PageProbe {
    std::string script;
    std::filesystem::path out;
    bool each_load = false;
    bool started = false;
    std::string web_process_end;  // how the web process ended, when it did
    std::string failure;          // the call's error, once it has one
};

std::string probe_error_json(const PageProbe& probe) {
    std::string quoted;
    for (char c : probe.failure) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
    std::string text = "{\"probe_error\":\"" + quoted + "\"";
    if (!probe.web_process_end.empty()) text += ",\"web_process\":\"" + probe.web_process_end + "\"";
    return text + "}";
}

// Appends one line to a file the test names, as a stored file is appended
// to (no link followed, regular files only).
void append_line(const std::filesystem::path& path, const std::string& line) {
    constexpr std::size_t kProbeFileMaxBytes = 64 << 20;
    auto file = core::open_file_for_append(path, kProbeFileMaxBytes, 0644);
    if (file) (void)core::write_all_bytes(file->fd(), line + "\n");
}

void append_probe_line(const PageProbe& probe, const std::string& line) { append_line(probe.out, line); }

// Writes {"probe_error": failure} (with "web_process" when it ended) and
// ends the process.
[[noreturn]] void end_failed_probe(PageProbe* probe) {
    (void)core::write_file_atomic(probe->out, probe_error_json(*probe) + "\n");
    end_process(3);
}

void finish_page_probe(GObject* view, GAsyncResult* result, gpointer data) {
    auto* probe = static_cast<PageProbe*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value == nullptr) {
        probe->failure = error != nullptr ? error->message : "unknown failure";
        // WebKit gives up the call just before it reports a web process that
        // ended: the failure waits for that report.
        const bool unreturnable =
            g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT);
        if (error != nullptr) g_error_free(error);
        if (probe->each_load) {
            append_probe_line(*probe, probe_error_json(*probe));
            probe->web_process_end.clear();
            return;
        }
        if (!unreturnable) end_failed_probe(probe);
        g_timeout_add(
            500,
            [](gpointer data) -> gboolean {
                end_failed_probe(static_cast<PageProbe*>(data));
                return G_SOURCE_REMOVE;
            },
            probe);
        return;
    }
    char* json = jsc_value_to_json(value, 0);
    const std::string text = json != nullptr ? json : "null";
    g_free(json);
    g_object_unref(value);
    if (probe->each_load) {
        append_probe_line(*probe, text);
        return;
    }
    const bool written = core::write_file_atomic(probe->out, text + "\n").has_value();
    end_process(written ? 0 : 3);
}

// With KVH_PAGE_PROBE_REPLIES naming a file, every answer of the core to the
// page is appended to it, one line each: what the page got, for the test to
// compare with what it made of it.
void log_probe_reply(const std::string& reply) {
    const char* path = std::getenv("KVH_PAGE_PROBE_REPLIES");
    if (path == nullptr) return;
    append_line(path, reply);
}

void watch_page_probe(WebKitWebView* view) {
    const char* script_path = std::getenv("KVH_PAGE_PROBE_SCRIPT");
    const char* out = std::getenv("KVH_PAGE_PROBE_OUT");
    if (script_path == nullptr || out == nullptr) return;
    auto script = core::read_small_file(script_path);
    if (!script) fail_start("the page probe script cannot be read: " + std::string(script_path));
    auto* probe = new PageProbe{std::move(*script), out};  // lives until the process ends
    const char* each_load = std::getenv("KVH_PAGE_PROBE_EACH_LOAD");
    probe->each_load = each_load != nullptr && std::strcmp(each_load, "1") == 0;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                         auto* p = static_cast<PageProbe*>(data);
                         if (event != WEBKIT_LOAD_FINISHED || (p->started && !p->each_load)) return;
                         p->started = true;
                         webkit_web_view_call_async_javascript_function(v, p->script.c_str(), -1, nullptr, nullptr,
                                                                        "korvanta://app/page-probe.js", nullptr,
                                                                        &finish_page_probe, p);
                     }),
                     probe);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
                         static_cast<PageProbe*>(data)->web_process_end = std::string(web_process_end_name(reason));
                     }),
                     probe);
}
#endif

// A file the page saves lands in the Downloads folder under the page's name,
// with a suffix when that name is taken; nothing is ever overwritten.
gboolean on_download_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    const std::filesystem::path folder = platform::downloads_root();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const auto taken = [](const std::filesystem::path& path) {
        std::error_code exists_error;
        return std::filesystem::exists(std::filesystem::symlink_status(path, exists_error));
    };
    const auto path = free_download_path(folder, download_file_name(suggested != nullptr ? suggested : ""), taken);
    if (!path) {
        webkit_download_cancel(download);
        return TRUE;
    }
    gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
    if (uri == nullptr) {
        webkit_download_cancel(download);
        return TRUE;
    }
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(&on_download_destination), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* done, gpointer) {
                         const char* where = webkit_download_get_destination(done);
                         if (where == nullptr) return;  // failed: said by "failed"
                         gchar* file = g_filename_from_uri(where, nullptr, nullptr);
                         std::fprintf(stderr, "download saved: %s\n", file != nullptr ? file : where);
                         g_free(file);
                     }),
                     nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* failed, GError* error, gpointer) {
                         const char* where = webkit_download_get_destination(failed);
                         std::fprintf(stderr, "download failed (%s): %s\n", where != nullptr ? where : "?",
                                      error != nullptr ? error->message : "?");
                     }),
                     nullptr);
}

// The work area of the primary monitor (the first when none is primary).
std::optional<GdkRectangle> first_work_area() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width <= 0 || area.height <= 0) return std::nullopt;
    return area;
}

// Shrinks a shown window whose frame is larger than its monitor's work area
// and moves it to the area's corner when it sticks out.
void fit_in_work_area(GtkWindow* window) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface == nullptr) return;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface);
    if (monitor == nullptr) return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    GdkRectangle frame{};
    gdk_window_get_frame_extents(surface, &frame);
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    const int extra_width = std::max(frame.width - area.width, 0);
    const int extra_height = std::max(frame.height - area.height, 0);
    if (extra_width > 0 || extra_height > 0) gtk_window_resize(window, width - extra_width, height - extra_height);
    const int frame_width = frame.width - extra_width;
    const int frame_height = frame.height - extra_height;
    if (frame.x < area.x || frame.y < area.y || frame.x + frame_width > area.x + area.width ||
        frame.y + frame_height > area.y + area.height) {
        gtk_window_move(window, area.x, area.y);
    }
}

// The icon's PNGs as pixbufs, smallest first; a size that does not decode
// is left out. The list and its pixbufs are the caller's.
GList* icon_pixbufs(std::span<const WindowIcon> icons) {
    GList* list = nullptr;
    for (const WindowIcon& icon : icons) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (loader == nullptr) break;
        const bool written = gdk_pixbuf_loader_write(loader, icon.png.data(), icon.png.size(), nullptr) == TRUE;
        const bool closed = gdk_pixbuf_loader_close(loader, nullptr) == TRUE;
        GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        if (pixbuf != nullptr) list = g_list_append(list, g_object_ref(pixbuf));
        g_object_unref(loader);
    }
    return list;
}

}  // namespace

bool is_app_origin_uri(std::string_view uri) {
    if (uri.empty()) return false;
    GUri* parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) return false;
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    bool ok = scheme != nullptr && g_ascii_strcasecmp(scheme, std::string(kAppScheme).c_str()) == 0 &&
              host != nullptr && g_ascii_strcasecmp(host, "app") == 0 && g_uri_get_userinfo(parsed) == nullptr &&
              g_uri_get_port(parsed) == -1;
    g_uri_unref(parsed);
    return ok;
}

// The desktop transport of the application: the window, its view, the
// command channel and the main loop.
class GtkHost final : public Transport {
public:
    using SetupHook = std::expected<void, std::string> (*)(GtkHost&);

    // The application's commands with the native dialogs of this window.
    explicit GtkHost(core::CommandSet commands)
        : app_(std::make_unique<Application>(*this, std::move(commands), std::make_unique<GtkDialogService>(*this),
                                             [this] { return window_alive_.load(); })) {}

    void set_setup_hook(SetupHook hook) { setup_hook_ = hook; }
    void set_context(AppContext context) { context_ = std::make_unique<AppContext>(std::move(context)); }
    // The application the main window belongs to, set before on_ready.
    void set_application(GtkApplication* application) { application_ = application; }

    // Transport
    void post_to_main(std::function<void()> fn) override { post_main(std::move(fn)); }
    void deliver_event(std::string message) override {
        post_main([this, message = std::move(message)] {
            evaluate("window.__KORVANTA_SHELL__ && window.__KORVANTA_SHELL__.__event(" + message + ");");
        });
    }

    GtkWindow* main_window() const { return window_alive_.load() ? window_ : nullptr; }

    // The loop's first ready event: the configured window, then the hook.
    void on_ready() {
        if (auto created = create_main_window(); !created) {
            fail_start("Failed to setup app: " + created.error());
        }
        if (setup_hook_ != nullptr) (void)setup_hook_(*this);
    }

    // Another start of the application: the main window comes to the front.
    void on_activate_again() {
        if (GtkWindow* window = main_window()) gtk_window_present(window);
    }

private:
    std::expected<void, std::string> create_main_window();
    WebKitWebContext* create_web_context();
    void evaluate(const std::string& script);
    void on_script_message(WebKitJavascriptResult* result);
    void on_page_file(WebKitJavascriptResult* result);
    bool page_is_app_origin() const;
    void on_web_process_terminated(WebKitWebProcessTerminationReason reason);
    void forget_restart_note();
    GtkWidget* create_frozen_bar();
    void on_answering_changed(bool answering);
    void update_frozen_line();
    void on_sign_beat();

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer);
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);

    SetupHook setup_hook_ = nullptr;
    std::unique_ptr<AppContext> context_;
    GtkApplication* application_ = nullptr;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::atomic<bool> window_alive_{false};
    std::unique_ptr<Application> app_;
    std::string page_uri_;                             // the page the window opens with
    PageRestarts restarts_;                            // the reloads after a web process ended
    WebProcessEnd last_end_ = WebProcessEnd::crashed;  // why it ended last, for the stopped page
    WebKitUserScript* restart_note_ = nullptr;         // while the reloaded page has not loaded
    FrozenPageLine frozen_;                            // whether the line over a page that does not answer shows
    GtkWidget* frozen_bar_ = nullptr;                  // that line
    guint frozen_timer_ = 0;                           // shows it when its time comes
    PageSignOfLife sign_;                              // the window's own watch of its page
    GCancellable* sign_asked_ = nullptr;               // the sign in flight, dropped at an end
};

void GtkHost::evaluate(const std::string& script) {
    if (view_ == nullptr || !window_alive_.load()) return;
    const char* uri = webkit_web_view_get_uri(view_);
    if (uri == nullptr || !is_app_origin_uri(uri)) return;
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

bool GtkHost::page_is_app_origin() const {
    const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    return uri != nullptr && is_app_origin_uri(uri);
}

// The page's web process ended: the page is loaded again, and says why once
// it is back (a note left for its document's start); an end soon after such
// a reload shows the stopped page instead.
void GtkHost::on_web_process_terminated(WebKitWebProcessTerminationReason reason) {
    if (view_ == nullptr || !window_alive_.load()) return;
    if (sign_asked_ != nullptr) {
        g_cancellable_cancel(sign_asked_);
        g_clear_object(&sign_asked_);
    }
    sign_.on_end();
    frozen_.on_end();
    update_frozen_line();
    last_end_ = web_process_end(reason);
    const char* uri = webkit_web_view_get_uri(view_);
    const bool on_stopped_page =
        uri != nullptr && is_app_origin_uri(uri) && std::string_view(uri).ends_with(kStoppedPagePath);
    const std::string how(web_process_end_name(reason));
    if (on_stopped_page || restarts_.on_end(PageRestarts::Clock::now()) == PageRestarts::Step::stop) {
        std::fprintf(stderr, "page arrêtée : son processus web a encore pris fin (%s)\n", how.c_str());
        forget_restart_note();
        webkit_web_view_load_uri(view_, (std::string(kAppOrigin) + std::string(kStoppedPagePath)).c_str());
        return;
    }
    std::fprintf(stderr, "page relancée : son processus web a pris fin (%s)\n", how.c_str());
    forget_restart_note();
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
    PageAtEnd page;
    for (const UnansweredCommand& call : app_->engine().unanswered_commands()) {
        (call.kept ? page.kept_commands : page.unanswered_commands).push_back(call.name);
    }
    const std::string note = restart_note_script(last_end_, page);
    restart_note_ = webkit_user_script_new(note.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, restart_note_);
    webkit_web_view_load_uri(view_, page_uri_.c_str());
}

// The line over the page while its web process does not answer: the page
// cannot say it, being frozen. « Relancer la page » ends the web process,
// which reloads the page as any end does.
GtkWidget* GtkHost::create_frozen_bar() {
    GtkWidget* bar = gtk_info_bar_new();
    gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_WARNING);
    // The text above its two buttons, so that a narrow window keeps it on a
    // few lines.
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    GtkWidget* line = gtk_label_new(std::string(kFrozenPageLine).c_str());
    gtk_label_set_line_wrap(GTK_LABEL(line), TRUE);
    gtk_label_set_xalign(GTK_LABEL(line), 0);
    gtk_box_pack_start(GTK_BOX(column), line, FALSE, FALSE, 0);
    GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_START);
    gtk_box_set_spacing(GTK_BOX(buttons), 6);
    for (const auto& [label, response] : {std::pair{kWaitButton, kResponseWait}, std::pair{kReloadButton, kResponseReload}}) {
        GtkWidget* button = gtk_button_new_with_label(std::string(label).c_str());
        g_object_set_data(G_OBJECT(button), "kvh-response", GINT_TO_POINTER(response));
        g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* pressed, gpointer bar) {
                             gtk_info_bar_response(GTK_INFO_BAR(bar),
                                                   GPOINTER_TO_INT(g_object_get_data(G_OBJECT(pressed), "kvh-response")));
                         }),
                         bar);
        gtk_container_add(GTK_CONTAINER(buttons), button);
    }
    gtk_box_pack_start(GTK_BOX(column), buttons, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), column);
    g_signal_connect(bar, "response", G_CALLBACK(+[](GtkInfoBar*, gint response, gpointer self) {
                         auto* host = static_cast<GtkHost*>(self);
                         if (response == kResponseWait) {
                             host->frozen_.on_wait(FrozenPageLine::Clock::now());
                             host->update_frozen_line();
                         } else if (response == kResponseReload && host->view_ != nullptr) {
                             // Gone at once: a second click cannot end the new process.
                             host->frozen_.on_end();
                             host->update_frozen_line();
                             webkit_web_view_terminate_web_process(host->view_);
                         }
                     }),
                     this);
    // Over the top of the page, never beside it: the window keeps its size.
    gtk_widget_set_halign(bar, GTK_ALIGN_FILL);
    gtk_widget_set_valign(bar, GTK_ALIGN_START);
    // Hidden until needed; the window's show_all leaves it so.
    gtk_widget_show_all(bar);
    gtk_widget_hide(bar);
    gtk_widget_set_no_show_all(bar, TRUE);
    return bar;
}

// Every beat of the window's watch: a sign of life asked of the page, or
// the page named silent once the last one has waited its bound.
void GtkHost::on_sign_beat() {
    if (view_ == nullptr || !window_alive_.load()) return;
    switch (sign_.on_beat(PageSignOfLife::Clock::now())) {
        case PageSignOfLife::Beat::ask:
            // A question the web process answers on its main thread, as a
            // script would, but that runs nothing in the page: a script run
            // by the window would take away the transient activation of a
            // click still being handled (a copy to the clipboard refused).
            sign_asked_ = g_cancellable_new();
            webkit_web_view_can_execute_editing_command(
                view_, WEBKIT_EDITING_COMMAND_COPY, sign_asked_,
                [](GObject* view, GAsyncResult* result, gpointer self) {
                    GError* error = nullptr;
                    webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(view), result, &error);
                    const bool dropped = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
                    g_clear_error(&error);
                    // A sign of an ended process: the next one is asked anew.
                    if (dropped) return;
                    auto* host = static_cast<GtkHost*>(self);
                    g_clear_object(&host->sign_asked_);
                    // An answer, even an error: the page's process took it.
                    if (host->sign_.on_answer()) host->on_answering_changed(true);
                },
                this);
            break;
        case PageSignOfLife::Beat::fell_silent:
            on_answering_changed(false);
            break;
        case PageSignOfLife::Beat::wait:
            break;
    }
}

void GtkHost::on_answering_changed(bool answering) {
    std::fprintf(stderr, answering ? "page de retour : son processus web répond de nouveau\n"
                                   : "page sans réponse : son processus web ne répond plus\n");
    frozen_.on_answering(answering, FrozenPageLine::Clock::now());
    update_frozen_line();
}

void GtkHost::update_frozen_line() {
    if (frozen_bar_ == nullptr) return;
    if (frozen_timer_ != 0) {
        g_source_remove(frozen_timer_);
        frozen_timer_ = 0;
    }
    const auto now = FrozenPageLine::Clock::now();
    const bool shown = frozen_.shown(now);
    // A page that does not answer takes no click nor key: WebKit would hand
    // them all to it once it is back, long after the person gave up.
    const bool answering = frozen_.answering();
    const bool was_answering = gtk_widget_get_sensitive(GTK_WIDGET(view_)) == TRUE;
    gtk_widget_set_sensitive(GTK_WIDGET(view_), answering ? TRUE : FALSE);
    // The keys go back to the page when the line goes from under them.
    GtkWidget* focus = window_ != nullptr ? gtk_window_get_focus(window_) : nullptr;
    if (answering && (!was_answering || (focus != nullptr && gtk_widget_is_ancestor(focus, frozen_bar_)))) {
        gtk_widget_grab_focus(GTK_WIDGET(view_));
    }
    gtk_widget_set_visible(frozen_bar_, shown ? TRUE : FALSE);
    const auto next = frozen_.next_change(now);
    if (!next) return;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now);
    frozen_timer_ = g_timeout_add(
        static_cast<guint>(wait.count()),
        [](gpointer self) -> gboolean {
            auto* host = static_cast<GtkHost*>(self);
            host->frozen_timer_ = 0;
            host->update_frozen_line();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkHost::forget_restart_note() {
    if (restart_note_ == nullptr) return;
    webkit_user_content_manager_remove_script(webkit_web_view_get_user_content_manager(view_), restart_note_);
    webkit_user_script_unref(restart_note_);
    restart_note_ = nullptr;
}

void GtkHost::on_script_message(WebKitJavascriptResult* result) {
    // Commands only from a page of the application's own origin.
    if (!page_is_app_origin()) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value == nullptr || !jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    std::string message = text != nullptr ? text : "";
    g_free(text);
    app_->handle_message(message, [this](std::string reply) {
        post_main([this, reply = std::move(reply)] {
#ifdef KVH_PAGE_PROBE
            log_probe_reply(reply);
#endif
            evaluate("window.__KORVANTA_SHELL__ && window.__KORVANTA_SHELL__.__reply(" + reply + ");");
        });
    });
}

// A file the page saves: written into the Downloads folder, never over an
// existing file; where it landed goes to standard error.
void GtkHost::on_page_file(WebKitJavascriptResult* result) {
    if (!page_is_app_origin()) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value == nullptr || !jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    const auto message = nlohmann::json::parse(text != nullptr ? text : "", nullptr, false);
    g_free(text);
    const bool well_formed = message.is_object() && message.contains("name") && message["name"].is_string() &&
                             message.contains("data") && message["data"].is_string();
    if (!well_formed) {
        std::fprintf(stderr, "download refused: malformed message\n");
        return;
    }
    const std::string& name = message["name"].get_ref<const std::string&>();
    const std::string& data = message["data"].get_ref<const std::string&>();
    if (data.size() / 4 * 3 > kMaxPageFileBytes) {
        std::fprintf(stderr, "download refused (%s): larger than %zu bytes\n", name.c_str(), kMaxPageFileBytes);
        return;
    }
    gsize length = 0;
    guchar* bytes = g_base64_decode(data.c_str(), &length);
    auto saved = save_page_file(platform::downloads_root(), name,
                                std::string_view(reinterpret_cast<const char*>(bytes), length));
    g_free(bytes);
    if (saved) std::fprintf(stderr, "download saved: %s\n", saved->c_str());
    else std::fprintf(stderr, "download failed (%s): %s\n", name.c_str(), saved.error().c_str());
}

void GtkHost::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<AssetResponse> asset;
    if (uri != nullptr && is_app_origin_uri(uri) && path != nullptr && path == kStoppedPagePath) {
        asset = AssetResponse{.body = stopped_page_html(static_cast<GtkHost*>(self)->last_end_),
                              .content_type = "text/html",
                              .csp = std::string(kStoppedPagePolicy)};
    } else if (uri != nullptr && is_app_origin_uri(uri)) {
        asset = serve_asset_request(path != nullptr && *path != '\0' ? path : "/");
    }
    if (!asset) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri != nullptr ? uri : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const std::size_t size = asset->body.size();
    GBytes* bytes = g_bytes_new(asset->body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    if (asset->csp) {
        soup_message_headers_append(headers, "Content-Security-Policy", asset->csp->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The view never leaves korvanta://app; outside pages are opened through
// the open_external_url command.
gboolean GtkHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* target = action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = target != nullptr ? webkit_uri_request_get_uri(target) : nullptr;
    // A blob of the page's own origin is a file the page saves: a download.
    if (uri != nullptr && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_blob_uri(uri)) {
        webkit_policy_decision_download(decision);
        return TRUE;
    }
    if (uri == nullptr || !is_app_origin_uri(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

WebKitWebContext* GtkHost::create_web_context() {
    const std::filesystem::path base = core::app_data_dir() / "webview";
    const std::string data_dir = (base / "data").string();
    const std::string cache_dir = (base / "cache").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The web processes run in WebKit's bubblewrap sandbox.
    webkit_web_context_set_sandbox_enabled(web, TRUE);
    const std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(web, scheme.c_str(), &GtkHost::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    g_signal_connect(web, "download-started", G_CALLBACK(&on_download_started), nullptr);
    return web;
}

std::expected<void, std::string> GtkHost::create_main_window() {
    const WindowDefinition* found = context_->window(kMainWindowLabel);
    if (found == nullptr || !found->create) return {};
    const WindowDefinition& def = *found;

    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 def.theme == WindowTheme::dark ? TRUE : FALSE, nullptr);

    WebKitWebContext* web = create_web_context();
    if (web == nullptr) return std::unexpected(std::string("le contexte du webview n'a pas pu être créé"));

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, ("script-message-received::" + std::string(kMessageHandlerName)).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
                         static_cast<GtkHost*>(self)->on_script_message(result);
                     }),
                     this);
    if (!webkit_user_content_manager_register_script_message_handler(content,
                                                                     std::string(kMessageHandlerName).c_str())) {
        return std::unexpected(std::string("the command channel could not be registered"));
    }
    const std::string bridge = bridge_script();
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    // The files the page saves come whole through a handler of their own.
    g_signal_connect(content, ("script-message-received::" + std::string(kPageFileHandlerName)).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
                         static_cast<GtkHost*>(self)->on_page_file(result);
                     }),
                     this);
    if (!webkit_user_content_manager_register_script_message_handler(content,
                                                                     std::string(kPageFileHandlerName).c_str())) {
        return std::unexpected(std::string("the file channel could not be registered"));
    }
    const std::string file_script(kPageFileScript);
    WebKitUserScript* saver = webkit_user_script_new(file_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, saver);
    webkit_user_script_unref(saver);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    if (choose_acceleration(probe_render_facts()) == AccelerationPolicy::never) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
#ifdef KVH_PAGE_PROBE
    // Layout tests also check the page in compositing mode, what a machine with a GPU gets.
    const char* forced_mode = std::getenv("KVH_PAGE_PROBE_ACCELERATION");
    if (forced_mode != nullptr && std::strcmp(forced_mode, "always") == 0) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    }
#endif

    GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager",
                                                     content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(web);
    view_ = WEBKIT_WEB_VIEW(view_widget);
#ifdef KVH_PAGE_PROBE
    watch_page_probe(view_);
#endif

    const GdkRGBA background = to_rgba(def.background_color);
    webkit_web_view_set_background_color(view_, &background);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkHost::on_decide_policy), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(&GtkHost::on_script_dialog), this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                         static_cast<GtkHost*>(self)->on_web_process_terminated(reason);
                     }),
                     this);
    // WebKit tells when the web process has not answered a key for a few
    // seconds, and when it answers again; the window's own watch tells it
    // whatever the person does (on_sign_beat).
    g_signal_connect(view_, "notify::is-web-process-responsive",
                     G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer self) {
                         static_cast<GtkHost*>(self)->on_answering_changed(
                             webkit_web_view_get_is_web_process_responsive(view) == TRUE);
                     }),
                     this);
    // The note of a reload is for that load's document only; a quick end
    // counts from the reloaded page's return.
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         auto* host = static_cast<GtkHost*>(self);
                         host->forget_restart_note();
                         host->restarts_.on_loaded(PageRestarts::Clock::now());
                     }),
                     this);
    if (!def.zoom_hotkeys_enabled) {
        // The page stays at zoom level 1, whatever gesture asks otherwise.
        g_signal_connect(view_, "notify::zoom-level", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer) {
                             if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
                         }),
                         nullptr);
    }
    // The minimum applies to the inner area, below the title bar.
    gtk_widget_set_size_request(view_widget, def.min_width, def.min_height);

    GtkWidget* window_widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window_ = GTK_WINDOW(window_widget);
    gtk_widget_set_name(window_widget, kMainWindowName);
    gtk_window_set_title(window_, def.title.c_str());
    gtk_window_set_resizable(window_, def.resizable ? TRUE : FALSE);
    gtk_window_set_position(window_, GTK_WIN_POS_NONE);
    // The icon at each size drawn for it; the dialogs get it too.
    if (GList* icons = icon_pixbufs(context_->window_icons)) {
        gtk_window_set_icon_list(window_, icons);
        gtk_window_set_default_icon_list(icons);
        g_list_free_full(icons, g_object_unref);
    }
    if (application_ != nullptr) gtk_window_set_application(window_, application_);

    GtkWidget* header = gtk_header_bar_new();
    gtk_header_bar_set_title(GTK_HEADER_BAR(header), def.title.c_str());
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(header), ":minimize,maximize,close");
    gtk_widget_set_name(header, kTitleBarName);
    gtk_window_set_titlebar(window_, header);

    GtkCssProvider* css = gtk_css_provider_new();
    const std::string window_css =
        "window#" + std::string(kMainWindowName) + " { background-color: " + rgba_css(def.background_color) + "; }";
    gtk_css_provider_load_from_data(css, window_css.c_str(), -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    // The default size counts the header bar: add it so the page gets the
    // configured inner size, as far as the monitor's work area allows.
    int header_height = 0;
    gtk_widget_get_preferred_height(header, nullptr, &header_height);
    int width = def.width;
    int height = def.height + header_height;
    if (const auto area = first_work_area()) {
        width = std::min(width, area->width);
        height = std::min(height, area->height);
    }
    gtk_window_set_default_size(window_, width, height);
    // Once shown, what the frame adds is known: the whole window is brought
    // inside the work area.
    static char first_map;
    g_signal_connect(window_widget, "map-event",
                     G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer tag) -> gboolean {
                         fit_in_work_area(GTK_WINDOW(widget));
                         g_signal_handlers_disconnect_by_data(widget, tag);
                         return FALSE;
                     }),
                     &first_map);

    // The line over a page that does not answer, laid over the top of the
    // view as high as its text needs at the window's width.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), view_widget);
    frozen_bar_ = create_frozen_bar();
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), frozen_bar_);
    g_signal_connect(overlay, "get-child-position",
                     G_CALLBACK(+[](GtkOverlay* over, GtkWidget* child, GdkRectangle* place, gpointer) -> gboolean {
                         const int width = gtk_widget_get_allocated_width(GTK_WIDGET(over));
                         int least = 0;
                         int natural = 0;
                         gtk_widget_get_preferred_height_for_width(child, width, &least, &natural);
                         const int height = std::min(natural, gtk_widget_get_allocated_height(GTK_WIDGET(over)));
                         place->x = 0;
                         place->y = 0;
                         place->width = width;
                         place->height = height;
                         return TRUE;
                     }),
                     nullptr);
    gtk_container_add(GTK_CONTAINER(window_widget), overlay);
    // The watch runs for the window's whole life.
    g_timeout_add(static_cast<guint>(std::chrono::milliseconds(PageSignOfLife::kPeriod).count()),
                  [](gpointer self) -> gboolean {
                      static_cast<GtkHost*>(self)->on_sign_beat();
                      return G_SOURCE_CONTINUE;
                  },
                  this);
    g_signal_connect(window_widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* host = static_cast<GtkHost*>(self);
                         host->window_alive_.store(false);
                         // Closing the main window ends the program.
                         end_process(0);
                     }),
                     this);

    window_alive_.store(true);
    page_uri_ = def.url.empty() ? std::string(kAppPageUri) : std::string(kAppOrigin) + "/" + def.url;
    if (def.url.starts_with('/')) page_uri_ = std::string(kAppOrigin) + def.url;
    webkit_web_view_load_uri(view_, page_uri_.c_str());
    gtk_widget_show_all(window_widget);
    gtk_window_present(window_);
    return {};
}

GtkWindow* find_main_window(GtkHost& app) { return app.main_window(); }

void apply_main_window_title_colors(GtkWindow* window) {
    if (window == nullptr) return;
    GtkWidget* header = gtk_window_get_titlebar(window);
    if (header == nullptr) return;
    const char* name = gtk_widget_get_name(header);
    const std::string node = "headerbar#" + std::string(name != nullptr ? name : kTitleBarName);
    const std::string caption = colorref_css(kTitleBarColors.caption);
    const std::string border = colorref_css(kTitleBarColors.border);
    const std::string text_colour = colorref_css(kTitleBarColors.text);
    // Caption background, border, then caption text. The border is a
    // one-pixel line around the window, with the shadow when a compositor
    // draws one, else inside GTK's solid frame.
    const std::string frame = "window#" + std::string(kMainWindowName);
    const std::string text = node + " { background-color: " + caption + "; background-image: none; }\n" + node +
                             " { border-color: " + border + "; box-shadow: inset 0 -1px " + border + "; }\n" + frame +
                             " decoration { box-shadow: 0 3px 9px 1px rgba(0,0,0,0.5), 0 0 0 1px " + border + "; }\n" +
                             frame + ".solid-csd { box-shadow: inset 0 0 0 1px " + border + ", inset 0 0 0 5px " +
                             caption + "; }\n" + frame + ".solid-csd decoration { border-color: " + border +
                             "; box-shadow: none; }\n" + node + " .title { color: " + text_colour + "; }\n";
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, text.c_str(), -1, nullptr);
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(header), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    g_object_unref(css);
}

std::expected<void, std::string> setup_main_window(GtkHost& app) {
    GtkWindow* window = find_main_window(app);
    if (window == nullptr) return {};
    apply_main_window_title_colors(window);
    return {};
}

// ---- native dialogs ----

namespace {

// A message dialog draws its own title bar, as the main window does: its
// title shows, and its first line keeps its margin, with or without a window
// manager to decorate it.
void set_dialog_title(GtkWidget* dialog, const std::string& title) {
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    GtkWidget* header = gtk_header_bar_new();
    gtk_header_bar_set_title(GTK_HEADER_BAR(header), title.c_str());
    gtk_widget_set_name(header, kTitleBarName);
    gtk_widget_show(header);
    gtk_window_set_titlebar(GTK_WINDOW(dialog), header);
}

GtkWidget* new_confirm_dialog(GtkWindow* parent, const core::ConfirmationRequest& request) {
    GtkWidget* dialog = gtk_message_dialog_new(
        parent,
        parent != nullptr ? GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT) : GtkDialogFlags(0),
        GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", request.message.c_str());
    set_dialog_title(dialog, request.title);
    // Plain labels: the callers' texts are shown as they are.
    GtkWidget* ok = gtk_button_new_with_label(request.ok_label.c_str());
    GtkWidget* cancel = gtk_button_new_with_label(request.cancel_label.c_str());
    gtk_widget_show(ok);
    gtk_widget_show(cancel);
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), ok, kResponseOk);
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), cancel, kResponseCancel);
    return dialog;
}

GtkWidget* new_folder_dialog(GtkWindow* parent, const std::string& title) {
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Annuler",
                                    GTK_RESPONSE_CANCEL, "Choisir", GTK_RESPONSE_ACCEPT, nullptr);
    if (parent != nullptr) {
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    }
    return dialog;
}

std::optional<std::filesystem::path> chosen_folder(GtkWidget* dialog, int response) {
    if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
    char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (name == nullptr) return std::nullopt;
    std::filesystem::path path(name);
    g_free(name);
    return path;
}

// Shows a dialog over the main window and waits for its answer: on the main
// thread in a nested loop, from any other thread on the main loop. Without a
// main window, or when it closes while the dialog is shown (the dialog goes
// with it), the answer is core::DialogFault::no_window().
template <class T>
std::expected<T, core::DialogFault> ask_on_main(GtkHost& host, std::function<GtkWidget*(GtkWindow*)> build,
                                                std::function<T(GtkWidget*, int)> read) {
    using Answer = std::expected<T, core::DialogFault>;
    const auto window_gone = [] { return Answer(std::unexpect, core::DialogFault::no_window()); };
    if (on_main_thread()) {
        GtkWindow* parent = find_main_window(host);
        if (parent == nullptr) return window_gone();
        GtkWidget* dialog = build(parent);
        // Held so the widget outlives a destruction with its parent.
        g_object_ref_sink(dialog);
        const int response = gtk_dialog_run(GTK_DIALOG(dialog));
        Answer answer = response == GTK_RESPONSE_NONE ? window_gone() : Answer(read(dialog, response));
        gtk_widget_destroy(dialog);
        g_object_unref(dialog);
        return answer;
    }
    struct Pending {
        std::promise<Answer> promise;
        bool settled = false;
        std::function<T(GtkWidget*, int)> read;
        void settle(Answer value) {
            if (settled) return;
            settled = true;
            promise.set_value(std::move(value));
        }
    };
    auto* pending = new Pending{{}, false, std::move(read)};
    std::future<Answer> future = pending->promise.get_future();
    host.post_to_main([&host, pending, build = std::move(build), window_gone] {
        GtkWindow* parent = find_main_window(host);
        if (parent == nullptr) {
            pending->settle(window_gone());
            delete pending;
            return;
        }
        GtkWidget* dialog = build(parent);
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                auto* p = static_cast<Pending*>(data);
                if (response == GTK_RESPONSE_NONE) return;  // destroyed: settled below
                p->settle(p->read(GTK_WIDGET(d), response));
                gtk_widget_destroy(GTK_WIDGET(d));
            }),
            pending,
            [](gpointer data, GClosure*) {
                // The dialog went without an answer: its window was closed.
                auto* p = static_cast<Pending*>(data);
                p->settle(std::expected<T, core::DialogFault>(std::unexpect, core::DialogFault::no_window()));
                delete p;
            },
            GConnectFlags(0));
        gtk_widget_show(dialog);
    });
    return future.get();
}

}  // namespace

// The page's alert, confirm and prompt: French dialogs with the window's
// title over the main window, answered without holding the main loop.
// Escape, or the dialog going with its window, answers no (prompt: null).
struct PageDialog {
    WebKitScriptDialog* dialog;
    GtkEntry* entry = nullptr;
};

gboolean GtkHost::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM &&
        type != WEBKIT_SCRIPT_DIALOG_PROMPT) {
        return FALSE;
    }
    GtkWindow* parent = host->main_window();
    if (parent == nullptr) return FALSE;
    const char* title = gtk_window_get_title(parent);
    core::ConfirmationRequest request{.title = title != nullptr ? title : std::string(core::kProductName),
                                      .message = webkit_script_dialog_get_message(dialog),
                                      .ok_label = "Continuer",
                                      .cancel_label = "Annuler"};
    GtkWidget* box = nullptr;
    if (type == WEBKIT_SCRIPT_DIALOG_ALERT) {
        box = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                     GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", request.message.c_str());
        set_dialog_title(box, request.title);
        gtk_dialog_add_button(GTK_DIALOG(box), "Fermer", kResponseOk);
    } else {
        box = new_confirm_dialog(parent, request);
    }
    auto* pending = new PageDialog{webkit_script_dialog_ref(dialog)};
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        GtkWidget* entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(dialog));
        // Enter in the field answers as "Continuer" does.
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        if (GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), kResponseOk)) {
            gtk_widget_set_can_default(ok, TRUE);
            gtk_dialog_set_default_response(GTK_DIALOG(box), kResponseOk);
        }
        gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), entry);
        gtk_widget_show(entry);
        gtk_widget_grab_focus(entry);
        pending->entry = GTK_ENTRY(entry);
    }
    g_signal_connect_data(
        box, "response", G_CALLBACK(+[](GtkDialog* shown, gint response, gpointer data) {
            auto* page = static_cast<PageDialog*>(data);
            if (response == GTK_RESPONSE_NONE) return;  // destroyed: closed below
            const bool yes = response == kResponseOk;
            switch (webkit_script_dialog_get_dialog_type(page->dialog)) {
                case WEBKIT_SCRIPT_DIALOG_CONFIRM: webkit_script_dialog_confirm_set_confirmed(page->dialog, yes); break;
                case WEBKIT_SCRIPT_DIALOG_PROMPT:
                    if (yes) webkit_script_dialog_prompt_set_text(page->dialog, gtk_entry_get_text(page->entry));
                    break;
                default: break;
            }
            gtk_widget_destroy(GTK_WIDGET(shown));
        }),
        pending,
        [](gpointer data, GClosure*) {
            // Answered, or gone with the window: the page's script goes on.
            auto* page = static_cast<PageDialog*>(data);
            webkit_script_dialog_close(page->dialog);
            webkit_script_dialog_unref(page->dialog);
            delete page;
        },
        GConnectFlags(0));
    gtk_widget_show(box);
    return TRUE;
}

bool GtkDialogService::owns_calling_thread() const { return on_main_thread(); }

std::expected<bool, core::DialogFault> GtkDialogService::confirm(const core::ConfirmationRequest& request) {
    return ask_on_main<bool>(
        host_, [request](GtkWindow* parent) { return new_confirm_dialog(parent, request); },
        [](GtkWidget*, int response) { return response == kResponseOk; });
}

std::expected<std::optional<std::filesystem::path>, core::DialogFault> GtkDialogService::pick_folder(std::string_view title) {
    return ask_on_main<std::optional<std::filesystem::path>>(
        host_, [title = std::string(title)](GtkWindow* parent) { return new_folder_dialog(parent, title); },
        &chosen_folder);
}

// ---- start-up ----

namespace {

struct ContextJob {
    std::optional<AppContext> context;
    std::string error;
};

void* build_context_thread(void* data) {
    pthread_setname_np(pthread_self(), std::string(kContextThreadName).c_str());
    auto* job = static_cast<ContextJob*>(data);
    try {
        job->context.emplace(build_app_context());
    } catch (const std::exception& error) {
        job->error = error.what();
    } catch (...) {
        job->error = "unknown failure";
    }
    return nullptr;
}

// Builds the generated context on its own thread with an 8 MiB stack and
// waits for it.
AppContext build_context_on_thread() {
    ContextJob job;
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) rc = pthread_attr_setstacksize(&attr, kContextThreadStack);
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attr, &build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        fail_start("unable to create thread with 8MiB stack: " + std::string(std::strerror(rc)) + " (os error " +
                   std::to_string(rc) + ")");
    }
    pthread_join(thread, nullptr);
    if (!job.context) {
        fail_start("the generated context failed during its creation: " + job.error);
    }
    return std::move(*job.context);
}

// A first instance that holds the identifier on the session bus but does
// not answer within kFirstInstanceAnswerMs what GApplication asks it when
// another registers (its actions).
struct SilentFirst {
    std::optional<unsigned> pid;  // when the bus knows it
};

// nullopt when there is no bus, no first instance, or one that answers.
std::optional<SilentFirst> unresponsive_first_instance(const std::string& identifier) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return std::nullopt;
    const auto ask_bus = [bus](const char* method, const std::string& name, const GVariantType* type) {
        return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                           method, g_variant_new("(s)", name.c_str()), type, G_DBUS_CALL_FLAGS_NONE,
                                           kFirstInstanceAnswerMs, nullptr, nullptr);
    };
    GVariant* owner = ask_bus("GetNameOwner", identifier, G_VARIANT_TYPE("(s)"));
    if (owner == nullptr) {
        g_object_unref(bus);
        return std::nullopt;
    }
    const char* unique = nullptr;
    g_variant_get(owner, "(&s)", &unique);
    const std::string first = unique;
    g_variant_unref(owner);
    // GApplication's object path: the identifier with '/' for '.', '_' for '-'.
    std::string path = "/" + identifier;
    std::ranges::replace(path, '.', '/');
    std::ranges::replace(path, '-', '_');
    GError* error = nullptr;
    GVariant* actions =
        g_dbus_connection_call_sync(bus, first.c_str(), path.c_str(), "org.gtk.Actions", "DescribeAll", nullptr,
                                    nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kFirstInstanceAnswerMs, nullptr, &error);
    const bool silent = actions == nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    if (actions != nullptr) g_variant_unref(actions);
    if (error != nullptr) g_error_free(error);
    std::optional<SilentFirst> answer;
    if (silent) {
        answer.emplace();
        if (GVariant* pid = ask_bus("GetConnectionUnixProcessID", first, G_VARIANT_TYPE("(u)"))) {
            guint32 value = 0;
            g_variant_get(pid, "(u)", &value);
            answer->pid = value;
            g_variant_unref(pid);
        }
    }
    g_object_unref(bus);
    return answer;
}

// The sentence of a second start that the first does not answer, in a
// dialog of its own for a person who started it from the menu; it returns
// once the person closes it.
void tell_unresponsive_first(std::optional<unsigned> pid) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 main_window_definition().theme == WindowTheme::dark ? TRUE : FALSE, nullptr);
    // A guillemet stays on the line of the word it quotes.
    std::string sentence = unresponsive_instance_sentence(pid);
    using Space = std::pair<std::string_view, std::string_view>;
    for (const auto& [spaced, held] : {Space{"« ", "«\u00a0"}, Space{" »", "\u00a0»"}}) {
        for (std::size_t at = 0; (at = sentence.find(spaced, at)) != std::string::npos; at += held.size())
            sentence.replace(at, spaced.size(), held);
    }
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                               sentence.c_str());
    set_dialog_title(dialog, std::string(kUnresponsiveInstanceTitle));
    if (GList* icons = icon_pixbufs(window_icons())) {
        gtk_window_set_icon_list(GTK_WINDOW(dialog), icons);
        g_list_free_full(icons, g_object_unref);
    }
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    GtkWidget* close = gtk_dialog_add_button(GTK_DIALOG(dialog), "Fermer", GTK_RESPONSE_CLOSE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    apply_main_window_title_colors(GTK_WINDOW(dialog));
    // The focus on the button, not on the sentence: Enter closes.
    gtk_widget_grab_focus(close);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

// What the first activation needs to assemble the window.
struct Start {
    core::CommandSet commands;
    GtkHost* host = nullptr;  // made on the first activation, lives until the process ends
};

void on_activate(GtkApplication* application, gpointer data) {
    auto* start = static_cast<Start*>(data);
    if (start->host != nullptr) {
        start->host->on_activate_again();
        return;
    }
    // The data folder is made first, private to its person; what the window
    // and the commands make in it later stays inside. A folder that cannot be
    // made is said by the first store that needs it.
    (void)core::make_app_data_dir();
    start->host = new GtkHost(std::move(start->commands));
    start->host->set_setup_hook(&setup_main_window);
    start->host->set_context(build_context_on_thread());
#ifdef KVH_PAGE_PROBE
    // Test builds: with KVH_PAGE_PROBE_WSL=standin the WSL stand-in of this
    // tree (beside the program, or in its libexec folder when installed)
    // counts as WSL, which the desktop application otherwise leaves to PATH.
    if (const char* wsl = std::getenv("KVH_PAGE_PROBE_WSL"); wsl != nullptr && std::strcmp(wsl, "standin") == 0) {
        platform::set_wsl_standin_beside_executable(true);
    }
#endif
    start->host->set_application(application);
    start->host->on_ready();
}

}  // namespace

void run(core::CommandSet commands) {
    g_main_thread = std::this_thread::get_id();

    // The program's name and class are the identifier: the window's WM_CLASS
    // (and Wayland's application id) match the desktop entry. GTK's start
    // sets the class from the name, capitalised: it is set again after.
    const std::string identifier(core::kAppIdentifier);
    g_set_prgname(identifier.c_str());

    const char* display = std::getenv("DISPLAY");
    const char* wayland_display = std::getenv("WAYLAND_DISPLAY");
    if (const auto missing = missing_display_text(display, wayland_display)) {
        std::fprintf(stderr, "%s\n", missing->c_str());
        end_process(kNoDisplayStatus);
    }
    GError* error = nullptr;
    if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
        if (error != nullptr) g_error_free(error);
        std::fprintf(stderr, "%s\n", unopened_display_text(display, wayland_display).c_str());
        end_process(kNoDisplayStatus);
    }
    gdk_set_program_class(identifier.c_str());

    // One window per person: the identifier is claimed on the session bus.
    // A second start activates the first, which brings its window to the
    // front, and ends before anything reads the data folder; when the first
    // does not answer, the second says so on standard error and in a dialog.
    // Without a session bus every start runs on its own.
    if (const auto first = unresponsive_first_instance(identifier)) {
        std::fprintf(stderr, "%s\n", unresponsive_instance_text(first->pid).c_str());
        std::fflush(stderr);
        tell_unresponsive_first(first->pid);
        end_process(kNoAnswerStatus);
    }
    GtkApplication* application = gtk_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    auto* start = new Start{std::move(commands)};  // lives until the process ends
    g_signal_connect(application, "activate", G_CALLBACK(&on_activate), start);
    const int status = g_application_run(G_APPLICATION(application), 0, nullptr);
    end_process(status);
}

}  // namespace korvanta::shell
