"""The desktop's dark or light style, from a stand-in settings portal on a
private session bus (settings_portal.py): the live site's
matchMedia('(prefers-color-scheme: dark)') follows the portal's colour
scheme at start and live when it changes; our offline page follows it on
screen; the splash page keeps its exact colours."""

import os
import subprocess
import sys
import threading
import unittest

from harness import (SOURCE_DIR, BusWithoutKeyring, Shell, ShellTestCase, TestSite, capture, colour_share, geometry,
                     run, screen_pixel, stop_process_group, wait_for)

SCHEME = """<!doctype html><meta charset=utf-8><title>scheme</title><script>
function report(r) {
  return fetch('/report', {method: 'POST', headers: {'Content-Type': 'text/plain'}, body: JSON.stringify(r)});
}
var dark = matchMedia('(prefers-color-scheme: dark)');
report({dark: dark.matches, load: true});
dark.addEventListener('change', function () { report({dark: dark.matches}); });
</script>"""

SPLASH = (0xF8, 0xF4, 0xEC)
OFFLINE_DARK = (0x16, 0x11, 0x1F)


class Portal:
    """settings_portal.py on a bus, answering value."""

    def __init__(self, bus, value, read_only=False):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address)
        args = [sys.executable, os.path.join(SOURCE_DIR, "tests", "e2e", "support", "settings_portal.py"), str(value)]
        self.bus = bus
        self.proc = subprocess.Popen(args + (["--read-only"] if read_only else []), env=env, stdout=subprocess.PIPE,
                                     text=True, start_new_session=True)
        if self.proc.stdout.readline().strip() != "ready":
            stop_process_group(self.proc)
            raise AssertionError("the stand-in settings portal did not start")

    def set(self, value):
        r = run("gdbus", "call", "--address", self.bus.address, "--dest", "org.freedesktop.portal.Desktop",
                "--object-path", "/org/freedesktop/portal/desktop", "--method",
                "org.orvane.test.SettingsPortal.Set", str(value))
        if r.returncode != 0:
            raise AssertionError(f"the portal did not take {value}: {r.stderr}")

    def stop(self):
        stop_process_group(self.proc)


class ColorScheme(ShellTestCase):
    def with_portal(self, value, read_only=False):
        bus = BusWithoutKeyring().__enter__()
        self.addCleanup(bus.__exit__, None, None, None)
        portal = Portal(bus, value, read_only)
        self.addCleanup(portal.stop)
        return bus, portal

    def shell(self, bus):
        shell = Shell(env={"DBUS_SESSION_BUS_ADDRESS": bus.address}).start()
        self.addCleanup(shell.stop)
        self.addCleanup(lambda: self._outcome.success or print(shell.log_file()[-3000:]))
        return shell

    def test_the_live_site_follows_the_portal_live(self):
        for read_only in (False, True):
            with self.subTest("Read only, as older portals" if read_only else "ReadOne"), TestSite() as site:
                bus, portal = self.with_portal(1, read_only)
                # The live page waits until the splash has been looked at.
                looked = threading.Event()

                def home(_record):
                    looked.wait(60)
                    return (200, {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"}, SCHEME)
                site.routes["/home"] = home
                shell = self.shell(bus)
                try:
                    wid = shell.window()
                    x, y, w, h = geometry(wid)
                    # The splash page keeps its own light colours in a dark desktop.
                    wait_for(lambda: screen_pixel(x + 20, y + h - 20) == SPLASH, 30, 0.05, "the splash page")
                    wait_for(lambda: "colour scheme is dark (settings portal)" in shell.log_file(), 15,
                             what="the portal's scheme followed")
                    self.assertEqual(screen_pixel(x + 20, y + h - 20), SPLASH)
                finally:
                    looked.set()
                self.assertEqual(site.report(60, lambda r: r.get("load")), {"dark": True, "load": True})
                portal.set(2)
                self.assertEqual(site.report(15, lambda r: "dark" in r), {"dark": False})
                portal.set(1)
                self.assertEqual(site.report(15, lambda r: "dark" in r), {"dark": True})
                # No preference: the toolkit's own default, which is light here.
                portal.set(0)
                self.assertEqual(site.report(15, lambda r: "dark" in r), {"dark": False})
                shell.stop()

    def test_our_offline_page_follows_it(self):
        # No site listens: the live site's load fails and the offline page shows.
        bus, portal = self.with_portal(1)
        shell = self.shell(bus)
        wid = shell.window()
        wait_for(lambda: "could not load" in shell.log_file(), 60, what="the failed load")
        x, y, w, h = geometry(wid)
        wait_for(lambda: colour_share(capture(x, y, w, h), OFFLINE_DARK) > 0.5, 30, 0.2,
                 "the offline page in its dark colours")
        portal.set(2)
        wait_for(lambda: colour_share(capture(x, y, w, h), SPLASH) > 0.5, 30, 0.2,
                 "the offline page in its light colours")


if __name__ == "__main__":
    unittest.main(verbosity=2)
