/*
 * Starts a dbus-daemon as a child process, points DBUS_SESSION_BUS_ADDRESS at it, and answers
 * method calls on that bus from a background thread. The address printed by the daemon links the
 * two classes: a test passes it to ServedObject, which opens its own connection, exports one
 * object and then claims the bus name. Incoming calls are recorded under a mutex before the test's
 * reply function answers them, so the test thread can inspect them afterwards. Both constructors
 * block until their side is ready and throw if setup fails.
 */
#pragma once

// A private session bus for one test (a real dbus-daemon), and D-Bus objects
// of our own served on it from a thread with its own main loop.

#include "base/glib_ptr.h"
#include "test_support.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvane::testing {

class PrivateBus {
  public:
    PrivateBus() {
        // With --nofork the spawned process remains the daemon itself, so pid_ is the right
        // process to signal and wait for later.
        const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
        int out = -1;
        GErrorPtr error;
        if (!g_spawn_async_with_pipes(
                nullptr, const_cast<char**>(argv), nullptr,
                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                // The daemon ends with the test process, even one that crashes.
                [](gpointer) { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr, &pid_, nullptr, &out, nullptr,
                out_ptr(error)))
            throw std::runtime_error("dbus-daemon: " + error_message(error));
        std::string line;
        char c;
        // Reads byte by byte and stops at the newline: the running daemon may keep its stdout
        // open, so waiting for end of file could block forever.
        while (::read(out, &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out);
        if (line.empty())
            throw std::runtime_error("dbus-daemon printed no address");
        address_ = line;
        // Set for the whole process, so code that looks up the session bus from here on finds this
        // daemon.
        env_.emplace("DBUS_SESSION_BUS_ADDRESS", address_.c_str());
    }
    ~PrivateBus() {
        // Restores the previous variable first, so that it no longer names a daemon that is about
        // to end.
        env_.reset();
        ::kill(pid_, SIGTERM);
        // G_SPAWN_DO_NOT_REAP_CHILD leaves reaping to us; without this wait the daemon would stay
        // behind as a zombie.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        g_spawn_close_pid(pid_);
    }
    const std::string& address() const { return address_; }
    // A connection of its own to the bus, as another process would have.
    GRef<GDBusConnection> client() const {
        // Unlike g_bus_get_sync, which shares one connection per process, this opens a new one
        // each time. Errors are not reported, so a failed connection comes back as a null pointer.
        return GRef<GDBusConnection>(g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
    }

  private:
    GPid pid_ = 0;
    std::string address_;
    std::optional<ScopedEnv> env_;
};

// One method call as a served object received it.
struct ReceivedCall {
    std::string method;
    GVariantPtr parameters;
    std::vector<int> fds; // owned duplicates of passed descriptors
};

// Serves one object under a well-known name on the bus. reply() decides the
// answer: null reply means an error reply.
class ServedObject {
  public:
    using Reply = std::function<GVariant*(const std::string& method, GVariant* parameters)>;

    // The reply function runs on the serving thread, so state it shares with the test needs its
    // own synchronisation.
    ServedObject(const std::string& address, const std::string& bus_name, const std::string& path,
                 const std::string& introspection, Reply reply)
        : reply_(std::move(reply)) {
        std::mutex ready_mutex;
        std::condition_variable ready_cv;
        bool ready = false;
        std::string failure;
        thread_ = std::thread([&, address, bus_name, path, introspection] {
            GMainContext* context = g_main_context_new();
            // GDBus delivers an object's calls to the context that was thread-default when it was
            // registered. Pushing ours first brings on_call to this thread's loop.
            g_main_context_push_thread_default(context);
            GErrorPtr error;
            GRef<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
                address.c_str(),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, out_ptr(error)));
            GDBusNodeInfo* node =
                connection ? g_dbus_node_info_new_for_xml(introspection.c_str(), out_ptr(error)) : nullptr;
            guint registration = 0;
            if (node) {
                static const GDBusInterfaceVTable vtable = {&ServedObject::on_call, nullptr, nullptr, {}};
                registration = g_dbus_connection_register_object(connection.get(), path.c_str(), node->interfaces[0],
                                                                 &vtable, this, nullptr, out_ptr(error));
            }
            if (registration) {
                // The object is registered before the name is requested, so a client that sees the
                // name already finds the object behind it.
                GVariantPtr owned(g_dbus_connection_call_sync(
                    connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "RequestName", g_variant_new("(su)", bus_name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, out_ptr(error)));
                if (!owned)
                    registration = 0;
            }
            // Both pointers are stored before ready is set under the mutex, so the constructing
            // thread sees them once its wait ends.
            loop_ = g_main_loop_new(context, FALSE);
            context_ = context;
            {
                std::lock_guard lock(ready_mutex);
                ready = true;
                // Zero means that some step above failed; the error text is passed to the
                // constructor and the loop below is skipped.
                if (!registration)
                    failure = error_message(error);
            }
            ready_cv.notify_all();
            if (registration)
                g_main_loop_run(loop_);
            if (registration)
                g_dbus_connection_unregister_object(connection.get(), registration);
            if (connection)
                g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
            if (node)
                g_dbus_node_info_unref(node);
            // Dropped by hand, as it would otherwise outlive the context released below.
            connection = GRef<GDBusConnection>();
            g_main_loop_unref(loop_);
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
        });
        std::unique_lock lock(ready_mutex);
        ready_cv.wait(lock, [&] { return ready; });
        if (!failure.empty()) {
            lock.unlock();
            // Joined before throwing, because destroying a joinable std::thread terminates the
            // program.
            thread_.join();
            throw std::runtime_error("serving " + bus_name + ": " + failure);
        }
    }

    ~ServedObject() {
        // Quits from inside the loop, so a loop that has not started yet
        // cannot miss the request.
        g_main_context_invoke(
            context_,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        // Once joined, no on_call can run any more, so calls_ is read below without the lock.
        thread_.join();
        for (auto& call : calls_)
            for (int fd : call.fds)
                ::close(fd);
    }

    // Names in order of arrival, repeats kept: calls A, B, A give {A, B, A}.
    std::vector<std::string> methods() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        for (const auto& c : calls_)
            names.push_back(c.method);
        return names;
    }
    // Runs fn with the received calls under the lock.
    template <typename Fn> auto with_calls(Fn fn) const {
        // The mutex is not recursive, so fn must not call methods() or with_calls(). The
        // descriptors it sees are closed with this object; duplicate one to keep it longer.
        std::lock_guard lock(mutex_);
        return fn(calls_);
    }

  private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<ServedObject*>(data);
        // The extra reference keeps the parameters alive after the invocation is finished.
        ReceivedCall call{method, GVariantPtr(g_variant_ref(parameters)), {}};
        if (GUnixFDList* fds = g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(invocation))) {
            for (int i = 0; i < g_unix_fd_list_get_length(fds); ++i)
                call.fds.push_back(g_unix_fd_list_get(fds, i, nullptr));
        }
        {
            // Recorded before the reply goes out, so a client that has its answer will find the
            // call listed. The lock ends before reply_ runs, which may therefore call methods()
            // itself.
            std::lock_guard lock(self->mutex_);
            self->calls_.push_back(std::move(call));
        }
        if (GVariant* reply = self->reply_(method, parameters))
            g_dbus_method_invocation_return_value(invocation, reply);
        else
            g_dbus_method_invocation_return_dbus_error(invocation, "org.example.Error.Refused", "refused by the test");
    }

    Reply reply_;
    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    GMainContext* context_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<ReceivedCall> calls_;
};

} // namespace orvane::testing
