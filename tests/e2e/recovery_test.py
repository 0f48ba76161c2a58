"""The window never strands the user: a live site that cannot be reached gets
the shell's own offline page, which tries again by itself and on Retry, and a
web process that dies is brought back. What the window shows is read as
assistive technology reads it (page_a11y) and from the screen; what the page
does is read from the loopback site's records and reports."""

import os
import signal
import threading
import time
import unittest
from urllib.parse import quote

import page_a11y
from harness import (SITE, TLS_BIN, TLS_PORT, TLS_SITE, Shell, ShellTestCase, TestSite, capture, colour_share,
                     geometry, run, wait_for, web_processes_of)

OFFLINE_PAGE = "orvane://localhost/offline.html"
BACKGROUND = (0xF8, 0xF4, 0xEC)
MARK = ((0x25, 0x63, 0xEB), (0x14, 0xB8, 0xA6), (0xF5, 0x9E, 0x0B))

HOME = """<!doctype html><html><head><title>Live</title></head>
<body style="background:#123456"><p>Live home</p>
<script>
fetch('/report', {method: 'POST', body: JSON.stringify({page: 'home', history: history.length,
  href: location.href})});
</script></body></html>"""


def is_home(report):
    return report.get("page") == "home"


class PageWatcher(threading.Thread):
    """Records every document the window shows, a few times a second, until
    stopped: (time, URI, text)."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.seen = []
        self._done = threading.Event()

    def run(self):
        while not self._done.is_set():
            page = page_a11y.page(self.pid)
            if page is not None:
                uri = page.attributes().get("URI", "")
                entry = (uri, page.text)
                if not self.seen or self.seen[-1][1:] != entry:
                    self.seen.append((time.monotonic(),) + entry)
            self._done.wait(0.2)

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self._done.set()
        self.join(10)

    def engine_pages(self):
        """Documents that were neither ours nor the live site's."""
        return [s for s in self.seen if s[1] == "about:blank" or "Could not connect" in s[2]]


def shown_page(shell, timeout=30.0):
    """The document the window shows, once the accessibility tree has one:
    a single lookup can come back empty while the desktop's list of
    applications is being rebuilt."""
    return wait_for(lambda: page_a11y.page(shell.proc.pid), timeout, 0.2, "the window's document over AT-SPI")


def offline_page(shell, reason_text, timeout=30.0, button="Retry"):
    """Waits until the window shows the offline page saying reason_text,
    with this button."""
    last = []

    def shown():
        page = page_a11y.page(shell.proc.pid)
        if page is None:
            return None
        last[:] = [page.attributes().get("URI", ""), page.text]
        if last[0].startswith(OFFLINE_PAGE + "?") and reason_text in page.text and button in page.buttons:
            return page
        return None
    try:
        return wait_for(shown, timeout, 0.2, f"the offline page saying {reason_text!r}")
    except AssertionError as e:
        raise AssertionError(f"{e}; the window shows {last}; log:\n{shell.log_file()}") from None


def kill_web_process(shell):
    pids = web_processes_of(shell.proc.pid)
    if not pids:
        raise AssertionError("no web process to kill")
    for pid in pids:
        os.kill(pid, signal.SIGKILL)


class LiveSiteTestCase(ShellTestCase):
    """Runs against the plain loopback site, or with tls = True against the
    https one, whose test CA the shell trusts."""

    tls = False

    def setUp(self):
        super().setUp()
        if self.tls and not os.path.exists(TLS_BIN):
            self.fail("ORVANE_TLS_BIN does not name the https test binary")
        self.origin = TLS_SITE if self.tls else SITE

    def site(self):
        return TestSite(port=TLS_PORT, tls=True) if self.tls else TestSite()

    def shell(self):
        return Shell(binary=TLS_BIN, trust_test_ca=True) if self.tls else Shell()


