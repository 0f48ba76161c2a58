#include "shell/application.h"

#include "base/download_files.h"
#include "base/fatal.h"
#include "base/glib_ptr.h"
#include "base/logger.h"
#include "base/main_thread.h"
#include "base/os_random.h"
#include "base/process_io.h"
#include "base/rendering.h"
#include "base/restart.h"
#include "base/z85.h"
#include "services/updater/install.h"
#include "shell/app_badge.h"
#include "shell/attention.h"
#include "shell/browser_features.h"
#include "shell/capture_bar.h"
#include "shell/color_scheme.h"
#include "shell/downloads.h"
#include "shell/find_bar.h"
#include "shell/form_resend.h"
#include "shell/leftovers.h"
#include "shell/live_notifications.h"
#include "shell/main_window.h"
#include "shell/navigation.h"
#include "shell/permissions.h"
#include "shell/shortcuts.h"
#include "shell/start_failure.h"
#include "shell/tray.h"
#include "shell/zoom.h"
#include "web/page_evidence.h"
#include "web/page_recovery.h"
#include "web/process_swap.h"
#include "web/scheme_glue.h"
#include "web/web_memory.h"
#include "web/web_sandbox.h"
#include "web/web_storage.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-unix.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace orvane {

namespace {

constexpr std::string_view kTarget = log::kShellTarget;
// How long the exit waits for worker tasks that are already running (a
// download, a package tool) before it goes on without them, and for the
// keychain's writes (a token saved just before the quit, on a keyring that
// takes a while to answer), which are the user's data.
constexpr std::chrono::milliseconds kWorkerDrainLimit{1500};
constexpr std::chrono::milliseconds kKeychainDrainLimit{5000};
// Threads for short tasks (links, notifications, service commands) and for
// long transfers (the updater's), which never share one.
constexpr unsigned kShortWorkers = 8;
constexpr unsigned kTransferWorkers = 4;

void set_default_icon(const config::Image& image) {
    if (image.rgba.empty())
        return;
    GBytesPtr bytes(g_bytes_new(image.rgba.data(), image.rgba.size()));
    GRef<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                     image.height, image.width * 4));
    gtk_window_set_default_icon(pixbuf.get());
}

} // namespace

namespace {

std::string draw_invoke_key() {
    std::array<std::uint8_t, 16> key{};
    if (auto filled = os_random_fill(key); !filled)
        fatal(filled.error().message);
    return z85::encode(key).value();
}

} // namespace

Builder::Builder() : invoke_keys{draw_invoke_key(), draw_invoke_key()} {}

Application::Application(Builder builder, web::CompiledContext compiled)
    : context_(std::move(compiled.context)), acl_(std::move(compiled.acl)),
      invoke_keys_(std::move(builder.invoke_keys)), services_(std::move(builder.services)),
      commands_(std::move(builder.commands)), setup_(std::move(builder.setup)),
      finish_commands_(std::move(builder.finish_commands)) {}

Application::~Application() = default;

std::unique_ptr<Application> Application::build(Builder builder, web::CompiledContext compiled) {
    // How the engine draws is settled before anything of it starts, while
    // this is the only thread.
    auto drawing = rendering::decide([](const char* name) { return g_getenv(name); }, "/");
    for (const auto& [name, value] : drawing.set)
        g_setenv(name.c_str(), value.c_str(), TRUE);
    // Before the toolkit, which reads the cache folder once for the process.
    web::give_engine_own_cache(compiled.context.config.identifier);

    // The window's class (WM_CLASS on X11) and application id (Wayland)
    // name the launcher, whatever the executable is called.
    g_set_prgname(std::string(config::kDesktopEntry).c_str());
    // The event loop lives on the calling thread, which is the main thread.
    if (!gtk_init_check(nullptr, nullptr))
        fatal("Failed to initialize gtk backend!");
    gdk_set_program_class(std::string(config::kDesktopEntry).c_str());
    // From here a start that must end also says why in a dialog.
    set_fatal_presenter(&show_start_failure);

    std::unique_ptr<Application> app(new Application(std::move(builder), std::move(compiled)));
    app->workers_ = std::make_unique<WorkerPool>(kShortWorkers);
    app->transfers_ = std::make_unique<WorkerPool>(kTransferWorkers);
    app->attention_ = std::make_unique<Attention>(config::kDesktopEntry);
    set_default_icon(app->context_.default_window_icon);

    if (app->context_.config.tray) {
        if (auto built = tray::build_configured_icon(*app); !built)
            fatal("Orvane desktop failed to launch: " + built.error().message);
    }
    for (const auto& service : app->services_.all()) {
        if (auto ready = service->setup(*app); !ready)
            fatal("Orvane desktop failed to launch: " + ready.error().message);
    }
    ORVANE_INFO(kTarget, drawing.reason);
    return app;
}

