/*
 * Works out the session bus address, opens a connection to it and makes blocking method calls over
 * that connection. SessionBus::connect joins the first two steps and owns the connection until its
 * destructor closes it; call then borrows it through the SessionBus. Failures in GLib come back as
 * the text of its error.
 */
#include "base/session_bus.h"

#include "base/xdg.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

namespace orvane::dbus {

std::string session_bus_address(const char* session_address, const char* runtime_dir, unsigned euid) {
    // An empty value is treated like an unset one, here and for the runtime directory.
    if (session_address && *session_address)
        return session_address;
    // A directory name may hold characters that an address must escape.
    std::string dir = runtime_dir && *runtime_dir ? runtime_dir : "/run/user/" + std::to_string(euid);
    // The "unix:path=" prefix stays outside the escaping, which applies to the value alone:
    // "/run/user/1000" gives "unix:path=/run/user/1000/bus".
    GCharPtr escaped(g_dbus_address_escape_value((dir + "/bus").c_str()));
    return std::string("unix:path=") + escaped.get();
}

std::string session_bus_address_from_environment() {
    return session_bus_address(env("DBUS_SESSION_BUS_ADDRESS"), env("XDG_RUNTIME_DIR"),
                               static_cast<unsigned>(geteuid()));
}

Result<GRef<GDBusConnection>> open_bus(const std::string& address) {
    GErrorPtr error;
    GRef<GDBusConnection> connection(
        g_dbus_connection_new_for_address_sync(address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, out_ptr(error)));
    if (!connection)
        return make_error(error_message(error));
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    return connection;
}

Result<SessionBus> SessionBus::connect() {
    // A failed open returns from connect at once, so a SessionBus is built only from an opened
    // connection.
    return SessionBus(ORVANE_TRY(open_bus(session_bus_address_from_environment())));
}

SessionBus::~SessionBus() {
    // Blocks until the close is finished; the error is not collected, as a destructor has no way
    // to return it.
    if (connection_)
        g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
}

Result<GVariantPtr> call(const SessionBus& bus, const char* destination, const char* path, const char* interface,
                         const char* method, GVariant* parameters, const GVariantType* reply_type, int timeout_ms,
                         GUnixFDList* fds) {
    GErrorPtr error;
    // Blocks the calling thread for up to timeout_ms. A floating parameters value is consumed by
    // the call, so the caller must not free it. A reply whose type does not match reply_type is an
    // error as well.
    GVariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(bus.get(), destination, path, interface, method,
                                                                    parameters, reply_type, G_DBUS_CALL_FLAGS_NONE,
                                                                    timeout_ms, fds, nullptr, nullptr, out_ptr(error)));
    if (!reply)
        return make_error(error_message(error));
    return reply;
}

} // namespace orvane::dbus
