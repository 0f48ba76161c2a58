// Baseline for the start-up benchmark: the least a WebKitGTK program does to
// show one page from a custom scheme — a window, a web view, a scheme
// handler serving files from a directory. No services, no bridge, no tray.
//   bare-webview DIR [--script-message]
//   bare-webview --url URL [--memory-limit MB [--poll S] [--conservative F]
//                [--strict F]] [--cache-model viewer|browser|web]
// --script-message: the page also posts one script message at load, which
// makes the engine build a JavaScript context in this process; the shell's
// splash page does so when its policy blocks the IPC scheme.
// --url: opens URL at once instead, as a browser opening the live site
// from scratch does (the baseline of the time-to-live-site benchmark).
// --memory-limit and the rest: the engine's memory-pressure settings on the
// web process and its cache model, which the day benchmark tries against the
// engine's defaults. A web process that ends is printed, with the reason.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace {

std::string g_dir;

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/")
        path = "/index.html";
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents((g_dir + path).c_str(), &contents, &length, nullptr)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
    const char* type = g_str_has_suffix(path.c_str(), ".html") ? "text/html" : "image/png";
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), type);
    g_object_unref(stream);
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED)
        g_print("load-finished %" G_GINT64_FORMAT "\n", g_get_real_time());
}

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    g_print("web-process-terminated %d\n", static_cast<int>(reason));
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    g_print("script-message %d\n", jsc_value_is_string(webkit_javascript_result_get_js_value(result)));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    std::string uri = "bare://localhost/index.html";
    if (std::string(argv[1]) == "--url") {
        if (argc < 3)
            return 2;
        uri = argv[2];
    } else {
        g_dir = argv[1];
    }
    bool script_message = !g_dir.empty() && argc > 2 && std::string(argv[2]) == "--script-message";
    WebKitMemoryPressureSettings* memory = nullptr;
    int cache_model = -1;
    for (int i = 3; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        double value = g_ascii_strtod(argv[i + 1], nullptr);
        if (option == "--cache-model") {
            std::string model = argv[i + 1];
            cache_model = model == "viewer"    ? WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER
                          : model == "browser" ? WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER
                                               : WEBKIT_CACHE_MODEL_WEB_BROWSER;
            continue;
        }
        if (!memory)
            memory = webkit_memory_pressure_settings_new();
        if (option == "--memory-limit")
            webkit_memory_pressure_settings_set_memory_limit(memory, static_cast<guint>(value));
        else if (option == "--poll")
            webkit_memory_pressure_settings_set_poll_interval(memory, value);
        else if (option == "--conservative")
            webkit_memory_pressure_settings_set_conservative_threshold(memory, value);
        else if (option == "--strict")
            webkit_memory_pressure_settings_set_strict_threshold(memory, value);
        else
            return 2;
    }
    gtk_init(&argc, &argv);
    WebKitWebContext* context =
        memory ? WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr))
               : webkit_web_context_get_default();
    if (memory)
        webkit_memory_pressure_settings_free(memory);
    if (cache_model >= 0)
        webkit_web_context_set_cache_model(context, static_cast<WebKitCacheModel>(cache_model));
    webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    if (script_message) {
        WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
        webkit_user_content_manager_register_script_message_handler(manager, "bench");
        g_signal_connect(manager, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
        WebKitUserScript* script = webkit_user_script_new(
            "window.webkit.messageHandlers.bench.postMessage('{}')", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    }
    g_print("navigation-start %" G_GINT64_FORMAT "\n", g_get_real_time());
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
    gtk_main();
    return 0;
}
