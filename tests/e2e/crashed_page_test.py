"""A web process that dies or hangs is brought back: the page that was shown
loads again, and the third end within 60 s brings the offline page, which
tries again later. Helpers are recovery_test's."""

import threading
import time
import unittest

from harness import geometry, run, wait_for, web_processes_of
from live_pages import HOME, LiveSiteTestCase, is_home, kill_web_process, offline_page, shown_page


class CrashedPageTest(LiveSiteTestCase):
    def test_a_killed_web_process_reloads_and_three_kills_within_a_minute_bring_our_page(self):
        with self.site() as site, self.shell() as shell:
            site.page("/home", HOME)
            shell.window()
            site.report(30, is_home)

            # Killed twice: each time the page that was shown loads again.
            # The next kill follows as soon as the site sees the reload, so
            # the three kills fall within a minute however slow the page is
            # to draw on a loaded machine.
            for loads in (2, 3):
                kill_web_process(shell)
                wait_for(lambda: len(site.hits("/home")) >= loads, 30, 0.05, f"request {loads} of the live home")
                self.assertEqual(len(site.hits("/home")), loads)
                wait_for(lambda: web_processes_of(shell.proc.pid), 30, 0.05, "the new web process")
            log = shell.log_file()
            self.assertEqual(log.count("the web process of the page ended: it crashed"), 2, log)
            self.assertIn(f"reloading {self.origin}/home", log)

            # The third kill within 60 s: our page, which tries again later.
            # The attempt is held at the site until the page has been read.
            release = threading.Event()

            def held_home(_record):
                release.wait(60)
                return (200, {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"}, HOME)
            site.routes["/home"] = held_home
            killed_at = time.monotonic()
            kill_web_process(shell)
            try:
                page = offline_page(shell, "The page stopped working")
                self.assertIn("reason=crashed", page.attributes()["URI"])
                self.assertIn("3 crashes before a page stayed up for 60 s; showing the offline page", shell.log_file())
                attempt = wait_for(lambda: len(site.hits("/home")) == 4 and site.hits("/home")[3], 30,
                                   what="the page tried again")
                self.assertGreaterEqual(attempt["time"] - killed_at, 2.0)  # not before the first backoff
                # While the attempt is under way our page stays shown.
                self.assertIn("The page stopped working", shown_page(shell).text)
            finally:
                release.set()
            site.report(30, is_home)

    def test_a_page_that_stops_responding_for_30_s_is_ended_and_loaded_again(self):
        hanging = """<!doctype html><html><body><script>
fetch('/report', {method: 'POST', body: JSON.stringify({page: 'hanging'})})
  .then(function () { setTimeout(function () { for (;;) {} }, 200); });
</script></body></html>"""
        served = []

        def home(record):
            served.append(record["time"])
            page = hanging if len(served) == 1 else HOME
            return (200, {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"}, page)
        with self.site() as site, self.shell() as shell:
            site.routes["/home"] = home
            wid = shell.window()
            site.report(30, lambda r: r.get("page") == "hanging")
            # The engine notices a page that does not answer when the user
            # acts on it: the user keeps pressing a key until the page is back.
            x, y, w, h = geometry(wid)
            deadline = time.monotonic() + 120
            while True:
                run("xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2), "click", "1")
                run("xdotool", "key", "space")
                try:
                    site.report(2, is_home)
                    break
                except AssertionError:
                    if time.monotonic() > deadline:
                        raise AssertionError(f"the page did not come back; log:\n{shell.log_file()}") from None
            self.assertGreaterEqual(served[1] - served[0], 30.0)
            log = shell.log_file()
            self.assertIn("the page has not responded for 30 s; ending its web process", log)
            self.assertIn("the web process of the page ended: it was ended after it stopped responding", log)
            self.assertIn(f"reloading {self.origin}/home", log)


if __name__ == "__main__":
    unittest.main(verbosity=2)
