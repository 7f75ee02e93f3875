// The bare engine for the start-up benchmark: one GTK window with a WebKitGTK
// view showing the embedded page from korvanta://app, with the same size,
// background, sandbox and content policy as the application, and no core
// (the page runs in its browser demo mode). KVH_BARE_ACCELERATION=never
// turns WebKit's hardware acceleration off; otherwise the engine's default.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/assets.hpp"

namespace {

constexpr const char* kTitle = "Korvanta Vovaz Helmora";
constexpr int kWidth = 1360;
constexpr int kHeight = 880;

// Answers each request under the custom scheme that main registers. Either branch must end in one
// finish call, since the page's load waits until the request is finished with a response or an
// error.
void serve(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A missing or empty path is looked up as "/", so the lookup receives a non-empty string.
    auto asset = korvanta::shell::serve_asset_request(path != nullptr && *path != '\0' ? path : "/");
    if (!asset) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // g_bytes_new copies the body, so the stream can still be read after this function returns and
    // asset is destroyed.
    GBytes* bytes = g_bytes_new(asset->body.data(), asset->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->body.size()));
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    // The policy travels as a response header, and only for assets that carry one.
    if (asset->csp) soup_message_headers_append(headers, "Content-Security-Policy", asset->csp->c_str());
    // The response takes ownership of headers here, which is why they are not released below with
    // the other objects.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

    WebKitWebContext* web = webkit_web_context_new();
    webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The sandbox setting must come before the first web process is created, so it stays ahead of
    // the view.
    webkit_web_context_set_sandbox_enabled(web, TRUE);
    webkit_web_context_register_uri_scheme(web, "korvanta", &serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, "korvanta");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "korvanta");

    WebKitSettings* settings = webkit_settings_new();
    const char* acceleration = std::getenv("KVH_BARE_ACCELERATION");
    if (acceleration != nullptr && std::strcmp(acceleration, "never") == 0) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    // The web context can be set only at construction, hence g_object_new with properties. The
    // view keeps its own references, so the local ones are dropped right after.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(web);
    const GdkRGBA background{20 / 255.0, 19 / 255.0, 16 / 255.0, 1.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), kTitle);
    GtkWidget* header = gtk_header_bar_new();
    gtk_header_bar_set_title(GTK_HEADER_BAR(header), kTitle);
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
    gtk_window_set_titlebar(GTK_WINDOW(window), header);
    int header_height = 0;
    gtk_widget_get_preferred_height(header, nullptr, &header_height);
    // The default size includes the custom title bar, so its height is added to leave the view
    // 1360 by 880; a header reporting 46 would give a window height of 926.
    gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight + header_height);
    gtk_container_add(GTK_CONTAINER(window), view);
    // Closing the window ends the process at once with status 0, skipping exit handlers and static
    // destructors, so gtk_main does not return on this path.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { std::_Exit(0); }), nullptr);

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "korvanta://app/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
