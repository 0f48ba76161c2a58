#pragma once

// The application: event loop, windows, services and the exit procedure.

#include "base/glib_callbacks.h"
#include "base/worker_pool.h"
#include "core/app.h"
#include "core/service_registry.h"
#include "web/app_scheme.h"
#include "web/bridge.h"
#include "web/compiled_context.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace orvane {

class Attention;
class DesktopColorScheme;
class Downloads;
class MainWindow;

class Application;

// Runs once the main window exists, on the main thread.
using SetupHook = std::function<void(Application&)>;

// What the shell fills in before anything runs.
struct Builder {
    Builder(); // draws the invoke keys; a failing random source is fatal
    ServiceRegistry services;
    web::CommandHandler commands;
    SetupHook setup;
    InvokeKeys invoke_keys;
    // At the exit, once the single-instance name is released: the own
    // commands' work that must not be lost (the keychain's writes) gets until
    // the deadline.
    std::function<void(std::chrono::steady_clock::time_point deadline)> finish_commands;
};

class Application final : public App {
  public:
    // Builds the event loop, the configured tray icon and the services.
    // A failure here aborts the process with its message.
    static std::unique_ptr<Application> build(Builder builder, web::CompiledContext compiled);
    ~Application() override;

    // Runs the event loop and then the exit procedure; never returns.
    [[noreturn]] void run();

    const Context& context() const override { return context_; }
    const InvokeKeys& invoke_keys() const override { return invoke_keys_; }
    void show_main_window() override;
    void present_main_window(std::string activation_token) override;
    void request_exit(int code) override;
    bool exiting() const override { return exiting_.load(); }
    void request_restart() override;
    [[noreturn]] void exit_now(int code) override;
    void run_on_main(std::function<void()> task) override;
    void spawn(std::function<void()> task) override;
    void spawn_transfer(std::function<void()> task) override;

    // Main thread only: the window with this label, or null.
    MainWindow* window(std::string_view label) const;

    // Main thread only: what the desktop shows of the live site's news (the
    // badge on the dock and the tray, the window asking for attention) and
    // the tray's capture dot (Attention::set_capturing).
    Attention& attention() const { return *attention_; }

  private:
    Application(Builder builder, web::CompiledContext compiled);
    void on_ready();
    void on_window_destroyed(const std::string& label);
    // The one place where capture (camera, microphone, screen) of a window's
    // page turns on and off, as a whole; what else shows it (the tray's
    // icon) takes it from here.
    void on_capture_changed(const std::string& label, bool capturing);
    void run_exit_hooks();
    void sweep_leftovers();
    [[noreturn]] void finish(int code, bool restart);

    Context context_;
    std::shared_ptr<web::acl::Acl> acl_;
    InvokeKeys invoke_keys_;
    ServiceRegistry services_;
    web::CommandHandler commands_;
    SetupHook setup_;
    std::function<void(std::chrono::steady_clock::time_point)> finish_commands_;
    std::unique_ptr<web::Bridge> bridge_;
    std::unique_ptr<web::AppScheme> app_scheme_;
    WebKitWebContext* web_context_ = nullptr; // owned; lives with the process
    std::unique_ptr<Downloads> downloads_;
    std::unique_ptr<Attention> attention_;
    std::unique_ptr<DesktopColorScheme> color_scheme_;
    std::map<std::string, std::unique_ptr<MainWindow>, std::less<>> windows_;
    // Windows whose page captures: the tray's dot shows while any does.
    std::set<std::string, std::less<>> capturing_windows_;
    std::unique_ptr<WorkerPool> workers_;
    std::unique_ptr<WorkerPool> transfers_;
    std::atomic<int> exit_code_{0};
    std::atomic<bool> restart_{false};
    std::atomic<bool> exiting_{false};
    PendingCall ready_; // on_ready, once the loop runs
};

} // namespace orvane
