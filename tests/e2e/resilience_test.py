"""Recovery that holds: a page whose web process dies each time it loads is
tried again on a growing backoff instead of in a loop; a form is never sent
twice nor turned into a GET by the shell (a slow answer is waited for, a
crash on the answer offers Reload); and a failed load of any web page the
window was allowed to load (a sign-in provider) gets our page and its
retry. Helpers are recovery_test's."""

import threading
import time
import unittest
from urllib.parse import quote

from harness import SIGNIN_PORT, TestSite, run, wait_for
from live_pages import HOME, LiveSiteTestCase, is_home, kill_web_process, offline_page

FORM_PAGE = """<!doctype html><html><body>
<form id="f" method="post" action="{action}" enctype="multipart/form-data">
<input name="note" value="sent once"><input type="file" name="upload"></form>
<script>
fetch('/report', {{method: 'POST', body: JSON.stringify({{page: 'form'}})}})
  .then(function () {{ document.getElementById('f').submit(); }});
</script></body></html>"""

ANSWER = """<!doctype html><html><body><p>Thank you</p><script>
fetch('/report', {method: 'POST', body: JSON.stringify({page: 'answer', href: location.href})});
</script></body></html>"""

HTML = {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"}


def requests_of(site, method, path):
    return [r for r in site.hits(path) if r["method"] == method]


class CrashLoopTest(LiveSiteTestCase):
    def test_a_page_killed_each_time_it_loads_backs_off_and_ends_on_our_page(self):
        with self.site() as site, self.shell() as shell:
            site.page("/home", HOME)
            shell.window()
            stop = threading.Event()
            killed = []

            # Every time the live page has loaded, its web process is killed.
            def killer():
                while not stop.is_set():
                    try:
                        site.report(1, is_home)
                    except AssertionError:
                        continue
                    if not stop.is_set():
                        kill_web_process(shell)
                        killed.append(time.monotonic())
            thread = threading.Thread(target=killer, daemon=True)
            thread.start()
            try:
                # The scenario lasts 40 s; the killer works throughout.
                wait_for(lambda: time.monotonic() - shell.started_at > 40, 60, 0.5, what="40 s of crashes")
                page = offline_page(shell, "The page stopped working", 30)
            finally:
                stop.set()
                thread.join(5)
            self.assertIn("reason=crashed", page.attributes()["URI"])
            self.assertIsNone(shell.proc.poll(), "the shell ended")

            loads = [r["time"] for r in site.hits("/home")]
            log = shell.log_file()
            # Two reloads, then attempts 2, 4, 8, 16 ... s apart: a handful of
            # starts in 40 s, not one every second or two.
            self.assertLessEqual(len(loads), 12, log)
            self.assertGreaterEqual(len(killed), 4, log)
            gaps = [b - a for a, b in zip(loads[3:], loads[4:])]
            self.assertTrue(all(gap >= 3.5 for gap in gaps), gaps)
            self.assertTrue(all(b >= a - 0.5 for a, b in zip(gaps, gaps[1:])), f"the waits shrank: {gaps}")
            self.assertIn("3 crashes before a page stayed up for 60 s; showing the offline page", log)
            self.assertGreaterEqual(log.count("showing the offline page"), 3, log)


class FormTest(LiveSiteTestCase):
    def test_a_form_answered_after_35_s_is_waited_for_and_sent_once(self):
        def slow_answer(_record):
            time.sleep(35)
            return (200, HTML, ANSWER)
        with self.site() as site, self.shell() as shell:
            site.page("/home", FORM_PAGE.format(action="/submit"))
            site.routes["/submit"] = slow_answer
            shell.window()
            site.report(30, lambda r: r.get("page") == "form")
            answer = site.report(90, lambda r: r.get("page") == "answer")
            self.assertEqual(answer["href"], self.origin + "/submit")
            posts = requests_of(site, "POST", "/submit")
            self.assertEqual(len(posts), 1)
            self.assertIn(b"sent once", posts[0]["body"])
            self.assertEqual(requests_of(site, "GET", "/submit"), [])
            log = shell.log_file()
            self.assertNotIn("could not load", log)
            self.assertNotIn("no answer within 30 s", log)

    def test_a_crash_on_the_answer_to_a_form_offers_reload_and_never_posts_again(self):
        with self.site() as site, self.shell() as shell:
            site.page("/home", FORM_PAGE.format(action="/submit"))
            site.routes["/submit"] = (200, HTML, ANSWER)
            shell.window()
            site.report(30, lambda r: r.get("page") == "answer")
            kill_web_process(shell)
            page = offline_page(shell, "Orvane will not send the form again", button="Reload")
            uri = page.attributes()["URI"]
            self.assertIn("reason=crashed", uri)
            self.assertIn("form=1", uri)
            self.assertIn("The page stopped working", page.text)
            self.assertNotIn("Retry", page.buttons)
            self.assertNotIn("Orvane will try again by itself.", page.text)
            self.assertIn("the page ended while it showed the answer to a form; it is not loaded again",
                          shell.log_file())
            self.assertEqual(len(requests_of(site, "POST", "/submit")), 1)
            self.assertEqual(requests_of(site, "GET", "/submit"), [])

            # The user's Reload opens the address without the form.
            x, y = page.button_center("Reload")
            run("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")
            wait_for(lambda: requests_of(site, "GET", "/submit"), 30, what="the page loaded by Reload")
            site.report(30, lambda r: r.get("page") == "answer")
            self.assertEqual(len(requests_of(site, "POST", "/submit")), 1)


class AllowedOriginTest(LiveSiteTestCase):
    def test_a_sign_in_provider_that_is_down_gets_our_page_and_loads_when_back(self):
        signin = f"http://127.0.0.1:{SIGNIN_PORT}/signin"
        home = HOME.replace("</script>", f"setTimeout(function () {{ location.href = {signin!r}; }}, 300);</script>")
        with self.site() as site, self.shell() as shell:
            site.page("/home", home)
            shell.window()
            page = offline_page(shell, "Orvane cannot reach its server")
            self.assertIn("url=" + quote(signin, safe=""), page.attributes()["URI"])
            self.assertIn(f"could not load {signin}", shell.log_file())
            # The provider comes back: its page loads by itself.
            with TestSite(port=SIGNIN_PORT) as provider:
                provider.page("/signin", HOME.replace("page: 'home'", "page: 'signin'"))
                report = provider.report(90, lambda r: r.get("page") == "signin")
                self.assertEqual(report["href"], signin)
                # In place of our page: the live home, then the provider.
                self.assertEqual(report["history"], 2)

if __name__ == "__main__":
    unittest.main(verbosity=2)
