// IPC benchmark: orvane_app_info through window.orvane.invoke on both roads
// of the real bridge, beside bare fetch POSTs to a custom scheme that answers
// a fixed JSON body and bare script-message round trips with reply, in one
// web view with the same settings, in the same run. Throughput is of N calls
// made at once.
//   bench-ipc PAGE_SCRIPT [N]      (inside scripts/headless.sh; see bench/ipc.sh)

#include "base/glib_ptr.h"
#include "base/main_thread.h"
#include "base/os_random.h"
#include "base/worker_pool.h"
#include "base/z85.h"
#include "lib/setup.h"
#include "vault/credentials.h"
#include "web/bridge.h"
#include "web/compiled_context.h"
#include "web/ipc_request.h"
#include "web/page_origin.h"
#include "web/process_swap.h"
#include "web/scheme_glue.h"

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

using namespace orvane;

namespace {

// The App the bridge runs against here. It supplies the context and the invoke keys, and takes the
// tasks the bridge hands over for the main thread or for the workers. Requests to show a window or
// to restart do nothing, because main builds the one window itself.
class BenchApp final : public App {
  public:
    explicit BenchApp(Context context) : context_(std::move(context)) {
        // Each run draws two fresh keys, one per page context. Z85 turns four bytes into five
        // characters, so 16 bytes become a 20-character key; a length that is not a multiple of
        // four could not be encoded. Without random bytes there is no usable key, hence the abort.
        for (std::string* key : {&keys_.local, &keys_.live}) {
            std::array<std::uint8_t, 16> bytes{};
            if (!os_random_fill(bytes))
                std::abort();
            *key = z85::encode(bytes).value();
        }
    }
    // The bench's own pages stand in for the live site.
    void set_production_origin(std::string origin) {
        // The argument is moved from here, so the two lines below must read origin_ and not
        // origin.
        origin_ = std::move(origin);
        context_.deployment.production_origin = origin_;
        context_.live_origin = origin_;
    }
    const Context& context() const override { return context_; }
    const InvokeKeys& invoke_keys() const override { return keys_; }
    void show_main_window() override {}
    void present_main_window(std::string) override {}
    // Ends the main loop and drops the code, so main goes on to return 0; exit_now, by contrast,
    // ends the process on the spot with the code it is given.
    void request_exit(int) override { gtk_main_quit(); }
    void request_restart() override {}
    [[noreturn]] void exit_now(int code) override { std::exit(code); }
    // The shell's own main-thread queue (shell/application.cpp), so that its
    // hops count here as they do there.
    void run_on_main(std::function<void()> task) override { queue_on_context(nullptr, std::move(task)); }
    // Ordinary tasks and transfers share one pool, so they compete for the same eight threads.
    void spawn(std::function<void()> task) override { workers_.post(std::move(task)); }
    void spawn_transfer(std::function<void()> task) override { workers_.post(std::move(task)); }

  private:
    Context context_;
    InvokeKeys keys_;
    std::string origin_;
    // Declared last and therefore destroyed first, while the context, the keys and the origin
    // still exist.
    WorkerPool workers_{8};
};

// Filled by main before the server starts; serve hands it out as /bench.js.
std::string page_script;
// The page's reports, keyed by phase: "a" for the primary road and bare POST, "b" for the fallback
// road and bare messages.
Json results = Json::object();

// The bare POST side of the comparison. A preflight gets the bridge's own preflight response, so
// both roads answer that step alike.
void on_echo_request(WebKitURISchemeRequest* request, gpointer) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::string(method) == "OPTIONS") {
        web::finish_scheme_request(request, web::preflight_response());
        return;
    }
    // The same fixed answer the bridge gives for orvane_app_info, built once.
    static const std::string body = vault::app_info("0.1.0").dump();
    web::SchemeResponse response;
    response.headers = {{"Content-Type", "application/json"}, {"Access-Control-Allow-Origin", "*"}};
    // The text is built once, but its bytes are copied into a new response for every request.
    response.body.assign(body.begin(), body.end());
    web::finish_scheme_request(request, response);
}

gboolean on_echo_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    // The app info wrapped as an object with "k" for the outcome and "v" for the value, serialized
    // once and sent as a string.
    static const std::string text = "{\"k\":\"ok\",\"v\":" + vault::app_info("0.1.0").dump() + "}";
    GCharPtr message(jsc_value_to_string(value)); // read it, as the bridge does
    GRef<JSCValue> answer(jsc_value_new_string(jsc_value_get_context(value), text.c_str()));
    webkit_script_message_reply_return_value(reply, answer.get());
    // The reply has already been given above; TRUE tells WebKit that this handler dealt with the
    // message.
    return TRUE;
}

