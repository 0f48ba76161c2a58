#include "base/session_bus.h"

#include <gio/gunixfdlist.h>

namespace orvane::dbus {

Result<SessionBus> SessionBus::connect() {
    GErrorPtr error;
    GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, out_ptr(error)));
    if (!address)
        return make_error(error_message(error));
    GRef<GDBusConnection> connection(
        g_dbus_connection_new_for_address_sync(address.get(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, out_ptr(error)));
    if (!connection)
        return make_error(error_message(error));
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    return SessionBus(std::move(connection));
}

SessionBus::~SessionBus() {
    if (connection_)
        g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
}

Result<GVariantPtr> call(const SessionBus& bus, const char* destination, const char* path, const char* interface,
                         const char* method, GVariant* parameters, const GVariantType* reply_type, int timeout_ms,
                         GUnixFDList* fds) {
    GErrorPtr error;
    GVariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(bus.get(), destination, path, interface, method,
                                                                    parameters, reply_type, G_DBUS_CALL_FLAGS_NONE,
                                                                    timeout_ms, fds, nullptr, nullptr, out_ptr(error)));
    if (!reply)
        return make_error(error_message(error));
    return reply;
}

} // namespace orvane::dbus
