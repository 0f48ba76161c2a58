#include "shell/single_instance.h"

#include "base/fatal.h"
#include "base/logger.h"
#include "base/process_io.h"
#include "base/text.h"
#include "base/xdg.h"

#include "core/app.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace orvane {

namespace single_instance {

namespace {

// DO_NOT_QUEUE alone: never queue for the name, never let it be taken over.
constexpr guint32 kRequestNameFlags = 4;
constexpr guint32 kReplyPrimaryOwner = 1;
constexpr guint32 kReplyExists = 3;
constexpr int kBusCallTimeoutMs = 5000;

// platform_data carries the launcher's activation token; a caller that
// sends only argv and cwd (an older version of the program) is served too.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.SingleInstance.DBus">
    <method name="ExecuteCallback">
      <arg name="argv" type="as" direction="in"/>
      <arg name="cwd" type="s" direction="in"/>
      <arg name="platform_data" type="a{sv}" direction="in"/>
    </method>
  </interface>
</node>)";

// Calls of the older form (argv, cwd) are given empty platform data before
// the bus library checks them against the published arguments. Runs on the
// connection's worker thread, before dispatch; the connection serves no
// other object with this interface, so the path need not be compared.
GDBusMessage* add_platform_data(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
        return message;
    const char* interface = g_dbus_message_get_interface(message);
    const char* member = g_dbus_message_get_member(message);
    GVariant* body = g_dbus_message_get_body(message);
    if (!interface || !member || !body || kInterface != interface || kMethod != member ||
        !g_variant_is_of_type(body, G_VARIANT_TYPE("(ass)")))
        return message;
    GErrorPtr error;
    GRef<GDBusMessage> upgraded(g_dbus_message_copy(message, out_ptr(error)));
    if (!upgraded)
        return message;
    GVariantPtr argv(g_variant_get_child_value(body, 0));
    GVariantPtr cwd(g_variant_get_child_value(body, 1));
    GVariant* children[] = {argv.get(), cwd.get(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)};
    g_dbus_message_set_body(upgraded.get(), g_variant_new_tuple(children, 3));
    g_object_unref(message);
    return upgraded.release();
}

bool older_owner(const GErrorPtr& error) {
    if (!error || !g_dbus_error_is_remote_error(error.get()))
        return false;
    GCharPtr name(g_dbus_error_get_remote_error(error.get()));
    return name && (g_str_equal(name.get(), "org.freedesktop.DBus.Error.InvalidArgs") ||
                    g_str_equal(name.get(), "org.freedesktop.DBus.Error.UnknownMethod"));
}

GDBusInterfaceInfo* interface_info() {
    // Parsed once and kept for the life of the process.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    return node->interfaces[0];
}

// A failure to connect is not reported: it leaves the process unguarded.
GRef<GDBusConnection> connect(const std::string& address) {
    auto connection = dbus::open_bus(address);
    return connection ? std::move(connection).value() : GRef<GDBusConnection>();
}

} // namespace

std::string bus_name(std::string_view identifier) {
    return std::string(identifier) + ".SingleInstance";
}

std::string object_path(std::string_view bus_name) {
    std::string path(bus_name);
    for (char& c : path)
        if (c == '.')
            c = '/';
    for (char& c : path)
        if (c == '-')
            c = '_';
    if (path.empty() || path.front() != '/')
        path.insert(path.begin(), '/');
    return path;
}

std::string launch_activation_token() {
    if (const char* token = env("XDG_ACTIVATION_TOKEN"))
        return token;
    if (const char* id = env("DESKTOP_STARTUP_ID"))
        return id;
    return {};
}

std::vector<std::string> own_arguments() {
    // D-Bus strings must be valid text.
    std::vector<std::string> args;
    for (const auto& arg : own_command_line())
        args.push_back(text::make_valid(arg));
    return args;
}

std::string current_directory() {
    std::string buffer(256, '\0');
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE || buffer.size() > (1u << 20))
            return {};
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return g_utf8_validate(buffer.data(), static_cast<gssize>(buffer.size()), nullptr) ? buffer : std::string();
}

} // namespace single_instance

SingleInstance::~SingleInstance() {
    if (connection_ && registration_)
        g_dbus_connection_unregister_object(connection_.get(), registration_);
    stop_serving();
}