// Needs both reports, so the page must send phase a before phase b, whose arrival triggers this
// call.
void print_results() {
    const Json& a = results["a"];
    const Json& b = results["b"];
    // A denominator of zero gives 0.0 instead of infinity or NaN in the printout.
    auto ratio = [](double x, double y) { return y > 0 ? x / y : 0.0; };
    double primary = a["primary_median_ms"], post = a["post_median_ms"];
    double primary_rate = a["primary_per_s"], post_rate = a["post_per_s"];
    double fallback = b["fallback_median_ms"], message = b["message_median_ms"];
    double fallback_rate = b["fallback_per_s"], message_rate = b["message_per_s"];
    std::printf("IPC benchmark, %d calls each\n", a["n"].get<int>());
    std::printf("  primary road  median %.4f ms   concurrent %.0f calls/s\n", primary, primary_rate);
    std::printf("  bare POST     median %.4f ms   concurrent %.0f calls/s\n", post, post_rate);
    std::printf("  fallback road median %.4f ms   concurrent %.0f calls/s\n", fallback, fallback_rate);
    std::printf("  bare message  median %.4f ms   concurrent %.0f calls/s\n", message, message_rate);
    std::printf("  (fallback road's native side alone: median %.4f ms)\n", b["raw_fallback_median_ms"].get<double>());
    // Medians are times, so a lower ratio is better; rates are calls per second, so a higher one
    // is. A primary median of 0.33 ms against 0.30 ms gives 1.10 and is met. A rate of 4500
    // against 6000 gives 0.75, which misses the primary road's 0.90 but just meets the fallback
    // road's 0.75.
    double r1 = ratio(primary, post), r2 = ratio(primary_rate, post_rate), r3 = ratio(fallback, message);
    double r4 = ratio(fallback_rate, message_rate);
    auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    std::printf("  primary/bare POST median      %.2f (target <= 1.20) %s\n", r1, verdict(r1 <= 1.2));
    std::printf("  primary/bare POST throughput  %.2f (target >= 0.90) %s\n", r2, verdict(r2 >= 0.9));
    std::printf("  primary throughput %.0f calls/s (target >= 5000) %s\n", primary_rate, verdict(primary_rate >= 5000));
    std::printf("  fallback/bare message median  %.2f (target <= 1.50) %s\n", r3, verdict(r3 <= 1.5));
    std::printf("  fallback/bare message throughput %.2f (target >= 0.75) %s\n", r4, verdict(r4 >= 0.75));
    // Flushed at once, so the report is out before the main loop ends and the web view is torn
    // down.
    std::fflush(stdout);
}

void on_done(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    GCharPtr text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
    // Parsing with exceptions off yields a discarded value for bad JSON. That is not an object, so
    // the phase stays empty and the run fails below.
    Json report = Json::parse(text.get(), nullptr, false);
    std::string phase = report.is_object() ? report.value("phase", "") : "";
    if (phase == "error" || phase.empty()) {
        std::fprintf(stderr, "benchmark page failed: %s\n", text.get());
        // Leaves from inside the callback, so a failed page gives exit code 1 while a finished run
        // returns 0 from main.
        std::exit(1);
    }
    results[phase] = report;
    // Phase b is the last one: its report prints the comparison and ends the main loop.
    if (phase == "b") {
        print_results();
        gtk_main_quit();
    }
}

// Answers every path with status 200: the script for /bench.js, the same small page for anything
// else. Pages a and b therefore differ only in the policy header.
void serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer) {
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    // Keeps the page and its script out of the cache, so each load fetches them again.
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    if (std::string(path) == "/bench.js") {
        soup_server_message_set_response(message, "text/javascript", SOUP_MEMORY_COPY, page_script.data(),
                                         page_script.size());
    } else {
        // Page /b blocks the ipc: scheme, so its calls take the fallback road.
        if (std::string(path) == "/b")
            soup_message_headers_replace(headers, "Content-Security-Policy",
                                         "default-src 'self' 'unsafe-inline'; connect-src 'self'");
        static const std::string html = "<!doctype html><meta charset=utf-8><title>ipc bench</title>"
                                        "<script src=\"/bench.js\"></script>";
        soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, html.data(), html.size());
    }
    soup_server_message_set_status(message, 200, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench-ipc PAGE_SCRIPT [N]\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    page_script = text.str();
    int n = argc > 2 ? std::atoi(argv[2]) : 10000;
    gtk_init(&argc, &argv);

    auto compiled = web::compiled_context();
    if (!compiled) {
        std::fprintf(stderr, "%s\n", compiled.error().message.c_str());
        return 1;
    }
    // Only the context is moved out; compiled stays alive because the bridge below takes its acl.
    BenchApp app(std::move(compiled->context));
    ServiceRegistry services;

    GRef<SoupServer> server(soup_server_new(nullptr, nullptr));
    soup_server_add_handler(server.get(), nullptr, serve, nullptr, nullptr);
    GErrorPtr error;
    // Port 0 lets the system pick a free port, and only loopback over IPv4 is served.
    if (!soup_server_listen_local(server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, out_ptr(error))) {
        std::fprintf(stderr, "listen: %s\n", error_message(error).c_str());
        return 1;
    }
    // The caller owns both the list and its URIs, so the address is turned into a string before
    // they are freed.
    GSList* uris = soup_server_get_uris(server.get());
    GCharPtr base(g_uri_to_string(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    // The port is known only once the server listens, so the origin is set here, before the bridge
    // is built with app.
    app.set_production_origin(web::origin_of(base.get()));

    WebKitWebContext* web_context = webkit_web_context_new();
    web::Bridge bridge(web_context, app, services, handle_own_command, compiled->acl);
    webkit_web_context_register_uri_scheme(web_context, "bench", on_echo_request, nullptr, nullptr);
    // The page comes from an http origin, so its fetch to the bench scheme is cross-origin; the
    // scheme must be CORS-enabled for that to go through.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(web_context));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // The key goes only to a web process whose pages are on record, as in the window.
    web::ProcessSwap::attach(view);
    bridge.attach(view, "main");
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    // Both handlers are registered before the page loads, so its script finds them. This one
    // answers each post with a reply; benchDone only receives.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "benchEcho", nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::benchEcho", G_CALLBACK(on_echo_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(manager, "benchDone");
    g_signal_connect(manager, "script-message-received::benchDone", G_CALLBACK(on_done), nullptr);
    gtk_widget_show_all(window);

    // The base already ends in a slash, so N = 500 loads the path /a?n=500.
    std::string start = std::string(base.get()) + "a?n=" + std::to_string(n);
    webkit_web_view_load_uri(view, start.c_str());
    gtk_main();
    return 0;
}
