"""The single-instance hand-off as other clients see it: the bus name, object
and interface the shell serves, a call of its ExecuteCallback, the name's
owner, and the window it brings forward."""

from basics import APP_ID, run, wait_for
from desktop import active_window, is_minimized

BUS_NAME = APP_ID + ".SingleInstance"
OBJECT_PATH = "/" + APP_ID.replace(".", "/").replace("-", "_") + "/SingleInstance"
IFACE = "org.SingleInstance.DBus"


def gdbus_call(*args, env=None):
    return run("gdbus", "call", "--session", "--dest", BUS_NAME, "--object-path", OBJECT_PATH, "--method",
               IFACE + ".ExecuteCallback", *args, env=env, timeout=30)


def name_owner_pid():
    r = run("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
            "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", BUS_NAME)
    if r.returncode != 0:
        return None
    return int(r.stdout.strip().strip("(),").split()[-1])


def minimise(wid):
    wait_for(lambda: active_window() == wid, 10, what="focus on the main window")
    run("xdotool", "windowminimize", "--sync", wid)
    wait_for(lambda: is_minimized(wid), 5, what="the window minimised")


def brought_forward(wid):
    wait_for(lambda: not is_minimized(wid), 10, what="the window restored")
    wait_for(lambda: active_window() == wid, 10, what="focus on the first window")