Status SingleInstance::setup(App& app) {
    app_ = &app;
    bus_name_ = single_instance::bus_name(app.context().config.identifier);
    std::string path = single_instance::object_path(bus_name_);
    // A name or path that D-Bus would refuse leaves the process unguarded,
    // like any other bus failure.
    if (!g_dbus_is_name(bus_name_.c_str()) || g_dbus_is_unique_name(bus_name_.c_str()) ||
        !g_variant_is_object_path(path.c_str()))
        return {};

    std::string address = dbus::session_bus_address_from_environment();
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(single_instance::kLaunchTimeoutMs);
    while (true) {
        switch (claim(address, path)) {
        case Claim::Granted: serve(); return {};
        case Claim::Failed: return {}; // unguarded, silently
        case Claim::Exists: break;
        }
        // A second instance: hand the command line over. Only an owner that
        // took it ends this launch; an owner that is ending, hung or gone
        // leaves the name to be claimed again.
        auto tried = Clock::now();
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - tried).count();
        int timeout = static_cast<int>(std::clamp<long long>(left, 1, single_instance::kHandOffTimeoutMs));
        if (hand_off(address, path, timeout)) {
            app.exit_now(0);
            std::abort(); // exit_now does not return
        }
        if (Clock::now() >= deadline)
            break;
        // Refused at once: the owner is ending and lets the name go shortly.
        if (Clock::now() - tried < std::chrono::milliseconds(100))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string message = "Orvane desktop failed to launch: the running instance (" + bus_name_ +
                          ") does not answer; end it and start Orvane again";
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    present_fatal(message);
    app.exit_now(1);
    std::abort(); // exit_now does not return
}

void SingleInstance::serve() {
    serve_loop_.reset(g_main_loop_new(serve_context_.get(), FALSE));
    server_ = std::thread([context = serve_context_.get(), loop = serve_loop_.get()] {
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    });
}

bool SingleInstance::hand_off(const std::string& address, const std::string& path, int timeout_ms) {
    // On a connection of its own, waiting a bounded time for the answer.
    GRef<GDBusConnection> connection = single_instance::connect(address);
    if (!connection)
        return false;
    std::vector<std::string> args = single_instance::own_arguments();
    std::string cwd = single_instance::current_directory();
    auto call = [&](bool with_platform_data, GErrorPtr& error) {
        GVariantBuilder argv;
        g_variant_builder_init(&argv, G_VARIANT_TYPE_STRING_ARRAY);
        for (const auto& arg : args)
            g_variant_builder_add(&argv, "s", arg.c_str());
        GVariant* parameters = nullptr;
        if (with_platform_data) {
            GVariantBuilder platform;
            g_variant_builder_init(&platform, G_VARIANT_TYPE_VARDICT);
            if (g_utf8_validate(activation_token_.c_str(), -1, nullptr) && !activation_token_.empty())
                g_variant_builder_add(&platform, "{sv}", std::string(single_instance::kActivationTokenKey).c_str(),
                                      g_variant_new_string(activation_token_.c_str()));
            parameters = g_variant_new("(@ass@a{sv})", g_variant_builder_end(&argv), cwd.c_str(),
                                       g_variant_builder_end(&platform));
        } else {
            parameters = g_variant_new("(@ass)", g_variant_builder_end(&argv), cwd.c_str());
        }
        return GVariantPtr(g_dbus_connection_call_sync(
            connection.get(), bus_name_.c_str(), path.c_str(), std::string(single_instance::kInterface).c_str(),
            std::string(single_instance::kMethod).c_str(), parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms,
            nullptr, out_ptr(error)));
    };
    GErrorPtr error;
    GVariantPtr reply = call(true, error);
    // An owner of an older version knows only argv and cwd.
    if (!reply && single_instance::older_owner(error)) {
        error.reset();
        reply = call(false, error);
    }
    if (!reply)
        ORVANE_INFO(log::kShellTarget, "the running instance did not take this launch over (", error_message(error),
                    "); claiming its name again");
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    return static_cast<bool>(reply);
}

