#pragma once

// The single-instance guard: the first instance owns a well-known name on
// the session bus; a later start hands its command line over and ends.

#include "base/glib_ptr.h"
#include "base/session_bus.h"
#include "core/service.h"

#include <gio/gio.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvane {

// The command line and directory of the later start, and its launcher's
// activation token ("" when it had none).
using HandOff = std::function<void(App&, std::vector<std::string> argv, std::string cwd, std::string activation_token)>;

namespace single_instance {

inline constexpr std::string_view kInterface = "org.SingleInstance.DBus";
inline constexpr std::string_view kMethod = "ExecuteCallback";
// How long a second instance waits for the running one to answer one
// hand-off, and for all of them: a launch whose hand-off was not taken
// (refused by an owner that is ending, unanswered, the owner gone) claims
// the name again, and hands off again to whoever owns it now, until then.
inline constexpr int kHandOffTimeoutMs = 3000;
inline constexpr int kLaunchTimeoutMs = 3 * kHandOffTimeoutMs;
// The error a running instance answers a hand-off with once its exit began.
inline constexpr std::string_view kEndingError = "org.SingleInstance.DBus.Error.Ending";

// "<identifier>.SingleInstance".
std::string bus_name(std::string_view identifier);
// Dots become slashes, then hyphens underscores, and a leading slash is
// added unless present: a.b-c.SingleInstance -> /a/b_c/SingleInstance.
std::string object_path(std::string_view bus_name);

using dbus::session_bus_address;

// The key of the hand-off's platform data that carries the launcher's
// activation token.
inline constexpr std::string_view kActivationTokenKey = "activation-token";

// The token a launcher gave this process: XDG_ACTIVATION_TOKEN (Wayland),
// else DESKTOP_STARTUP_ID (X11); "" when neither is set. Read before the
// toolkit starts, which takes DESKTOP_STARTUP_ID out of the environment.
std::string launch_activation_token();

// This process's command line, each argument made valid UTF-8 (invalid
// bytes become U+FFFD, since D-Bus strings must be text).
std::vector<std::string> own_arguments();
// The working directory, or "" when it is unknown or not valid text.
std::string current_directory();

} // namespace single_instance

class SingleInstance final : public Service {
  public:
    enum class Role { Unguarded, Owner };

    explicit SingleInstance(HandOff callback)
        : callback_(std::move(callback)), activation_token_(single_instance::launch_activation_token()) {}
    ~SingleInstance() override;
    std::string_view name() const override { return "single-instance"; }

    // Claims the name, or hands off and ends the process (status 0) when
    // another connection owns it and took the launch over. A hand-off that
    // was not taken claims the name again and, when it gets it, goes on as
    // the owner; when no owner takes it within kLaunchTimeoutMs the process
    // says so and ends with status 1. Any other bus failure leaves the
    // process unguarded; setup never fails.
    Status setup(App& app) override;
    void on_event(App& app, RunEvent event) override;

    Role role() const { return connection_ ? Role::Owner : Role::Unguarded; }
    const std::string& bus_name() const { return bus_name_; }

  private:
    enum class Claim { Granted, Exists, Failed };
    Claim claim(const std::string& address, const std::string& path);
    void serve();
    // One hand-off to the owner of the name, waiting at most `timeout_ms`;
    // true when the owner took it.
    bool hand_off(const std::string& address, const std::string& path, int timeout_ms);
    // Answers a taken hand-off once the main loop ran it, or refuses it.
    void acknowledge(GDBusMethodInvocation* invocation);
    void refuse_pending();
    void release();
    void stop_serving();
    static void on_method_call(GDBusConnection* connection, const char* sender, const char* path, const char* interface,
                               const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                               gpointer self);

    HandOff callback_;
    std::string activation_token_; // handed over by a second instance
    App* app_ = nullptr;
    std::string bus_name_;
    GRef<GDBusConnection> connection_; // set only while this process owns the name
    guint registration_ = 0;
    // Hand-off calls are served here, on a thread of our own, never on the
    // main thread.
    GMainContextPtr serve_context_;
    GMainLoopPtr serve_loop_;
    std::thread server_;
    // Hand-offs taken on the serving thread whose answer waits for the main
    // loop; refused when the exit comes first.
    std::mutex pending_mutex_;
    std::vector<GDBusMethodInvocation*> pending_;
};

} // namespace orvane