void Application::run() {
    // A logout, kill or Ctrl-C ends the program as the tray's Quit does, so
    // that the exit hooks run and nothing half-written is left behind.
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        g_unix_signal_add(
            signal,
            [](gpointer self) -> gboolean {
                ORVANE_INFO(kTarget, "asked to end by a signal; exiting");
                static_cast<Application*>(self)->request_exit(0);
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    ready_.when_idle([this] { on_ready(); }, G_PRIORITY_HIGH_IDLE);
    gtk_main();
    finish(exit_code_.load(), restart_.load());
}

void Application::on_ready() {
    // Pages keep their storage between runs, under the application's own
    // directories.
    GRef<WebKitWebsiteDataManager> data = web::open_website_data(context_.config.identifier);
    web_context_ = web::new_web_context(data.get(), memory_policy::bounds(web::physical_memory()));
    // Before the first web process starts.
    const bool sandboxed = web::enable_web_sandbox(web_context_);

    app_scheme_ = std::make_unique<web::AppScheme>(web::embedded_assets(), context_.config.csp,
                                                   [] { return os_random_u64_or_abort(); });
    web::register_app_scheme(web_context_, *app_scheme_);
    bridge_ = std::make_unique<web::Bridge>(web_context_, *this, services_, commands_, acl_);
    grant_live_notifications(web_context_, *this);
    downloads_ = Downloads::attach(web_context_, *this);
    // The pages follow the desktop's dark or light style from the start.
    color_scheme_ = std::make_unique<DesktopColorScheme>();
    // The live site's name is looked up while the splash page holds, and the
    // page itself opens its connection then (its preconnect link).
    UriPtr live(g_uri_parse(std::string(context_.deployment.production_origin).c_str(), G_URI_FLAGS_NONE, nullptr));
    if (live && g_uri_get_host(live.get()))
        webkit_web_context_prefetch_dns(web_context_, g_uri_get_host(live.get()));

    for (const auto& config : context_.config.windows) {
        if (!config.create)
            continue;
        std::string label = config.label;
        auto window = MainWindow::create(config, web_context_, [this, label] { on_window_destroyed(label); });
        if (!window)
            fatal("Failed to setup app: " + window.error().message);
        // First: the others judge by what its documents say of themselves.
        web::PageEvidence::attach((*window)->web_view(), context_.live_origin);
        bridge_->attach((*window)->web_view(), label);
        attach_navigation_policy((*window)->web_view(), *this);
        // After the navigation policy, which keeps out what the window may
        // not show at all.
        web::ProcessSwap::attach((*window)->web_view());
        attach_live_notifications((*window)->web_view(), *this, *attention_);
        if (label == "main") {
            attention_->watch_window((*window)->gtk_window());
            attach_app_badge((*window)->web_view(), context_.live_origin,
                             [this](const web::Badge& badge) { attention_->set_badge(badge); });
        }
        attach_permissions((*window)->web_view(), (*window)->gtk_window(), *this);
        attach_browser_features((*window)->web_view(), *this);
        web::attach_page_recovery(
            (*window)->web_view(), context_.live_origin,
            web::TopLevelOrigins(context_.deployment.production_origin, context_.deployment.signin_origins));
        if (sandboxed)
            web::watch_web_sandbox((*window)->web_view());
        downloads_->attach_view((*window)->web_view());
        attach_form_resend_guard((*window)->web_view(), (*window)->gtk_window());
        attach_capture_bar(**window, [this, label](bool capturing) { on_capture_changed(label, capturing); });
        attach_shortcuts(**window, *this, *FindBar::attach(**window), *PageZoom::attach(**window, *this));
        (*window)->load(std::string(web::kAppOrigin) + "/" + config.url);
        windows_.emplace(label, std::move(window).value());
    }

    if (setup_)
        setup_(*this);
    for (const auto& service : services_.all())
        service->on_event(*this, RunEvent::Ready);
    sweep_leftovers();
}

void Application::sweep_leftovers() {
    auto target = updater::install_target();
    std::filesystem::path program = target ? target.value() : std::filesystem::path();
    auto places = leftovers::places(downloads::download_folder(), updater::temp_locations(program), program);
    spawn([places = std::move(places)] {
        for (const auto& path : leftovers::sweep(places, std::chrono::system_clock::now()))
            ORVANE_INFO(kTarget, "removed ", path.string(), ", left by an earlier run");
    });
}

MainWindow* Application::window(std::string_view label) const {
    require_main_thread("Application::window");
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second->gtk_window())
        return nullptr;
    return it->second.get();
}

void Application::on_window_destroyed(const std::string& label) {
    // The window object itself goes later: this runs inside its own signal.
    run_on_main([this, label] { windows_.erase(label); });
    if (capturing_windows_.count(label))
        on_capture_changed(label, false);
    bool any_left = false;
    for (const auto& [name, window] : windows_)
        any_left = any_left || (name != label && window->gtk_window());
    if (!any_left)
        request_exit(0);
}

void Application::on_capture_changed(const std::string& label, bool capturing) {
    ORVANE_INFO(kTarget, "the page in window ", label,
                capturing ? " started using the camera, microphone or screen" : " stopped capturing");
    if (capturing)
        capturing_windows_.insert(label);
    else
        capturing_windows_.erase(label);
    attention_->set_capturing(!capturing_windows_.empty());
}

void Application::show_main_window() {
    present_main_window({});
}

void Application::present_main_window(std::string activation_token) {
    run_on_main([this, token = std::move(activation_token)] {
        if (MainWindow* main = window("main")) {
            main->keep_position();
            main->show();
            main->unminimize();
            if (token.empty())
                main->set_focus();
            else
                main->present_with_token(token);
        }
    });
}

void Application::request_exit(int code) {
    exit_code_.store(code);
    exiting_.store(true);
    run_on_main([] { gtk_main_quit(); });
}

void Application::request_restart() {
    restart_.store(true);
    request_exit(0);
}

void Application::run_on_main(std::function<void()> task) {
    queue_on_context(nullptr, std::move(task));
}

void Application::spawn(std::function<void()> task) {
    (void)workers_->post(std::move(task));
}

void Application::spawn_transfer(std::function<void()> task) {
    (void)transfers_->post(std::move(task));
}

void Application::run_exit_hooks() {
    for (const auto& service : services_.all())
        service->on_event(*this, RunEvent::Exit);
}

void Application::exit_now(int code) {
    finish(code, false);
}

void Application::finish(int code, bool restart) {
    require_main_thread("Application::finish");
    exiting_.store(true);
    // The name goes first, before anything is waited for: a launch from now
    // on starts by itself instead of handing over to a process that ends.
    run_exit_hooks();
    // Work in flight must not outlive what it answers into: no new tasks,
    // queued ones dropped, running ones get a short while. Their answers go
    // to the main loop, which does not run again, so they are dropped.
    // Both pools stop taking tasks at once; then the running ones share
    // one wait.
    const auto started = std::chrono::steady_clock::now();
    const std::array<WorkerPool*, 2> pools{workers_.get(), transfers_.get()};
    for (WorkerPool* pool : pools)
        if (pool)
            pool->shut_down(std::chrono::milliseconds::zero());
    // Meanwhile the workers' running tasks go on.
    if (finish_commands_)
        finish_commands_(started + kKeychainDrainLimit);
    auto deadline = started + kWorkerDrainLimit;
    for (WorkerPool* pool : pools) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (pool && !pool->shut_down(std::max(left, std::chrono::milliseconds::zero())))
            ORVANE_WARN(kTarget, "exiting with worker tasks still running");
    }
    tray::clean_up();
    if (downloads_)
        downloads_->discard_unfinished();
    windows_.clear();
    if (restart) {
        auto path = own_restart_path();
        Status started = path ? start_successor(*path, own_command_line()) : Status(path.error());
        if (started) {
            code = 0;
        } else {
            ORVANE_ERROR(kTarget, "failed to restart the application: ", started.error().message);
            code = 1;
        }
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // Engine objects are not torn down one by one: the process ends here.
    _exit(code);
}

} // namespace orvane
