"""A stand-in for the desktop's settings portal: owns
org.freedesktop.portal.Desktop on the bus of DBUS_SESSION_BUS_ADDRESS and
answers org.freedesktop.portal.Settings for the colour scheme (Read, ReadOne,
ReadAll, SettingChanged). A test changes the value with the test interface's
Set(u), which emits SettingChanged as a portal does; it prints "ready" once
it owns the name.

    python3 settings_portal.py VALUE [--read-only]

--read-only leaves out ReadOne, as portals older than its version 2 do."""

import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
NAMESPACE, KEY = "org.freedesktop.appearance", "color-scheme"

XML = """<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll"><arg type="as" direction="in"/><arg type="a{sa{sv}}" direction="out"/></method>
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/></method>
    READ_ONE
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.orvane.test.SettingsPortal">
    <method name="Set"><arg type="u" direction="in"/></method>
  </interface>
</node>"""
READ_ONE = """<method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/></method>"""


def main():
    value = int(sys.argv[1])
    read_only = "--read-only" in sys.argv
    state = {"value": value}
    node = Gio.DBusNodeInfo.new_for_xml(XML.replace("READ_ONE", "" if read_only else READ_ONE))
    loop = GLib.MainLoop()

    def scheme():
        return GLib.Variant("u", state["value"])

    def on_call(connection, sender, path, interface, method, params, invocation):
        if method == "Set":
            state["value"] = params.unpack()[0]
            connection.emit_signal(None, PATH, "org.freedesktop.portal.Settings", "SettingChanged",
                                   GLib.Variant("(ssv)", (NAMESPACE, KEY, scheme())))
            invocation.return_value(None)
            return
        if method in ("Read", "ReadOne"):
            namespace, key = params.unpack()
            if (namespace, key) != (NAMESPACE, KEY):
                invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")
                return
            # Read answers the value inside one more variant.
            answer = GLib.Variant("v", scheme()) if method == "Read" else scheme()
            invocation.return_value(GLib.Variant("(v)", (answer,)))
            return
        if method == "ReadAll":
            invocation.return_value(GLib.Variant("(a{sa{sv}})", ({NAMESPACE: {KEY: scheme()}},)))
            return
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def on_property(connection, sender, path, interface, name):
        return GLib.Variant("u", 1 if read_only else 2)

    def on_bus(connection, name):
        for interface in node.interfaces:
            connection.register_object(PATH, interface, on_call, on_property, None)

    def on_name(connection, name):
        print("ready", flush=True)

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name,
                     lambda *a: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
