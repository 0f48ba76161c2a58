"""The window never strands the user: a live site that cannot be reached gets
the shell's own offline page, which tries again by itself and on Retry, and a
web process that dies is brought back. What the window shows is read as
assistive technology reads it (page_a11y) and from the screen; what the page
does is read from the loopback site's records and reports."""

import threading
import time
import unittest
from urllib.parse import quote

from harness import capture, colour_share, geometry, run, wait_for
from live_pages import BACKGROUND, HOME, MARK, LiveSiteTestCase, PageWatcher, is_home, offline_page, shown_page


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
