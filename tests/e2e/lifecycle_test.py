"""The program across its life: a second start hands its launcher's
activation token to the first, which presents its window with it (read back
from the window as the window manager sees it), an owner still takes the
older form of the hand-off, and a program whose file was replaced while it
ran (a package update) still calls itself by its plain name."""

import os
import shutil
import subprocess
import tempfile
import unittest

import sni_watcher
from gi.repository import GLib
from harness import BIN, LocalRunner, Shell, ShellTestCase, TestSite, run, stop_process_group, wait_for
from desktop import window_property
from stand_ins import notification_server, notify_calls
from handoff import BUS_NAME, IFACE, OBJECT_PATH, brought_forward, minimise


class ActivationTest(ShellTestCase):
    def second(self, env):
        e = dict(os.environ)
        e.update(env)
        return subprocess.run([BIN], env=e, capture_output=True, text=True, timeout=30, start_new_session=True)

    def test_the_launchers_token_reaches_the_first_window(self):
        cases = (("DESKTOP_STARTUP_ID", "orvane-launch-1_TIME1234"),
                 ("XDG_ACTIVATION_TOKEN", "orvane-launch-2_TIME2345"))
        with Shell() as first:
            wid = first.window()
            for variable, token in cases:
                with self.subTest(variable):
                    other = "XDG_ACTIVATION_TOKEN" if variable == "DESKTOP_STARTUP_ID" else "DESKTOP_STARTUP_ID"
                    env = {variable: token}
                    r = self.second({**env, other: ""})
                    self.assertEqual(r.returncode, 0, r.stderr)
                    wait_for(lambda: window_property(wid, "_NET_STARTUP_ID") == f'"{token}"', 15,
                             what=f"the window carrying {token}; it has {window_property(wid, '_NET_STARTUP_ID')}")
                    brought_forward(wid)

    def test_an_owner_takes_the_older_form_and_publishes_the_new_one(self):
        with Shell() as first:
            wid = first.window()
            intro = run("gdbus", "introspect", "--session", "--dest", BUS_NAME, "--object-path", OBJECT_PATH)
            self.assertIn("in  a{sv} platform_data);", intro.stdout)
            minimise(wid)
            # An earlier version's second start: argv and cwd only.
            reply = sni_watcher.call(BUS_NAME, OBJECT_PATH, IFACE, "ExecuteCallback",
                                     GLib.Variant("(ass)", (["/usr/bin/orvane-desktop"], "/tmp")))
            self.assertEqual(reply.get_type_string() if reply is not None else "()", "()")
            brought_forward(wid)
            minimise(wid)
            r = run("gdbus", "call", "--session", "--dest", BUS_NAME, "--object-path", OBJECT_PATH, "--method",
                    IFACE + ".ExecuteCallback", "['orvane-desktop']", "/tmp", "{'activation-token': <'t_TIME9'>}")
            self.assertEqual(r.returncode, 0, r.stderr)
            brought_forward(wid)
            self.assertEqual(window_property(wid, "_NET_STARTUP_ID"), '"t_TIME9"')


class ReplacedProgramTest(ShellTestCase):
    def test_a_replaced_program_still_names_itself_plainly(self):
        work = tempfile.mkdtemp(prefix="orvane-replaced-")
        server = notification_server()
        try:
            program = os.path.join(work, "orvane-desktop")
            shutil.copy(BIN, program)
            os.chmod(program, 0o755)
            with TestSite() as site:
                runner = LocalRunner(site)
                with Shell(binary=program) as shell:
                    self.assertTrue(runner.run([{"cmd": "plugin:os|platform"}], timeout=60)[0]["ok"])
                    # A package tool renames the new file over the running one.
                    shutil.copy(BIN, program + ".dpkg-new")
                    os.rename(program + ".dpkg-new", program)
                    self.assertTrue(os.readlink(f"/proc/{shell.proc.pid}/exe").endswith(" (deleted)"))
                    result = runner.run([{"cmd": "plugin:notification|notify",
                                          "args": {"options": {"title": "After the update"}}}])
                    self.assertEqual(result, [{"ok": True, "value": None}])
                    calls = wait_for(lambda: "After the update" in (c := notify_calls()) and c, 15,
                                     what="the notification")
                    self.assertIn("<'orvane-desktop'>, <uint32 0>, <'orvane-desktop'>, <'After the update'>", calls)
                    self.assertNotIn("deleted", calls)
        finally:
            stop_process_group(server)
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
