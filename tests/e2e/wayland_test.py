"""The shell as a Wayland client: under a private headless weston, with the
toolkit forced to Wayland and no X display to fall back to, the window is a
toplevel of the compositor owned by the shell, the splash page is drawn in
it, pages of both origins reach the bridge as they do under X, and the tray,
the single-instance hand-off and quitting work as they do there."""

import os
import re
import shutil
import threading
import unittest

import sni_watcher
from harness import BIN, DESKTOP_ENTRY, E2ETestCase, LocalRunner, Shell, TestSite, colour_share, run, wait_for
from sni_watcher import Watcher
from wayland_session import Weston, area

ACL = "Command {} not allowed by ACL"
SPLASH_BACKGROUND = (0xF8, 0xF4, 0xEC)
# The brand mark's three strokes and fill, and the product line's text.
SPLASH_COLOURS = ((0x25, 0x63, 0xEB), (0x14, 0xB8, 0xA6), (0xF5, 0x9E, 0x0B), (0x1A, 0x0F, 0x2E))
# The headless compositor has no input devices and so offers no seat; the
# toolkit, in the shell (by the launcher's name) and in the web process, says
# so on its own.
SEATLESS = re.compile(r"^\((orvane-desktop|WebKitWebProcess):\d+\): Gdk-CRITICAL \*\*: [0-9:.]+: "
                      r"gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT \(seat\)' failed$")
# The accessibility bus belongs to the test session, not to the shell: one
# started for the X display of an earlier test may be gone by now.
# The sandboxed web process's toolkit reads its settings from the desktop
# portal, which the test session does not run.
NO_PORTAL = re.compile(r"^\(WebKitWebProcess:\d+\): Gdk-WARNING \*\*: [0-9:.]+: Failed to read portal settings: "
                       r"GDBus\.Error:org\.freedesktop\.DBus\.Error\.ServiceUnknown: ")
NO_A11Y_BUS = re.compile(r"^(\*\* )?\((orvane-desktop|WebKitWebProcess):\d+\): (dbind-)?WARNING \*\*: [0-9:.]+: "
                         r"(Couldn't connect to accessibility bus|Can't connect to a11y bus): ")


class WaylandTestCase(E2ETestCase):
    def setUp(self):
        # A GUI test that cannot run fails; it never skips. No X display is
        # needed here, only the session bus (and keyring) of scripts/test.sh.
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            self.fail("DBUS_SESSION_BUS_ADDRESS is not set: run the tests through scripts/test.sh")
        if not BIN or not os.path.exists(BIN):
            self.fail("ORVANE_BIN does not name the test binary")
        for tool in ("weston", "weston-debug", "weston-screenshooter"):
            if not shutil.which(tool):
                self.fail(f"{tool} is missing: scripts/deps.sh test installs it")

    def assert_quiet(self, shell, weston):
        """Nothing went wrong on the way that shows only in the output: no
        warning or error in the log, no other toolkit complaint, no protocol
        error."""
        out, err = shell.stdout(), shell.stderr()
        self.assertNotRegex(out, r"\]\[(WARN|ERROR)\]")
        others = [line for line in err.splitlines()
                  if line.strip() and not any(p.match(line) for p in (SEATLESS, NO_A11Y_BUS, NO_PORTAL))]
        self.assertEqual(others, [])
        self.assertNotIn("protocol error", weston.log().lower())


class SplashAndLocalPage(WaylandTestCase):
    def test_splash_is_drawn_then_the_local_page_calls_services(self):
        with TestSite() as site, Weston() as weston, Watcher():
            runner = LocalRunner(site)
            # The live /home answers only once the splash has been captured:
            # until then the web view keeps showing the splash page.
            handover = site.routes["/home"]
            captured = threading.Event()

            def held_home(_record):
                captured.wait(30)
                return handover
            site.routes["/home"] = held_home

            with Shell(env=weston.client_env()) as shell:
                try:
                    # The window is a toplevel of this compositor, owned by the shell.
                    weston.toplevel(shell.proc.pid, "Orvane")
                    wait_for(lambda: site.hits("/home"), 20, 0.05, "the splash page to hand over")
                    self.assertGreaterEqual(site.hits("/home")[0]["time"] - shell.started_at, 0.9)

                    # The splash page fills the window's content: its background
                    # over most of it (a blank view is white, which a looser
                    # tolerance would take for it), and each colour of the mark
                    # and the product line.
                    seen = {}

                    def splash_on_screen():
                        view = weston.toplevel(shell.proc.pid, "Orvane")
                        content = area(weston.screenshot(), view["opaque"])
                        seen["view"] = view
                        seen["background"] = colour_share(content, SPLASH_BACKGROUND, tolerance=4)
                        seen["colours"] = [colour_share(content, c, step=2) for c in SPLASH_COLOURS]
                        return seen["background"] > 0.6 and min(seen["colours"]) > 0.0002
                    try:
                        wait_for(splash_on_screen, 20, 0.2, "the splash page on the output")
                    except AssertionError as e:
                        self.fail(f"{e}: {seen}")
                finally:
                    captured.set()
                # The configured width; the height adds the title bar.
                self.assertEqual(seen["view"]["opaque"][2], 1280, seen)
                self.assertGreaterEqual(seen["view"]["opaque"][3], 800, seen)
                # A Wayland desktop ties a window to its desktop entry by the
                # application id alone: it is the installed launcher's name,
                # whatever the executable is called (here the test binary).
                self.assertEqual(seen["view"]["app_id"], DESKTOP_ENTRY)

                results = runner.run([
                    {"cmd": "plugin:os|platform"},
                    {"cmd": "plugin:log|log", "args": {"level": 3, "message": "a local page under Wayland"}},
                    {"cmd": "orvane_app_info"},
                    {"cmd": "orvane_token_save",
                     "args": {"tenantId": "wl", "partyId": "p1", "refreshToken": "wayland-token"}},
                    {"cmd": "orvane_token_load", "args": {"tenantId": "wl", "partyId": "p1"}},
                    {"cmd": "orvane_token_clear", "args": {"tenantId": "wl", "partyId": "p1"}},
                    {"cmd": "orvane_token_load", "args": {"tenantId": "wl", "partyId": "p1"}},
                    {"cmd": "plugin:os|hostname"},
                ])
                self.assertEqual(results[0], {"ok": True, "value": "linux"})
                self.assertEqual(results[1], {"ok": True, "value": None})
                self.assertTrue(results[2]["ok"], results[2])
                self.assertEqual(results[2]["value"]["name"], "orvane-desktop")
                self.assertEqual(results[3:7], [{"ok": True, "value": None},
                                                {"ok": True, "value": "wayland-token"},
                                                {"ok": True, "value": None},
                                                {"ok": True, "value": None}])
                self.assertEqual(results[7], {"ok": False, "error": ACL.format("plugin:os|hostname")})
                self.assertRegex(shell.stdout(), r"\[webview\]\[INFO\] a local page under Wayland\n")
                self.assertEqual(len(site.hits("/home")), 1)
                self.assert_quiet(shell, weston)


