"""The desktop services' commands called from a local page (the app origin)
of the real shell: autostart, notification (against python3-dbusmock's
notification server on the session bus), opener (with a fake launcher on
PATH), shell, os and the argument errors."""

import os
import signal
import stat
import subprocess
import tempfile
import unittest

from harness import BIN, LocalRunner, Shell, ShellTestCase, TestSite, run, wait_for
from stand_ins import notification_server, notify_calls

ENTRY_TEMPLATE = ("[Desktop Entry]\nType=Application\nVersion=1.0\nName=Orvane\nComment=Orvanestartup script\n"
                  "Exec={} \nStartupNotify=false\nTerminal=false")


def file_manager():
    """A FileManager1 object of dbusmock's on the session bus, recording ShowItems."""
    proc = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "org.freedesktop.FileManager1",
                             "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)

    def added():
        r = run("gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                "/org/freedesktop/FileManager1", "--method", "org.freedesktop.DBus.Mock.AddMethod",
                "org.freedesktop.FileManager1", "ShowItems", "ass", "", "")
        return r.returncode == 0
    wait_for(added, 15, 0.1, "the file manager object")
    return proc


def show_items_calls():
    r = run("gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
            "/org/freedesktop/FileManager1", "--method", "org.freedesktop.DBus.Mock.GetMethodCalls", "ShowItems")
    return r.stdout


class LocalServicesTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.tools = tempfile.mkdtemp(prefix="orvane-launchers-")
        self.record = os.path.join(self.tools, "xdg-open.args")
        path = os.path.join(self.tools, "xdg-open")
        with open(path, "w") as f:
            f.write("#!/bin/sh\nprintf '%s\\0' \"$@\" > \"" + self.record + ".tmp\"\nmv \"" + self.record +
                    ".tmp\" \"" + self.record + "\"\n")
        os.chmod(path, stat.S_IRWXU)

    def test_granted_commands_answer_as_specified(self):
        server = notification_server()
        manager = file_manager()
        shown = os.path.join(self.tools, "shown file.txt")
        with open(shown, "w") as f:
            f.write("x")
        try:
            with TestSite() as site:
                runner = LocalRunner(site)
                with Shell(env={"PATH": self.tools + ":" + os.environ["PATH"], "APPIMAGE": None}) as shell:
                    entry = os.path.join(shell.home, ".config", "autostart", "Orvane.desktop")
                    results = runner.run([
                        {"cmd": "plugin:autostart|is_enabled"},
                        {"cmd": "plugin:autostart|enable"},
                        {"cmd": "plugin:autostart|is_enabled"},
                    ])
                    self.assertEqual(results, [{"ok": True, "value": False}, {"ok": True, "value": None},
                                               {"ok": True, "value": True}])
                    with open(entry, "rb") as f:
                        self.assertEqual(f.read().decode(), ENTRY_TEMPLATE.format(os.path.realpath(BIN)))
                    results = runner.run([
                        {"cmd": "plugin:autostart|disable"},
                        {"cmd": "plugin:autostart|is_enabled"},
                        {"cmd": "plugin:autostart|disable"},
                    ])
                    self.assertEqual(results, [{"ok": True, "value": None}, {"ok": True, "value": False},
                                               {"ok": True, "value": None}])
                    self.assertFalse(os.path.exists(entry))

                    results = runner.run([
                        {"cmd": "plugin:notification|notify",
                         "args": {"options": {"title": "Hello", "body": "World", "sound": "bell"}}},
                        {"cmd": "plugin:notification|notify", "args": {"options": {}}},
                        {"cmd": "plugin:notification|notify", "args": {"options": {"title": 5}}},
                        {"cmd": "plugin:notification|request_permission"},
                        {"cmd": "plugin:notification|is_permission_granted"},
                    ])
                    self.assertEqual(results[:2], [{"ok": True, "value": None}] * 2)
                    self.assertEqual(results[2], {"ok": False, "error": "invalid args `options` for command "
                                                  "`notify`: invalid type: integer `5`, expected a string"})
                    self.assertEqual(results[3:], [{"ok": True, "value": "granted"}, {"ok": True, "value": True}])
                    exe = os.path.basename(BIN)
                    calls = wait_for(lambda: notify_calls().count("<'") >= 2 and notify_calls(), 10, 0.1,
                                     "two notifications")
                    self.assertIn(f"<'{exe}'>, <uint32 0>, <'{exe}'>, <'Hello'>, <'World'>, <@as []>, "
                                  "<{'desktop-entry': <'orvane-desktop'>, 'sound-name': <'bell'>}>, <-1>", calls)
                    self.assertIn(f"<'{exe}'>, <uint32 0>, <'{exe}'>, <'Orvane'>, <''>, <@as []>, "
                                  "<{'desktop-entry': <'orvane-desktop'>}>, <-1>", calls)

                    url = "https://example.com/?a=1&b=$(id)`id`;|<>'\"x y"
                    results = runner.run([
                        {"cmd": "plugin:opener|open_url", "args": {"url": url}},
                        {"cmd": "plugin:opener|open_url", "args": {"url": "file:///etc/passwd"}},
                        {"cmd": "plugin:opener|open_url", "args": {"url": "file:///etc/passwd", "with": "firefox"}},
                        {"cmd": "plugin:opener|reveal_item_in_dir", "args": {"paths": ["/nonexistent/x"]}},
                        {"cmd": "plugin:opener|reveal_item_in_dir", "args": {"paths": [shown]}},
                        {"cmd": "plugin:shell|open", "args": {"path": "https://example.com/"}},
                        {"cmd": "plugin:shell|open", "args": {"path": "https://example.com/", "with": "xterm"}},
                    ])
                    self.assertEqual(results, [
                        {"ok": True, "value": None},
                        {"ok": False, "error": "Not allowed to open url file:///etc/passwd"},
                        {"ok": False, "error": "Not allowed to open url file:///etc/passwd with firefox"},
                        {"ok": False, "error": "No such file or directory (os error 2)"},
                        {"ok": True, "value": None},
                        {"ok": False, "error": "Scoped command argument at position 0 was found, but failed "
                                               "regex validation [^\\s\\S]"},
                        {"ok": False, "error": "invalid args `with` for command `open`: unknown program xterm"},
                    ])
                    uri = "file://" + os.path.realpath(shown).replace(" ", "%20")
                    self.assertIn(f"[<['{uri}']>, <''>]", show_items_calls())
                    wait_for(lambda: os.path.exists(self.record), 10, 0.05, "the launcher")
                    with open(self.record, "rb") as f:
                        self.assertEqual(f.read(), url.encode() + b"\0")
                    # Other warnings may come first (a system without the engine's sandbox).
                    log = wait_for(lambda: "The `open` command was called" in (t := shell.log_file()) and t, 10, 0.1,
                                   "the open command's warning")
                    self.assertIn("[WARN] The `open` command was called, but the shell configuration denies calls "
                                  "from pages", log)

                    results = runner.run([
                        {"cmd": "plugin:os|platform"},
                        {"cmd": "plugin:os|arch"},
                        {"cmd": "plugin:os|version"},
                        {"cmd": "plugin:os|hostname"},
                        {"cmd": "plugin:process|exit"},
                    ])
                    self.assertEqual(results[:2], [{"ok": True, "value": "linux"}, {"ok": True, "value": "x86_64"}])
                    self.assertTrue(results[2]["ok"])
                    self.assertNotIn(results[2]["value"], ("", "Unknown"))
                    self.assertEqual(results[3], {"ok": False,
                                                  "error": "Command plugin:os|hostname not allowed by ACL"})
                    self.assertEqual(results[4], {"ok": False, "error": "invalid args `code` for command `exit`: "
                                                  "command exit missing required key code"})
                    self.assertIsNone(shell.proc.poll())
        finally:
            for proc in (server, manager):
                os.killpg(proc.pid, signal.SIGTERM)
                proc.wait(10)


if __name__ == "__main__":
    unittest.main()