class OfflineStartTest(LiveSiteTestCase):
    def test_site_down_shows_our_page_retry_stays_and_the_site_loads_by_itself_when_back(self):
        with self.shell() as shell:
            wid = shell.window()
            with PageWatcher(shell.proc.pid) as watcher:
                page = offline_page(shell, "Orvane cannot reach its server")
                uri = page.attributes()["URI"]
                self.assertIn("reason=unreachable", uri)
                self.assertIn("url=" + quote(self.origin + "/home", safe=""), uri)
                self.assertIn("The server could not be reached.", page.text)
                self.assertIn("Orvane will try again by itself.", page.text)

                # Its palette and mark are on screen, centred like the splash page's.
                x, y, w, h = geometry(wid)

                def painted():
                    area = capture(x, y, w, h)
                    return colour_share(area, BACKGROUND) > 0.5 and all(
                        colour_share(area, colour, step=1) > 0.0002 for colour in MARK)
                wait_for(painted, 15, 0.2, "the page's background and mark on screen")
                bx, by = page.button_center("Retry")
                self.assertLess(abs(bx - (x + w // 2)), 40, "the Retry button is not centred")

                # Retry while the site is still down: one more attempt, and
                # the page stays as it was. Each navigation to the live home
                # is logged as it is decided: beyond the hand-over's, an
                # automatic attempt's follows its "trying" line, and the rest
                # are the page's own. A click that meets an automatic attempt
                # under way replaces it, and the two end in one failure.
                home = f"{self.origin}/home"
                opening = f"opening the live site at {home}"

                def own_attempts(log):
                    return log.count(opening) - 1 - log.count(f"trying {home} again")

                def clicked_attempt_failed():
                    log = shell.log_file()
                    return own_attempts(log) > 0 and f"could not load {home}: " in log[log.rfind(opening):]
                self.assertLessEqual(own_attempts(shell.log_file()), 0)  # less between a "trying" line and its navigation
                run("xdotool", "mousemove", "--sync", str(bx), str(by), "click", "1")
                wait_for(clicked_attempt_failed, 15, what="the attempt the click made to fail")
                self.assertEqual(shown_page(shell).attributes().get("URI"), uri)

                # The site comes back: the live home loads with no action
                # from the user, in place of our page.
                with self.site() as site:
                    site.page("/home", HOME)
                    report = site.report(90, is_home)
                    self.assertEqual(report["href"], self.origin + "/home")
                    self.assertEqual(report["history"], 1)  # neither the splash nor our page is in the history
                    self.assertEqual(len(site.hits("/home")), 1)
                wait_for(lambda: f"loaded {self.origin}/home again" in shell.log_file(), 10, what="the recovery logged")

            self.assertEqual(watcher.engine_pages(), [])
            log = shell.log_file()
            # Never faster than the backoff: automatic attempts 2, 4, 8 ...
            # seconds apart fit at most this many into the time it took.
            elapsed = time.monotonic() - shell.started_at
            automatic = log.count(f"trying {self.origin}/home again")
            self.assertGreaterEqual(automatic, 1)
            self.assertLessEqual(automatic, max(1, int(elapsed).bit_length()), log)

    def test_a_site_that_never_answers_gets_our_page_after_30_s_then_loads_when_it_does(self):
        release = threading.Event()
        served = []

        def home(record):
            served.append(record["time"])
            if len(served) == 1:
                release.wait(90)  # the first request hangs
            return (200, {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"}, HOME)
        try:
            with self.site() as site, self.shell() as shell:
                site.routes["/home"] = home
                shell.window()
                wait_for(lambda: served, 30, what="the request for the live home")
                page = offline_page(shell, "Orvane cannot reach its server", 90)
                self.assertIn("reason=unreachable", page.attributes()["URI"])
                self.assertIn(f"could not load {self.origin}/home: no answer within 30 s", shell.log_file())
                report = site.report(60, is_home)
                self.assertGreaterEqual(served[1] - served[0], 30.0)
                self.assertEqual(report["history"], 1)
        finally:
            release.set()

    def test_the_site_going_away_under_a_live_page_and_coming_back(self):
        live = HOME.replace("</script>", """document.addEventListener('keydown', function () {
  location.href = '/next';
});
</script>""")
        following = HOME.replace("page: 'home'", "page: 'next'")
        with self.shell() as shell:
            with self.site() as site:
                site.page("/home", live)
                wid = shell.window()
                site.report(30, is_home)
            # The site is gone; the user follows a link of the live page.
            x, y, w, h = geometry(wid)
            run("xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2), "click", "1")
            run("xdotool", "key", "n")
            page = offline_page(shell, "Orvane cannot reach its server")
            self.assertIn("url=" + quote(self.origin + "/next", safe=""), page.attributes()["URI"])
            with self.site() as site:
                site.page("/next", following)
                report = site.report(90, lambda r: r.get("page") == "next")
                # The live home and the page followed: ours gave its place.
                self.assertEqual(report["history"], 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
