"""A clean session for every test file, and the base classes of the
end-to-end tests."""

import os
import sys
import unittest

from basics import APP_ID, require_session, run, wait_for
from processes import alive, terminate



# What a test file may start and must have ended by the time it is done:
# programs by file name, and Python helpers by a word of their command line.
_LEFTOVER_PROGRAMS = ("orvane-desktop", "WebKitWebProcess", "WebKitNetworkProcess", "WebKitGPUProcess",
                      "dbus-monitor", "dbus-daemon", "weston", "Xvfb", "bwrap", "unshare", "run.sh", "secret-tool")
_LEFTOVER_SCRIPTS = ("sni_watcher.py", "dbusmock", "server.py", "settings_portal.py")
# Bus names that only a test's own peers or the shell own.
_LEFTOVER_NAMES = (APP_ID + ".SingleInstance", "example.orvane.desktopdemo.SingleInstance",
                   "org.kde.StatusNotifierWatcher", "org.freedesktop.Notifications", "org.freedesktop.FileManager1",
                   "org.freedesktop.portal.Desktop")
_KEYRING_SERVICES = (APP_ID, "example.orvane.desktopdemo")


def _ancestors():
    pids, pid = set(), os.getpid()
    while pid > 1:
        pids.add(pid)
        try:
            with open(f"/proc/{pid}/stat") as f:
                pid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            break
    return pids


def _session_leftovers():
    """Processes of this test session (they carry its marker in their
    environment) that a test started and did not end."""
    marker = ("ORVANE_TEST_SESSION=" + os.environ.get("ORVANE_TEST_SESSION", "")).encode()
    if marker.endswith(b"="):
        return []
    ours = _ancestors()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in ours or not alive(int(entry)):
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if marker not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = [a.decode("utf-8", "replace") for a in f.read().split(b"\0") if a]
        except OSError:
            continue
        if not argv:
            continue
        name = os.path.basename(argv[0])
        if name.startswith(_LEFTOVER_PROGRAMS) or any(w in a for a in argv[1:3] for w in _LEFTOVER_SCRIPTS):
            found.append((int(entry), " ".join(argv)[:200]))
    return found


def _owned_names():
    r = run("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
            "--method", "org.freedesktop.DBus.ListNames")
    return [n for n in _LEFTOVER_NAMES if f"'{n}'" in r.stdout]


def _keyring_items():
    items = []
    for service in _KEYRING_SERVICES:
        r = run("secret-tool", "search", "--all", "service", service)
        items += [f"{service}: {line.strip()}" for line in r.stdout.splitlines() if line.startswith("[")]
    return items


def session_engine_processes():
    """The web engine's processes still running in this test session."""
    return [(pid, argv) for pid, argv in _session_leftovers() if argv.split(" ")[0].endswith(
        ("WebKitWebProcess", "WebKitNetworkProcess", "WebKitGPUProcess"))]


def session_leftovers():
    """What a test file left behind in the session, described line by line."""
    out = [f"process {pid}: {argv}" for pid, argv in _session_leftovers()]
    out += [f"bus name {name} still owned" for name in _owned_names()]
    out += [f"keyring item {item}" for item in _keyring_items()]
    return out


def check_clean_session(when, settle=20.0):
    """Fails loudly when the session holds something of a test file: a
    shell, a web process, a peer, a bus name or a keyring item. Processes
    that are already ending get a while to go. What is found is then
    cleared, so that one file's leftovers fail that check alone."""
    if not os.environ.get("ORVANE_TEST_SESSION"):
        return
    try:
        wait_for(lambda: not session_leftovers(), settle, 0.2, "the session to be clean")
        return
    except AssertionError:
        pass
    left = session_leftovers()
    if not left:
        return
    pids = [pid for pid, _ in _session_leftovers()]
    terminate(pids, timeout=10)
    for service in _KEYRING_SERVICES:
        run("secret-tool", "clear", "service", service)
    raise AssertionError(f"{when}, the test session still holds:\n  " + "\n  ".join(left))


_checked_at_start = False


class E2ETestCase(unittest.TestCase):
    """Base of every end-to-end test class: the file starts from a clean
    session and leaves one behind."""

    def __init_subclass__(cls, **kw):
        super().__init_subclass__(**kw)
        module = sys.modules.get(cls.__module__)
        if module is not None and not hasattr(module, "tearDownModule"):
            module.tearDownModule = lambda: check_clean_session("At the end of this test file")

    @classmethod
    def setUpClass(cls):
        global _checked_at_start
        super().setUpClass()
        if not _checked_at_start:
            _checked_at_start = True
            check_clean_session("Before this test file started (left by the file run before it)", settle=10.0)


class ShellTestCase(E2ETestCase):
    def setUp(self):
        require_session(self)

