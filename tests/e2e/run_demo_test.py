"""scripts/run.sh as a newcomer runs it: the shell against the local demo
site, driven with the mouse, and nothing left running however it ends; and
scripts/run.sh --production refusing the placeholders."""

import json
import os
import re
import signal
import tempfile
import unittest
import urllib.error
import urllib.request

import sni_watcher
from harness import (NO_KEYRING_SAVE_ERROR, SOURCE_DIR, BusWithoutKeyring, DemoRun, E2ETestCase, ShellTestCase, capture,
                     close_window, colour_share, geometry, run, wait_for)
from sni_watcher import Watcher

DEMO_ID = "example.orvane.desktopdemo"
ACCOUNT = "demo-tenant:demo-party"
NIGHT = (0x1A, 0x0F, 0x2E)  # the demo home's header band; the splash has none
APP_INFO = {"name": "orvane-desktop", "version": "0.1.0", "os": "linux", "arch": "x86_64",
            "token_policy": {"access_lifetime_seconds": 900, "refresh_lifetime_seconds": 2592000,
                             "idle_max_seconds": 2592000, "hard_max_seconds": 7776000}}


def secret_search():
    return run("secret-tool", "search", "service", DEMO_ID, "username", ACCOUNT)


def reachable(origin):
    try:
        urllib.request.urlopen(origin + "/home", timeout=5).close()
        return True
    except (urllib.error.URLError, OSError):
        return False


class DemoRunTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        if not os.environ.get("ORVANE_BUILD_DIR"):
            self.fail("ORVANE_BUILD_DIR does not name the test build")
        run("secret-tool", "clear", "service", DEMO_ID, "username", ACCOUNT)

    def tearDown(self):
        run("secret-tool", "clear", "service", DEMO_ID, "username", ACCOUNT)

    def show_home(self, demo):
        """Waits for the demo home on screen; its window id and the page's
        report of where its controls are."""
        wid = demo.window()
        home = demo.event("home", 120)
        self.assertEqual(home["text"], "home page shown")
        x, y, w, _ = geometry(wid)
        wait_for(lambda: colour_share(capture(x, y, w, 60), NIGHT, tolerance=8) > 0.5, 20, 0.2,
                 "the demo home's header on screen")
        return wid, home["data"]["controls"]

    def click(self, wid, control):
        x, y, _, _ = geometry(wid)
        left, top, width, height = control
        run("xdotool", "mousemove", "--sync", str(x + left + width // 2), str(y + top + height // 2), "click", "1")

    def assert_all_stopped(self, demo, origin):
        self.assertEqual(demo.left_running(), [])
        self.assertFalse(reachable(origin), "the demo server still answers")
        self.assertIn("demo: stopped", demo.stdout())

    def test_home_saves_a_token_for_secret_tool_and_closing_ends_everything(self):
        with DemoRun() as demo:
            origin = demo.origin()
            self.assertTrue(reachable(origin))
            wid, controls = self.show_home(demo)
            info = demo.event("orvane_app_info")
            self.assertEqual(info["text"], "orvane_app_info: orvane-desktop 0.1.0 for linux/x86_64")
            answer = info["data"]["answer"]
            self.assertEqual(json.dumps(answer), json.dumps(APP_INFO))  # members in order
            # A frame of the foreign origin (another port) finds no bridge.
            frame = demo.event("foreign")["text"]
            self.assertRegex(frame, r"^foreign frame: http://127\.0\.0\.1:\d+: no bridge in this frame\.$")
            self.assertNotIn(origin, frame)
            self.assertIsNone(secret_search().stdout.strip() or None)

            self.click(wid, controls["save-token"])
            saved = demo.event("orvane_token_save", 30)
            self.assertEqual(saved["text"], f"orvane_token_save: Saved in the keychain as {ACCOUNT}.")
            found = secret_search()
            self.assertEqual(found.returncode, 0, found.stderr)
            # secret-tool prints the item to standard output, its attributes to standard error.
            self.assertIn(f"attribute.username = {ACCOUNT}", found.stderr)
            self.assertIn(f"attribute.service = {DEMO_ID}", found.stderr)
            token = re.search(r"^secret = (demo-[0-9a-f]{12})$", found.stdout, re.M)
            self.assertIsNotNone(token, found.stdout)
            # The secret stays out of the terminal.
            self.assertNotIn(token.group(1), demo.stdout() + demo.stderr())

            close_window(wid)
            demo.expect_exit(0, 30)
            self.assert_all_stopped(demo, origin)

    def test_ctrl_c_in_the_terminal_ends_shell_and_server(self):
        with DemoRun() as demo:
            origin = demo.origin()
            self.show_home(demo)
            # The terminal sends SIGINT to the whole foreground process group.
            os.killpg(demo.proc.pid, signal.SIGINT)
            demo.expect_exit(130, 30)
            self.assert_all_stopped(demo, origin)

    def test_the_tray_quit_item_ends_shell_and_server(self):
        with Watcher(), DemoRun() as demo:
            origin = demo.origin()
            self.show_home(demo)
            pid = demo.shell_pid()
            entry, props = wait_for(lambda: sni_watcher.items_of(pid).get("orvane-tray"), 30, 0.2,
                                    what="the shell's tray icon")
            menu = sni_watcher.menu_layout(entry, props)[2]
            quit_id = next(item[0] for item in menu if item[1].get("label") == "Quit Orvane")
            sni_watcher.menu_event(entry, props, quit_id)
            demo.expect_exit(0, 30)
            self.assert_all_stopped(demo, origin)

    def test_without_a_display_the_shell_fails_and_the_server_stops(self):
        with DemoRun(env={"DISPLAY": None, "WAYLAND_DISPLAY": None}) as demo:
            origin = demo.origin()
            code = demo.wait_exit(60)
            self.assertNotEqual(code, 0)
            self.assertIn("Failed to initialize gtk backend!", demo.stderr())
            self.assert_all_stopped(demo, origin)

    def test_without_a_keyring_the_page_shows_the_keychain_failure(self):
        with BusWithoutKeyring() as bus, DemoRun(env={"DBUS_SESSION_BUS_ADDRESS": bus.address}) as demo:
            origin = demo.origin()
            wid, controls = self.show_home(demo)
            self.click(wid, controls["save-token"])
            failed = demo.event("orvane_token_save", 60)
            self.assertRegex(failed["text"], "^orvane_token_save failed: " + NO_KEYRING_SAVE_ERROR)
            close_window(wid)
            demo.expect_exit(0, 30)
            self.assert_all_stopped(demo, origin)


class ProductionRefusalTest(E2ETestCase):
    CASES = [
        # (environment, cache lines, the variables the message must name)
        ({}, [], ["ORVANE_PRODUCTION_ORIGIN", "ORVANE_UPDATER_PUBKEY"]),
        ({"ORVANE_PRODUCTION_ORIGIN": "https://app.example.com"}, [], ["ORVANE_UPDATER_PUBKEY"]),
        ({"ORVANE_UPDATER_PUBKEY": "cHVibGljIGtleQ=="},
         ["ORVANE_PRODUCTION_ORIGIN:STRING=https://app.orvane.example"], ["ORVANE_PRODUCTION_ORIGIN"]),
        ({}, ["ORVANE_PRODUCTION_ORIGIN:STRING=https://app.example.com",
              "ORVANE_UPDATER_PUBKEY:STRING=ORVANE_UPDATER_PUBLIC_KEY_PLACEHOLDER"], ["ORVANE_UPDATER_PUBKEY"]),
    ]

    def test_placeholders_are_refused_before_anything_is_built(self):
        for env, cache, named in self.CASES:
            with self.subTest(env=env, cache=cache), tempfile.TemporaryDirectory() as build:
                if cache:
                    with open(os.path.join(build, "CMakeCache.txt"), "w") as f:
                        f.write("\n".join(cache) + "\n")
                e = {k: v for k, v in os.environ.items() if not k.startswith("ORVANE_")}
                e.update(env, ORVANE_RUN_BUILD_DIR=build)
                r = run(os.path.join(SOURCE_DIR, "scripts", "run.sh"), "--production", env=e, timeout=60)
                self.assertEqual(r.returncode, 1)
                first = r.stderr.splitlines()[0]
                self.assertEqual(first, f"scripts/run.sh --production: set {' and '.join(named)}; "
                                        "the build would compile in the placeholder.")
                self.assertIn("ORVANE_PRODUCTION_ORIGIN=https://", r.stderr)
                self.assertIn(f"CMake cache of {build}", r.stderr)
                self.assertEqual(sorted(os.listdir(build)), ["CMakeCache.txt"] if cache else [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
