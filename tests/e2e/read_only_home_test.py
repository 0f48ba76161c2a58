"""A read-only data folder (a home remounted read-only after a disk error,
a read-only network home), made for real: ~/.local/share bound read-only in
a private mount namespace (as root). Our own tightening of folder and file
modes never ends the start; what is kept (cookies) is read and this run's is
said once not to be kept. Only a log file that cannot be opened ends the
start, and then the reason shows in a dialog, read over the accessibility
bus, before the process ends."""

import os
import tempfile
import unittest

from harness import APP_ID, Shell, ShellTestCase, TestSite, close_window, run
from page_a11y import close_start_failure, read_start_failure

LOGIN = """<!doctype html><meta charset=utf-8><title>login</title><script>
fetch('/login').then(function () {
  return fetch('/report', {method: 'POST', body: JSON.stringify({cookie: document.cookie})});
});
</script>"""

STILL = """<!doctype html><meta charset=utf-8><title>still</title><script>
fetch('/report', {method: 'POST', body: JSON.stringify({cookie: document.cookie})});
</script>"""


class ReadOnlyHomeTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.fail("a private mount namespace needs root")
        self.home = tempfile.mkdtemp(prefix="orvane-home-")
        self.addCleanup(lambda: run("rm", "-rf", self.home))
        self.share = os.path.join(self.home, ".local/share")
        self.logs = os.path.join(self.share, APP_ID, "logs")

    def site(self):
        site = TestSite()
        site.routes["/login"] = (200, {"Content-Type": "text/plain", "Cache-Control": "no-store",
                                       "Set-Cookie": "sid=signed-in; Max-Age=3600; Path=/; HttpOnly",
                                       "Access-Control-Allow-Origin": "*"}, "ok")
        return site

    def earlier_run(self, site):
        """A run as before the disk error: the folders made, the user signed in."""
        site.page("/home", LOGIN)
        with Shell(home=self.home) as shell:
            site.report(60, what="the page signed in")
            close_window(shell.window())
            self.assertEqual(shell.wait_exit(30), 0)
        # Modes an older version may have left, which this run would tighten.
        for folder in (self.logs, os.path.join(self.share, APP_ID), os.path.join(self.share, APP_ID, "webview")):
            os.chmod(folder, 0o755)

    def read_only(self, *more):
        return [f'mount --bind "{self.share}" "{self.share}"', f'mount -o remount,bind,ro "{self.share}"', *more]

    def test_a_read_only_home_with_its_log_still_writable_starts_from_what_it_can_read(self):
        writable = os.path.join(self.home, "writable.log")
        with self.site() as site:
            self.earlier_run(site)
            with open(writable, "w"):
                pass
            site.page("/home", STILL)
            log = os.path.join(self.logs, "Orvane.log")
            with Shell(home=self.home, mounts=self.read_only(f'mount --bind "{writable}" "{log}"')) as shell:
                shell.window()
                site.report(60, what="the page of the read-only run")
                # The cookies kept so far are read: the user is still signed in.
                sent = site.hits("/home")[-1]["headers"].get("Cookie", "")
                self.assertIn("sid=signed-in", sent)
                with open(writable) as f:
                    lines = f.read()
                warnings = [line for line in lines.splitlines() if "[WARN]" in line]
                for said in ("could not make the log folder " + self.logs + " private: Read-only file system",
                             "could not make " + os.path.join(self.share, APP_ID, "webview") + " private: "
                             "Read-only file system",
                             "cookies.sqlite cannot be written: the cookies kept so far are used, and this run's are "
                             "not kept"):
                    self.assertEqual(sum(said in line for line in warnings), 1, f"{said!r} in\n{lines}")
                close_window(shell.window())
                self.assertEqual(shell.wait_exit(30), 0, lines)
            self.assertNotIn("failed to launch", shell.stderr())

    def test_a_read_only_home_shows_why_the_start_ended(self):
        with self.site() as site:
            self.earlier_run(site)
            with Shell(home=self.home, mounts=self.read_only()) as shell:
                log = os.path.join(self.logs, "Orvane.log")
                reason = f"Orvane desktop failed to launch: failed to open log file {log}: Read-only file system"
                said = read_start_failure(shell)
                self.assertIn(reason, said)
                # Our own tightening of the folder did not end it.
                self.assertNotIn("restrict", said)
                self.assertIsNone(shell.proc.poll(), "the process ended before the user read why")
                close_start_failure(shell)
                self.assertNotEqual(shell.wait_exit(15), 0)
                self.assertIn(reason, shell.stderr())
                self.assertEqual(run("xdotool", "search", "--onlyvisible", "--pid", str(shell.proc.pid)).stdout, "")


if __name__ == "__main__":
    unittest.main(verbosity=2)
