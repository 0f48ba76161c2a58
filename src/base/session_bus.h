#pragma once

// A connection of our own to the session bus for one command call, closed
// when the call is done. Not the process-wide shared connection, so a call
// on a worker never depends on the main loop or on another call's state.

#include "base/glib_ptr.h"
#include "base/result.h"

#include <gio/gio.h>

#include <string>

namespace orvane::dbus {

// The session bus address from the environment's values (null when unset):
// DBUS_SESSION_BUS_ADDRESS, else <XDG_RUNTIME_DIR>/bus, else
// /run/user/<euid>/bus.
std::string session_bus_address(const char* session_address, const char* runtime_dir, unsigned euid);
std::string session_bus_address_from_environment();

// A private connection to the message bus at `address`: authenticated, said
// hello to, and never ending the process when it closes.
Result<GRef<GDBusConnection>> open_bus(const std::string& address);

class SessionBus {
  public:
    static Result<SessionBus> connect();
    SessionBus(SessionBus&&) = default;
    SessionBus& operator=(SessionBus&&) = default;
    ~SessionBus();

    GDBusConnection* get() const { return connection_.get(); }

  private:
    explicit SessionBus(GRef<GDBusConnection> connection) : connection_(std::move(connection)) {}
    GRef<GDBusConnection> connection_;
};

// A method call; the reply's body, or the error's text.
Result<GVariantPtr> call(const SessionBus& bus, const char* destination, const char* path, const char* interface,
                         const char* method, GVariant* parameters, const GVariantType* reply_type,
                         int timeout_ms = 25000, GUnixFDList* fds = nullptr);

} // namespace orvane::dbus
