"""A status-notifier watcher of our own, standing in for the desktop's tray
host on the test session bus, plus client helpers that read what an
indicator exports (its item properties and its com.canonical.dbusmenu menu).

Run as a program it owns org.kde.StatusNotifierWatcher, reports a registered
host, prints "ready" once it owns the name and one line per registration.
Tests use the Watcher class, which runs it as a child process.
"""

import os
import subprocess
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def serve():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    items = []  # "<unique name><object path>"
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)

    def emit(signal, args):
        bus.emit_signal(None, WATCHER_PATH, WATCHER_NAME, signal, args)

    def on_call(conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            # Items name either their object path (then the sender is the
            # service) or a bus name (then the path is the standard one).
            if service.startswith("/"):
                entry = sender + service
            else:
                entry = service + "/StatusNotifierItem"
            if entry not in items:
                items.append(entry)
                print("registered " + entry, flush=True)
                emit("StatusNotifierItemRegistered", GLib.Variant("(s)", (entry,)))
            invocation.return_value(None)
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def on_get(conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if prop == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def on_owner_changed(conn, sender, path, iface, signal, params):
        name, old, new = params.unpack()
        if new == "" and name.startswith(":"):
            for entry in [e for e in items if e.startswith(name + "/")]:
                items.remove(entry)
                print("unregistered " + entry, flush=True)
                emit("StatusNotifierItemUnregistered", GLib.Variant("(s)", (entry,)))

    bus.register_object(WATCHER_PATH, node.interfaces[0], on_call, on_get, None)
    bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                         "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, on_owner_changed)
    loop = GLib.MainLoop()

    def acquired(*_):
        print("ready", flush=True)

    def lost(*_):
        print("lost", flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, WATCHER_NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, acquired, lost)
    loop.run()


class Watcher:
    """Runs the watcher as a child process for the length of a with-block."""

    def __enter__(self):
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__)], stdout=subprocess.PIPE,
                                     text=True, start_new_session=True)
        # Python and its bindings may take long to load on a loaded machine.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            line = self.proc.stdout.readline()
            if line.strip() == "ready":
                return self
            if line == "" or line.strip() == "lost":
                break
        self.__exit__()
        from harness import Journal
        raise AssertionError(f"the status-notifier watcher did not start\n{Journal.report()}")

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        self.proc.stdout.close()


# --- client side ---------------------------------------------------------------

def bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(name, path, iface, method, args=None, reply=None, timeout_ms=5000):
    return bus().call_sync(name, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                           Gio.DBusCallFlags.NONE, timeout_ms, None)


def registered_items():
    """Entries "<unique name><object path>" the watcher holds now."""
    v = call(WATCHER_NAME, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
             GLib.Variant("(ss)", (WATCHER_NAME, "RegisteredStatusNotifierItems")), "(v)")
    return list(v.unpack()[0])


def split_entry(entry):
    i = entry.index("/")
    return entry[:i], entry[i:]


def name_pid(name):
    v = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
             "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), "(u)")
    return v.unpack()[0]


def item_properties(entry):
    name, path = split_entry(entry)
    v = call(name, path, "org.freedesktop.DBus.Properties", "GetAll", GLib.Variant("(s)", (ITEM_IFACE,)),
             "(a{sv})")
    return v.unpack()[0]


def items_of(pid):
    """{Id: (entry, properties)} of the items that process registered."""
    found = {}
    for entry in registered_items():
        name, _ = split_entry(entry)
        try:
            if name_pid(name) != pid:
                continue
            props = item_properties(entry)
        except GLib.Error:
            continue
        found[props.get("Id")] = (entry, props)
    return found


def menu_layout(entry, props):
    """(id, properties, children) of the item's exported menu root."""
    name, _ = split_entry(entry)
    v = call(name, props["Menu"], MENU_IFACE, "GetLayout", GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    return v.unpack()[1]


def menu_event(entry, props, item_id, event="clicked"):
    name, _ = split_entry(entry)
    call(name, props["Menu"], MENU_IFACE, "Event",
         GLib.Variant("(isvu)", (item_id, event, GLib.Variant("i", 0), int(time.time()) & 0xffffffff)))


class TrayIcon:
    """The shell tray icon as a tray host reads it: the file its item names,
    and the file's pixels."""

    def __init__(self, pid):
        from basics import wait_for
        self.pid = pid
        wait_for(lambda: "orvane-tray" in items_of(pid), 20, 0.1, "the shell tray icon")

    def read(self):
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf
        _, props = items_of(self.pid)["orvane-tray"]
        path = os.path.join(props["IconThemePath"], props["IconName"] + ".png")
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
        self.assert_rgba(pixbuf)
        return path, pixbuf

    @staticmethod
    def assert_rgba(pixbuf):
        assert pixbuf.get_n_channels() == 4 and pixbuf.get_has_alpha(), pixbuf

    @staticmethod
    def pixel(pixbuf, x, y):
        i = y * pixbuf.get_rowstride() + x * 4
        return tuple(pixbuf.get_pixels()[i:i + 4])


if __name__ == "__main__":
    serve()
