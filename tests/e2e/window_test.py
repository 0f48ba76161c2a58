"""The main window and the splash page, seen from outside as a user sees them."""

import contextlib
import os
import subprocess
import tempfile
import threading
import time
import unittest

from harness import (SITE, LocalRunner, Shell, ShellTestCase, TestSite, active_window, close_window, frame_extents,
                     geometry, run, screen_pixel, screen_size, stop_process_group, wait_for, capture, colour_share)
from page_a11y import close_start_failure, read_start_failure

HOME_PAGE = """<!doctype html><html><head><title>Live</title></head>
<body style="background:#123456">
<script>
fetch('/report', {method: 'POST', body: JSON.stringify({page: 'home', history: history.length,
  href: location.href})});
</script></body></html>"""


class MainWindowTest(ShellTestCase):
    def test_opens_centered_focused_at_its_size_and_keeps_its_minimum(self):
        with TestSite() as site, Shell() as shell:
            site.page("/home", HOME_PAGE)
            wid = shell.window()
            x, y, w, h = wait_for(lambda: (g := geometry(wid)) and g[2] == 1280 and g, 10, what="1280x800")
            self.assertEqual((w, h), (1280, 800))
            sw, sh = screen_size()

            # The frame is centred on the screen (the window manager draws no
            # panels); the window manager frames the window asynchronously, so
            # the final position may take a moment.
            def offsets():
                x, y, w, h = geometry(wid)
                left, right, top, bottom = frame_extents(wid)
                fx, fy, fw, fh = x - left, y - top, w + left + right, h + top + bottom
                return abs(fx - (sw - fw) // 2), abs(fy - (sh - fh) // 2)
            try:
                wait_for(lambda: max(offsets()) <= 2, 5, what="a centred frame")
            except AssertionError:
                self.fail(f"frame not centred, offsets {offsets()}")
            wait_for(lambda: active_window() == wid, 5, what="focus on the main window")

            # Shrinking below 960 x 640 stops at the minimum; there is no maximum.
            run("xdotool", "windowsize", "--sync", wid, "400", "300")
            wait_for(lambda: geometry(wid)[2:] == (960, 640), 10, what="the window at its minimum size")
            run("xdotool", "windowsize", wid, "1700", "1000")
            wait_for(lambda: geometry(wid)[2:] == (1700, 1000), 5, what="growing past the initial size")
            hints = run("xprop", "-id", wid, "WM_NORMAL_HINTS").stdout
            self.assertIn("minimum size: 960 by 640", hints)
            self.assertNotIn("maximum size", hints)

    def test_splash_renders_then_replaces_itself_with_the_live_home(self):
        with TestSite() as site, Shell() as shell:
            # The live page is held back until the splash has been looked at:
            # the window shows the splash until the next page arrives, so the
            # test sees it however late it gets to look.
            looked = threading.Event()

            def home(_record):
                looked.wait(60)
                return (200, {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"}, HOME_PAGE)
            site.routes["/home"] = home
            try:
                wid = shell.window()
                x, y, w, h = geometry(wid)
                # The splash background (#F8F4EC) fills the window's corner area.
                wait_for(lambda: screen_pixel(x + 20, y + h - 20) == (0xF8, 0xF4, 0xEC), 30, 0.05,
                         "the splash page on screen")
                # The brand mark and the product line are drawn: each of their colours is on screen.
                area = capture(x, y, w, h)
                for colour in ((0x25, 0x63, 0xEB), (0x14, 0xB8, 0xA6), (0xF5, 0x9E, 0x0B), (0x1A, 0x0F, 0x2E)):
                    self.assertGreater(colour_share(area, colour, step=1), 0.0002,
                                       f"{colour} is not on the splash page")
            finally:
                looked.set()

            report = site.report(30, lambda r: r.get("page") == "home")
            handed_over = site.hits("/home")[0]["time"]
            # 900 ms after the splash page is parsed, which comes after the start.
            self.assertGreaterEqual(handed_over - shell.started_at, 0.9)
            self.assertEqual(report["history"], 1)  # replaced, not pushed
            self.assertEqual(report["href"], SITE + "/home")
            self.assertEqual(len(site.hits("/home")), 1)

            # The live page now paints the window.
            wait_for(lambda: screen_pixel(x + 20, y + h - 20) == (0x12, 0x34, 0x56), 30, 0.05,
                     "the live page on screen")

    def test_closing_the_window_ends_the_process_with_status_0(self):
        with TestSite() as site, Shell() as shell:
            site.page("/home", HOME_PAGE)
            wid = shell.window()
            close_window(wid)
            shell.expect_exit(0, 15)


@contextlib.contextmanager
def bare_x_server():
    """A private X server with no window manager at all, so nobody publishes
    frame extents; DISPLAY points at it meanwhile."""
    number = next(n for n in range(170, 250)
                  if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"))
    display = f":{number}"
    server = subprocess.Popen(["Xvfb", display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    old = os.environ.get("DISPLAY")
    os.environ["DISPLAY"] = display
    try:
        wait_for(lambda: run("xdpyinfo").returncode == 0, 30, 0.1, "the bare X server")
        yield display
    finally:
        if old is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = old
        stop_process_group(server)


class NoWindowManagerTest(ShellTestCase):
    def test_centered_once_then_left_where_the_user_puts_it(self):
        with bare_x_server(), TestSite() as site:
            runner = LocalRunner(site)
            with Shell() as shell:
                wid = shell.window()
                sw, sh = screen_size()
                self.assertEqual((sw, sh), (1600, 1000))
                self.assertNotIn("_NET_FRAME_EXTENTS", run("xprop", "-root", "_NET_SUPPORTED").stdout)

                def centred():
                    x, y, w, h = geometry(wid)
                    return w == 1280 and abs(x - (sw - w) // 2) <= 2 and abs(y - (sh - h) // 2) <= 2
                wait_for(centred, 30, 0.05, "the window centred")
                # The page is up: the start-up steps are over.
                self.assertEqual(runner.run([{"cmd": "plugin:os|platform"}], timeout=60)[0]["ok"], True)

                for position in ((40, 30), (200, 120)):
                    run("xdotool", "windowmove", "--sync", wid, *map(str, position))
                    self.assertEqual(geometry(wid)[:2], position)
                    # A call answered by the shell's main loop after the move
                    # reached it: the shell has had its configure event.
                    self.assertEqual(runner.run([{"cmd": "plugin:os|platform"}], timeout=60)[0]["ok"], True)
                    for _ in range(10):
                        self.assertEqual(geometry(wid)[:2], position, "the shell moved the window back")
                        time.sleep(0.05)


class StartFailureTest(ShellTestCase):
    def test_without_a_display_start_up_aborts_with_the_toolkit_message(self):
        with Shell(env={"DISPLAY": None, "WAYLAND_DISPLAY": None}) as shell:
            code = shell.wait_exit(15)
            self.assertNotEqual(code, 0)
            self.assertIn("Failed to initialize gtk backend!", shell.stderr())
            self.assertEqual(run("xdotool", "search", "--pid", str(shell.proc.pid)).stdout.strip(), "")

    def test_an_unusable_log_directory_fails_start_up_clearly(self):
        with tempfile.NamedTemporaryFile() as blocker:
            # A regular file where the data directory should be: even root cannot create below it.
            with Shell(env={"XDG_DATA_HOME": blocker.name}) as shell:
                reason = "Orvane desktop failed to launch: failed to create log directory " + blocker.name
                # Said on the desktop too, for a start from the menu; the
                # process waits for the user to close it.
                said = read_start_failure(shell)
                self.assertIn(reason, said)
                self.assertIn("(os error 20)", said)
                self.assertIsNone(shell.proc.poll())
                close_start_failure(shell)
                code = shell.wait_exit(15)
                self.assertNotEqual(code, 0)
                err = shell.stderr()
                self.assertIn(reason, err)
                self.assertIn("(os error 20)", err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