SingleInstance::Claim SingleInstance::claim(const std::string& address, const std::string& path) {
    // The object is served from the context current while it is registered.
    serve_context_.reset(g_main_context_new());
    g_main_context_push_thread_default(serve_context_.get());
    struct Pop {
        GMainContext* context;
        ~Pop() { g_main_context_pop_thread_default(context); }
    } pop{serve_context_.get()};

    GRef<GDBusConnection> connection = single_instance::connect(address);
    if (!connection)
        return Claim::Failed;
    // Published before the name is asked for, so no call can find the name
    // without the object.
    g_dbus_connection_add_filter(connection.get(), single_instance::add_platform_data, nullptr, nullptr);
    static const GDBusInterfaceVTable vtable{on_method_call, nullptr, nullptr, {}};
    guint registration = g_dbus_connection_register_object(
        connection.get(), path.c_str(), single_instance::interface_info(), &vtable, this, nullptr, nullptr);
    if (!registration)
        return Claim::Failed;
    GVariantPtr reply(g_dbus_connection_call_sync(
        connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", bus_name_.c_str(), single_instance::kRequestNameFlags), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, single_instance::kBusCallTimeoutMs, nullptr, nullptr));
    guint32 code = 0;
    if (reply)
        g_variant_get(reply.get(), "(u)", &code);
    if (code == single_instance::kReplyPrimaryOwner) {
        connection_ = std::move(connection);
        registration_ = registration;
        return Claim::Granted;
    }
    g_dbus_connection_unregister_object(connection.get(), registration);
    // A launch may claim many times while an owner ends: none keeps its
    // connection.
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    return code == single_instance::kReplyExists ? Claim::Exists : Claim::Failed;
}

namespace {

void refuse(GDBusMethodInvocation* invocation) {
    g_dbus_method_invocation_return_dbus_error(invocation, std::string(single_instance::kEndingError).c_str(),
                                               "the running instance is ending");
}

} // namespace

void SingleInstance::on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SingleInstance*>(data);
    if (std::string_view(method) != single_instance::kMethod) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   "Unknown method");
        return;
    }
    // Once the exit began the window never comes forward again: the launch
    // is told so, and starts by itself.
    if (self->app_->exiting()) {
        refuse(invocation);
        return;
    }
    // The library checks the body against the published signature; this is
    // the last word before anything is decoded.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(assa{sv})"))) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                   "Expected (as argv, s cwd, a{sv} platform_data)");
        return;
    }
    // Variadic: the out-pointers must be plain pointers.
    char** raw_argv = nullptr;
    const char* cwd = nullptr;
    GVariant* raw_platform = nullptr;
    g_variant_get(parameters, "(^as&s@a{sv})", &raw_argv, &cwd, &raw_platform);
    GStrvPtr argv(raw_argv);
    GVariantPtr platform(raw_platform);
    std::vector<std::string> args;
    for (char** a = argv.get(); a && *a; ++a)
        args.emplace_back(*a);
    const char* token = nullptr;
    if (!g_variant_lookup(platform.get(), std::string(single_instance::kActivationTokenKey).c_str(), "&s", &token))
        token = nullptr;
    if (self->callback_)
        self->callback_(*self->app_, std::move(args), cwd ? cwd : "", token ? token : "");
    self->acknowledge(invocation);
}

void SingleInstance::acknowledge(GDBusMethodInvocation* invocation) {
    // Taken only once the main loop ran it: a loop that ended first (an exit
    // under way) never shows the window, and the launch must start itself.
    {
        std::lock_guard lock(pending_mutex_);
        pending_.push_back(invocation);
    }
    app_->run_on_main([this, invocation] {
        {
            std::lock_guard lock(pending_mutex_);
            auto it = std::find(pending_.begin(), pending_.end(), invocation);
            if (it == pending_.end())
                return; // refused meanwhile
            pending_.erase(it);
        }
        if (app_->exiting())
            refuse(invocation);
        else
            g_dbus_method_invocation_return_value(invocation, nullptr);
    });
}

void SingleInstance::refuse_pending() {
    std::vector<GDBusMethodInvocation*> refused;
    {
        std::lock_guard lock(pending_mutex_);
        refused.swap(pending_);
    }
    for (GDBusMethodInvocation* invocation : refused)
        refuse(invocation);
}

void SingleInstance::on_event(App& app, RunEvent event) {
    (void)app;
    if (event == RunEvent::Exit)
        release();
}

void SingleInstance::release() {
    if (!connection_ || bus_name_.empty())
        return;
    // Waiting for the bus's answer makes sure the next start finds the name free.
    GVariantPtr reply(g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", bus_name_.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        single_instance::kBusCallTimeoutMs, nullptr, nullptr));
    (void)reply;
    // Launches that came meanwhile and wait for the main loop start by
    // themselves.
    refuse_pending();
    g_dbus_connection_unregister_object(connection_.get(), registration_);
    registration_ = 0;
    stop_serving();
    connection_ = {};
}

void SingleInstance::stop_serving() {
    if (!server_.joinable())
        return;
    // Queued on the serving context, so a quit made before the loop runs is
    // not lost.
    g_main_context_invoke(
        serve_context_.get(),
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        serve_loop_.get());
    server_.join();
}

} // namespace orvane
