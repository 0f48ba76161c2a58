"""The two tray indicators, seen the way a tray host sees them: registered
with a status-notifier watcher on the session bus, their exported menus read
and clicked over com.canonical.dbusmenu."""

import glob
import os
import time
import shutil
import stat
import subprocess
import tempfile
import unittest

from harness import Shell, ShellTestCase, active_window, frame_extents, geometry, is_minimized, run, screen_size, wait_for
import sni_watcher
from sni_watcher import Watcher

INDICATOR_NAMES = ("libayatana-appindicator3.so.1", "libappindicator3.so.1", "libayatana-appindicator3.so",
                   "libappindicator3.so")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def entries(layout):
    """[(label or 'separator', props)] of the root's children."""
    out = []
    for _id, props, _children in layout[2]:
        out.append(("separator" if props.get("type") == "separator" else props.get("label"), _id, props))
    return out


def indicator_files():
    """Every file the dynamic loader could open for the indicator names."""
    found = set()
    cache = run("/sbin/ldconfig", "-p").stdout
    for line in cache.splitlines():
        parts = line.strip().split(" => ")
        if len(parts) == 2 and parts[0].split(" ")[0] in INDICATOR_NAMES:
            found.add(os.path.realpath(parts[1]))
    for d in ("/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib", "/lib", "/usr/local/lib"):
        for n in INDICATOR_NAMES:
            p = os.path.join(d, n)
            if os.path.exists(p):
                found.add(os.path.realpath(p))
    return sorted(found)


class TrayIconsTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.tmp = tempfile.mkdtemp(prefix="orvane-tray-e2e-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def icon_dirs(self):
        return glob.glob(os.path.join(self.tmp, "orvane-tray-*"))

    def test_two_indicators_their_menus_open_and_quit(self):
        with Watcher(), Shell(env={"XDG_RUNTIME_DIR": self.tmp}) as shell:
            wid = shell.window()
            pid = shell.proc.pid
            items = wait_for(lambda: (i := sni_watcher.items_of(pid)) and len(i) == 2 and i, 15,
                             what="two registered indicators")
            self.assertEqual(set(items), {"main", "orvane-tray"})

            # The configured icon: labelled "Orvane", no menu entries.
            entry, props = items["main"]
            self.assertEqual(props["Title"], "Orvane")
            self.assertEqual(props["XAyatanaLabel"], "Orvane")
            self.assertEqual(props["Status"], "Active")
            self.assertEqual(entries(sni_watcher.menu_layout(entry, props)), [])

            # Its icon is a 32 x 32 PNG file in a private directory.
            icon = os.path.join(props["IconThemePath"], props["IconName"] + ".png")
            self.assertEqual(png_size(icon), (32, 32))
            icon_dir = props["IconThemePath"]
            self.assertEqual(os.path.dirname(icon_dir), self.tmp)
            self.assertEqual(stat.S_IMODE(os.stat(icon_dir).st_mode), 0o700)

            # The shell icon: its menu reads Open / separator / Quit.
            tray_entry, tray_props = items["orvane-tray"]
            self.assertEqual(tray_props["Status"], "Active")
            self.assertEqual(tray_props["IconThemePath"], icon_dir)
            tray_icon = os.path.join(icon_dir, tray_props["IconName"] + ".png")
            self.assertNotEqual(tray_icon, icon)
            self.assertEqual(png_size(tray_icon), (32, 32))
            menu = entries(sni_watcher.menu_layout(tray_entry, tray_props))
            self.assertEqual([m[0] for m in menu], ["Open Orvane", "separator", "Quit Orvane"])
            for label, _id, p in menu:
                self.assertNotEqual(p.get("enabled"), False, label)
                self.assertNotIn("shortcut", p, label)
            show_id, quit_id = menu[0][1], menu[2][1]

            # "Open Orvane" brings a minimised window back, shown and focused.
            wait_for(lambda: active_window() == wid, 10, what="focus at start")
            # Start-up centring ends once the window manager has framed the
            # window; take the position after it has settled.
            def settled():
                first = geometry(wid)
                time.sleep(0.4)
                return geometry(wid) == first and first
            before = wait_for(settled, 10, what="a settled window position")
            run("xdotool", "windowminimize", "--sync", wid)
            wait_for(lambda: is_minimized(wid), 5, what="the window minimised")
            sni_watcher.menu_event(tray_entry, tray_props, show_id)
            wait_for(lambda: not is_minimized(wid), 5, what="the window restored")
            wait_for(lambda: active_window() == wid, 5, what="focus after Open Orvane")
            # Brought forward, not moved. The window manager animates the
            # restore, so the frame passes other places on its way back; a
            # window really moved stays away from where it was.
            try:
                wait_for(lambda: geometry(wid) == before, 5, what="the window back where it was")
            except AssertionError:
                self.assertEqual(geometry(wid), before)

            # "Quit Orvane" ends the process with status 0 and removes the icon files.
            sni_watcher.menu_event(tray_entry, tray_props, quit_id)
            shell.expect_exit(0, 15)
            self.assertFalse(os.path.exists(icon_dir))
            self.assertNotIn("tray init failed", shell.log_file())

    def test_indicators_register_with_a_host_that_appears_later(self):
        with Shell(env={"XDG_RUNTIME_DIR": self.tmp}) as shell:
            shell.window()
            with Watcher():
                items = wait_for(lambda: (i := sni_watcher.items_of(shell.proc.pid)) and len(i) == 2 and i, 15,
                                 what="indicators registering with a late host")
                self.assertEqual(set(items), {"main", "orvane-tray"})
            # No host at start is no failure.
            self.assertNotIn("tray init failed", shell.log_file())

    def test_closing_the_window_still_ends_the_program(self):
        with Watcher(), Shell(env={"XDG_RUNTIME_DIR": self.tmp}) as shell:
            wid = shell.window()
            wait_for(lambda: len(sni_watcher.items_of(shell.proc.pid)) == 2, 15, what="indicators")
            run("xdotool", "windowclose", wid)
            shell.expect_exit(0, 15)
            self.assertEqual(self.icon_dirs(), [])

    def test_without_any_indicator_library_the_shell_still_starts(self):
        if os.geteuid() != 0:
            self.fail("hiding the indicator library needs root (a private mount namespace)")
        files = indicator_files()
        self.assertTrue(files, "no indicator library installed to hide")
        empty = os.path.join(self.tmp, "empty")
        open(empty, "w").close()
        # In a private mount namespace every file the loader could open for
        # the indicator names is an empty file; the program itself is unchanged.
        script = "".join(f"mount --bind {empty} {f} && " for f in files) + 'exec "$0" "$@"'
        env = {"XDG_RUNTIME_DIR": self.tmp}
        with Watcher():
            probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                                    script.replace('exec "$0" "$@"', "cat " + " ".join(files) + " | wc -c")],
                                   capture_output=True, text=True, timeout=30)
            self.assertEqual(probe.returncode, 0, probe.stderr)
            self.assertEqual(probe.stdout.strip(), "0")
            with Shell(binary="unshare", args=["--mount", "--propagation", "private", "sh", "-c", script,
                                               os.environ["ORVANE_BIN"]], env=env) as shell:
                wid = shell.window()
                x, y, w, h = wait_for(lambda: (g := geometry(wid)) and g[2] == 1280 and g, 10, what="1280x800")
                left, right, top, bottom = frame_extents(wid)
                sw, sh = screen_size()
                fx, fy, fw, fh = x - left, y - top, w + left + right, h + top + bottom
                self.assertLessEqual(abs(fx - (sw - fw) // 2), 2, (fx, fw, sw))
                self.assertLessEqual(abs(fy - (sh - fh) // 2), 2, (fy, fh, sh))
                wait_for(lambda: active_window() == wid, 10, what="focus on the main window")

                log = wait_for(lambda: "tray init failed: " in (t := shell.log_file()) and t, 10,
                               what="the tray warning")
                warnings = [l for l in log.splitlines() if "tray init failed: " in l]
                self.assertEqual(len(warnings), 1, log)
                self.assertIn("[orvane_desktop_lib][WARN] tray init failed: no indicator library could be loaded",
                              warnings[0])
                # The configured icon was skipped with its own warning, not a fatal error.
                skipped = [l for l in log.splitlines() if "tray icon main skipped: " in l]
                self.assertEqual(len(skipped), 1, log)
                self.assertIn("[WARN]", skipped[0])
                self.assertEqual(sni_watcher.items_of(shell.proc.pid), {})
                self.assertEqual(self.icon_dirs(), [])
                self.assertIsNone(shell.proc.poll())


if __name__ == "__main__":
    unittest.main()
