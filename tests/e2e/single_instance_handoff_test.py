"""The single-instance hand-off with the real binary on the test session bus:
a second start hands its command line over and ends, the first comes
forward; clients other than the program itself are answered the same way.
A launch whose hand-off is not taken (the owner hung, or killed while the
launch waits) claims the name itself: every launch ends with a window, or
with a dialog saying why not."""

import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from harness import (BIN, BusMonitor, BusWithoutKeyring, Journal, Shell, ShellTestCase, active_window, descendants,
                     run, wait_for)
from handoff import BUS_NAME, IFACE, OBJECT_PATH, brought_forward, gdbus_call, minimise, name_owner_pid
from page_a11y import close_start_failure, read_start_failure
import sni_watcher
from gi.repository import GLib
from sni_watcher import Watcher

HANDOFF_WAIT = 3.0  # the second instance's bounded wait for one answer
LAUNCH_WAIT = 3 * HANDOFF_WAIT  # and for an owner to take it at all


def Monitor():
    """dbus-monitor watching the hand-off calls on the bus."""
    return BusMonitor(f"type='method_call',interface='{IFACE}'")


class WindowStates:
    """Every change of a window's _NET_WM_STATE, as xprop -spy reports it,
    with the time it was seen."""

    def __init__(self, wid):
        self.changes = []
        self.proc = subprocess.Popen(["xprop", "-spy", "-id", str(wid), "_NET_WM_STATE"], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.proc.stdout:
            self.changes.append((time.monotonic(), line.strip()))

    def restored_at(self):
        """When the window was first seen not minimised, after having been."""
        hidden = False
        for when, state in list(self.changes):
            if "_NET_WM_STATE_HIDDEN" in state:
                hidden = True
            elif hidden:
                return when
        return None

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)
        self.thread.join(5)


class SingleInstanceTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.tmp = tempfile.mkdtemp(prefix="orvane-si-e2e-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def second(self, args=(), cwd=None, env=None, timeout=120):
        """Runs a second start to its end: (status, seconds, stderr)."""
        e = dict(os.environ)
        e.update({"HOME": self.tmp, "TMPDIR": self.tmp})
        for k, v in (env or {}).items():
            if v is None:
                e.pop(k, None)
            else:
                e[k] = v
        started = time.monotonic()
        r = subprocess.run([BIN, *args], cwd=cwd, env=e, capture_output=True, text=True, timeout=timeout,
                           start_new_session=True)
        return r.returncode, time.monotonic() - started, r.stderr

    def test_second_start_hands_off_and_ends_with_status_0(self):
        with Shell() as first, Monitor() as monitor:
            wid = first.window()
            self.assertEqual(name_owner_pid(), first.proc.pid)
            minimise(wid)
            status, _, err = self.second()
            self.assertEqual(status, 0, err)
            brought_forward(wid)
            self.assertIsNone(first.proc.poll())

            # Extra arguments (one not valid text) and another directory travel
            # on the wire and change nothing else.
            minimise(wid)
            other = os.path.join(self.tmp, "other dir")
            os.mkdir(other)
            status, _, err = self.second(args=["--flag", "ä b", b"bad\xff".decode("utf-8", "surrogateescape")],
                                         cwd=other)
            self.assertEqual(status, 0, err)
            brought_forward(wid)
            wire = wait_for(lambda: "bad" in (t := monitor.text()) and t, 5, what="the call on the bus")
            self.assertIn(f"destination={BUS_NAME} serial=", wire)
            self.assertIn(f"path={OBJECT_PATH}; interface={IFACE}; member=ExecuteCallback", wire)
            last = wire[wire.rindex("member=ExecuteCallback"):]
            for text in (f'string "{BIN}"', 'string "--flag"', 'string "ä b"', 'string "bad\ufffd"',
                         f'string "{other}"'):
                self.assertIn(text, last)
            # Exactly one window, the first's.
            ids = run("xdotool", "search", "--onlyvisible", "--name", "^Orvane$").stdout.split()
            self.assertEqual(ids, [wid])
            self.assertEqual(name_owner_pid(), first.proc.pid)

    def test_a_plain_bus_client_is_answered_and_bad_bodies_refused(self):
        with Shell() as first:
            wid = first.window()
            intro = run("gdbus", "introspect", "--session", "--dest", BUS_NAME, "--object-path", OBJECT_PATH)
            self.assertEqual(intro.returncode, 0, intro.stderr)
            self.assertIn("interface org.SingleInstance.DBus", intro.stdout)
            self.assertIn("ExecuteCallback(in  as argv,", intro.stdout)
            self.assertIn("in  s cwd,", intro.stdout)

            states = WindowStates(wid)
            self.addCleanup(states.stop)
            minimise(wid)
            wait_for(lambda: any("HIDDEN" in c for _, c in states.changes), 15, what="the minimised state seen")
            # Bodies a client library would not build from the introspection
            # data, sent raw.
            for body in (GLib.Variant("(as)", (["only argv"],)), GLib.Variant("(ss)", ("not an array", "/tmp")),
                         GLib.Variant("(ass)", (["a"], "/tmp")).get_child_value(0), None,
                         GLib.Variant("(assi)", (["a"], "/tmp", 1)), GLib.Variant("(ais)", ([1], "/tmp"))):
                if body is not None and not body.get_type_string().startswith("("):
                    body = GLib.Variant.new_tuple(body, GLib.Variant("s", "/tmp"), GLib.Variant("s", "x"))
                with self.assertRaises(GLib.Error, msg=str(body)) as refused:
                    sni_watcher.call(BUS_NAME, OBJECT_PATH, IFACE, "ExecuteCallback", body)
                self.assertIn("InvalidArgs", refused.exception.message, str(body))
            self.assertIsNone(first.proc.poll())

            # A good call brings the window back: only after it was made,
            # so no refused call had done so before it.
            sent = time.monotonic()
            r = gdbus_call("['/usr/bin/orvane-desktop', '--x']", "/tmp", "{}")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.strip(), "()")
            brought_forward(wid)
            restored = wait_for(states.restored_at, 15, what="the restore seen by xprop")
            self.assertGreater(restored, sent, f"a refused call changed the window: {states.changes}")

    def test_after_quit_the_next_start_becomes_the_owner(self):
        with Watcher():
            with Shell() as first:
                first.window()
                items = wait_for(lambda: "orvane-tray" in (i := sni_watcher.items_of(first.proc.pid)) and i, 15,
                                 what="the shell indicator")
                entry, props = items["orvane-tray"]
                layout = sni_watcher.menu_layout(entry, props)
                quit_id = [c[0] for c in layout[2] if c[1].get("label") == "Quit Orvane"][0]
                sni_watcher.menu_event(entry, props, quit_id)
                first.expect_exit(0, 15)
                self.assertIsNone(name_owner_pid())
            with Shell() as next_start:
                wid = next_start.window()
                self.assertEqual(name_owner_pid(), next_start.proc.pid)
                minimise(wid)
                status, _, err = self.second()
                self.assertEqual(status, 0, err)
                brought_forward(wid)

    def settled(self, first):
        """Waits until the first is idle, so that it is stopped idle, not
        half-way through talking to the display or the accessibility bus:
        its page has been loaded and found the live site away."""
        first.window()
        wait_for(lambda: "could not load" in first.log_file(), 60, 0.1, "the first's failed live load")

    def test_a_hung_owner_cannot_hold_a_second_start(self):
        with Shell() as first:
            self.settled(first)
            os.kill(first.proc.pid, signal.SIGSTOP)
            try:
                started = time.monotonic()
                with Shell(home=self.tmp, env={"TMPDIR": self.tmp}) as second:
                    # Nobody takes the launch over, and the name stays taken:
                    # the launch says so instead of ending as if it had worked.
                    said = read_start_failure(second, 60)
                    took = time.monotonic() - started
                    self.assertIn("Orvane desktop failed to launch: the running instance", said)
                    self.assertIn("does not answer", said)
                    close_start_failure(second)
                    self.assertEqual(second.wait_exit(15), 1)
                    self.assertIn("does not answer", second.stderr())
            finally:
                os.kill(first.proc.pid, signal.SIGCONT)
            self.assertGreaterEqual(took, LAUNCH_WAIT - 0.2)
            # Its own bound, not the bus library's 25 s default; the margin
            # is for starting the program on a loaded machine.
            self.assertLess(took, LAUNCH_WAIT + 30)
            self.assertIsNone(first.proc.poll())
            self.assertEqual(name_owner_pid(), first.proc.pid)

    def test_a_launch_waiting_on_a_stopped_owner_that_is_killed_starts_by_itself(self):
        with Shell() as first, Monitor() as monitor:
            self.settled(first)
            os.kill(first.proc.pid, signal.SIGSTOP)
            with Shell(home=self.tmp, env={"TMPDIR": self.tmp}) as second:
                wait_for(lambda: "member=ExecuteCallback" in monitor.text(), 30, 0.02, "the launch's hand-off")
                self.assertIsNone(second.proc.poll())
                # The owner dies while the launch waits for its answer.
                pids = descendants([first.proc.pid])
                for pid in pids:
                    os.kill(pid, signal.SIGKILL)
                Journal.note(f"killed the stopped owner and its engine processes {pids}")
                first.wait_exit(15)
                wid = second.window(60)
                self.assertEqual(name_owner_pid(), second.proc.pid)
                wait_for(lambda: active_window() == wid, 15, what="the launch's window focused")
                self.assertIsNone(second.proc.poll())

    def test_a_second_start_while_the_first_is_still_starting(self):
        first = Shell().start()
        try:
            # As soon as the first owns the name, before its window is known
            # to be up, a second start hands off and ends.
            wait_for(lambda: name_owner_pid() == first.proc.pid, 15, 0.01, what="the first owning the name")
            status, _, err = self.second()
            self.assertEqual(status, 0, err)
            wid = first.window()
            wait_for(lambda: active_window() == wid, 10, what="the first window focused")
            self.assertIsNone(first.proc.poll())
        finally:
            first.stop()

    def test_the_runtime_directory_bus_is_found_without_an_address(self):
        runtime = os.path.join(self.tmp, "runtime")
        os.mkdir(runtime, 0o700)
        # A bus that starts no services: a second accessibility bus started
        # there would take the session's socket, and leave none behind.
        with BusWithoutKeyring(socket=os.path.join(runtime, "bus")):
            env = {"DBUS_SESSION_BUS_ADDRESS": None, "XDG_RUNTIME_DIR": runtime}
            with Shell(env=env) as first:
                wid = first.window()
                # The test bus does not see this owner: the name lives on the private one.
                self.assertIsNone(name_owner_pid())
                minimise(wid)
                status, _, err = self.second(env={"XDG_RUNTIME_DIR": runtime, "DBUS_SESSION_BUS_ADDRESS": None})
                self.assertEqual(status, 0, err)
                brought_forward(wid)

    def test_without_a_session_bus_every_start_runs_unguarded(self):
        env = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.tmp, "no-such-bus")}
        with Shell(env=env) as first, Shell(env=env) as second:
            first.window()
            second.window()

            # Two windows, one of each process.
            def owners():
                ids = run("xdotool", "search", "--onlyvisible", "--name", "^Orvane$").stdout.split()
                pids = set()
                for wid in ids:
                    out = run("xprop", "-id", wid, "_NET_WM_PID").stdout
                    if "=" in out:
                        pids.add(int(out.split("=")[1]))
                return pids
            # Each window is made after its process has passed the guard, so
            # neither will end because of the other.
            wait_for(lambda: owners() == {first.proc.pid, second.proc.pid}, 15, what="a window from each start")
            self.assertIsNone(first.proc.poll())
            self.assertIsNone(second.proc.poll())
            self.assertIsNone(name_owner_pid())
            self.assertNotIn("SingleInstance", first.stdout() + first.stderr())


if __name__ == "__main__":
    unittest.main()