class LivePageTrayAndHandOff(WaylandTestCase):
    def test_live_site_answers_tray_hand_off_and_quit(self):
        with TestSite() as site, Weston() as weston, Watcher():
            runner = LocalRunner(site, live=True)
            with Shell(env=weston.client_env()) as shell:
                pid = shell.proc.pid
                weston.toplevel(pid, "Orvane")
                results = runner.run([
                    {"cmd": "orvane_app_info"},
                    {"cmd": "plugin:os|platform"},
                    {"cmd": "plugin:log|log", "args": {"level": 3, "message": "from the live site"}},
                    {"cmd": "orvane_token_save", "args": {"tenantId": "", "partyId": "p", "refreshToken": "r"}},
                    {"cmd": "orvane_token_list"},
                ])
                self.assertEqual(results[0], {"ok": True, "value": {
                    "name": "orvane-desktop", "version": "0.1.0", "os": "linux", "arch": "x86_64",
                    "token_policy": {"access_lifetime_seconds": 900, "refresh_lifetime_seconds": 2592000,
                                     "idle_max_seconds": 2592000, "hard_max_seconds": 7776000}}})
                self.assertEqual(results[1], {"ok": False, "error": ACL.format("plugin:os|platform")})
                self.assertEqual(results[2], {"ok": False, "error": ACL.format("plugin:log|log")})
                self.assertEqual(results[3], {"ok": False, "error": "tenant_id and party_id required"})
                self.assertEqual(results[4], {"ok": False, "error": "Command orvane_token_list not found"})
                self.assertNotIn("from the live site", shell.stdout())
                self.assertTrue(site.hits("/runner.js"))

                # Both indicators reach the status-notifier host from a Wayland session.
                items = wait_for(lambda: (i := sni_watcher.items_of(pid)) and len(i) == 2 and i, 15,
                                 what="two registered indicators")
                self.assertEqual(set(items), {"main", "orvane-tray"})

                # A second start on the same compositor hands over and ends
                # without a window of its own; the first one stays.
                second = run(BIN, env=shell.env, timeout=30)
                self.assertEqual(second.returncode, 0, second.stderr)
                toplevels = [v for v in weston.toplevels() if v["title"] == "Orvane"]
                self.assertEqual([v["pid"] for v in toplevels], [pid])
                self.assertIsNone(shell.proc.poll())

                # "Open Orvane" then "Quit Orvane" from the tray menu.
                tray_entry, tray_props = items["orvane-tray"]
                layout = sni_watcher.menu_layout(tray_entry, tray_props)
                ids = {props.get("label"): item for item, props, _children in layout[2]}
                sni_watcher.menu_event(tray_entry, tray_props, ids["Open Orvane"])
                sni_watcher.menu_event(tray_entry, tray_props, ids["Quit Orvane"])
                shell.expect_exit(0, 15)
                self.assert_quiet(shell, weston)


class NoCompositor(WaylandTestCase):
    def test_without_the_socket_start_up_aborts_with_the_toolkit_message(self):
        # The same environment with a socket name nobody listens on: the
        # toolkit must not find another way to a display.
        with Weston() as weston:
            env = weston.client_env()
            env["WAYLAND_DISPLAY"] = "wayland-nobody"
            with Shell(env=env) as shell:
                self.assertNotEqual(shell.wait_exit(15), 0)
                self.assertIn("Failed to initialize gtk backend!", shell.stderr())
            self.assertEqual([v for v in weston.toplevels() if v["title"] == "Orvane"], [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
