"""A kill never signs the user out: when the shell and its engine
processes are killed while the live site writes cookies, or a writer of the
jar is killed in its transaction, SQLite's journal is left beside an intact
jar; the next start rolls it back as SQLite itself recovers, keeps the jar
and sends the signed-in cookie, with nothing moved aside and no warning."""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from harness import (APP_ID, Journal, Shell, ShellTestCase, TestSite, close_window, descendants, run, terminate,
                     wait_for)

# Signs in, then sets cookies as fast as it can: by script and by the
# answers of requests, each of which the engine writes to its jar.
CHURN = """<!doctype html><meta charset=utf-8><title>churn</title><script>
(async function () {
  await fetch('/login');
  await fetch('/report', {method: 'POST', body: JSON.stringify({churning: true})});
  for (var i = 0; ; i++) {
    document.cookie = 'c' + (i % 40) + '=' + i + '-' + 'x'.repeat(200) + '; Max-Age=3600; Path=/';
    if (i % 10 === 0) {
      await fetch('/churn?i=' + i);
    }
  }
})();
</script>"""

# Signs in and does nothing more.
LOGIN = """<!doctype html><meta charset=utf-8><title>login</title><script>
fetch('/login').then(function () {
  return fetch('/report', {method: 'POST', body: JSON.stringify({signed: true})});
});
</script>"""

# The next start's page: only says what it has.
STILL = """<!doctype html><meta charset=utf-8><title>still</title><script>
fetch('/report', {method: 'POST', body: JSON.stringify({cookie: document.cookie})});
</script>"""

# A writer of the jar, killed in its transaction: more changes than its
# cache holds, so some reach the file before the kill and the journal is hot.
KILLED_WRITER = """
import os, signal, sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("PRAGMA cache_size = 2")
db.execute("BEGIN")
db.execute("UPDATE moz_cookies SET value = 'half-written' WHERE name = 'sid'")
for i in range(400):
    db.execute("INSERT INTO moz_cookies (name, value, host, path, expiry) VALUES (?, ?, '127.0.0.1', '/', 4102444800)",
               ("n%d" % i, "v" * 1000))
os.kill(os.getpid(), signal.SIGKILL)
"""


def program_of(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")[0]
    except OSError:
        return b""


def hot(journal):
    try:
        return os.path.getsize(journal) > 0
    except OSError:
        return False


class CookieJarKillTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.home = tempfile.mkdtemp(prefix="orvane-home-")
        self.addCleanup(lambda: run("rm", "-rf", self.home))
        webview = os.path.join(self.home, ".local/share", APP_ID, "webview")
        self.jar = os.path.join(webview, "cookies.sqlite")
        self.journal = self.jar + "-journal"

    def site(self):
        site = TestSite()
        site.routes["/login"] = (200, {"Content-Type": "text/plain", "Cache-Control": "no-store",
                                       "Set-Cookie": "sid=signed-in; Max-Age=3600; Path=/; HttpOnly"}, "ok")

        def churn(record):
            i = record["path"].split("=")[-1]
            return (200, {"Content-Type": "text/plain", "Cache-Control": "no-store",
                          "Set-Cookie": f"seen={i}; Max-Age=3600; Path=/"}, "ok")
        site.routes["/churn"] = churn
        return site

    def kill_while_writing(self, site):
        """Runs the shell until the site is writing cookies and kills it and
        its engine processes in the middle of one of the engine's writes of
        its jar; True when the kill left the journal behind."""
        shell = Shell(home=self.home).start()
        try:
            site.page("/home", CHURN)
            site.report(60, what="the page signed in")
            wait_for(lambda: len(site.hits("/churn")) >= 20, 30, 0.05, "the site writing cookies")
            pids = descendants([shell.proc.pid])
            writers = [pid for pid in pids if program_of(pid).endswith(b"WebKitNetworkProcess")]
            self.assertEqual(len(writers), 1, [program_of(pid) for pid in pids])
            # The engine writes its jar in many short transactions: the
            # writer is frozen the moment its journal is there, and killed
            # with the rest when it was frozen inside the transaction.
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                if hot(self.journal):
                    os.kill(writers[0], signal.SIGSTOP)
                    if hot(self.journal):
                        break
                    os.kill(writers[0], signal.SIGCONT)
                time.sleep(0.001)
            for pid in pids:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            Journal.note(f"killed the shell and its engine processes {pids}")
            shell.wait_exit(15)
            terminate(pids, timeout=5)
            return hot(self.journal)
        finally:
            shell.stop()

    def signed_in_start(self, site):
        """The next start: the jar kept, the signed-in cookie sent, no warning."""
        site.page("/home", STILL)
        with Shell(home=self.home) as shell:
            report = site.report(60, what="the page of the next start")
            self.assertNotIn("half-written", str(report))
            sent = site.hits("/home")[-1]["headers"].get("Cookie", "")
            self.assertIn("sid=signed-in", sent)
            self.assertFalse(os.path.exists(self.jar + ".corrupt"), os.listdir(os.path.dirname(self.jar)))
            log = shell.log_file()
            self.assertNotIn("cookie file", log)
            close_window(shell.window())
            self.assertEqual(shell.wait_exit(30), 0)

    def test_a_kill_while_the_site_writes_cookies_keeps_the_jar(self):
        with self.site() as site:
            left = False
            for _ in range(3):
                if self.kill_while_writing(site):
                    left = True
                    break
            self.assertTrue(left, "no kill left the jar's journal behind")
            Journal.note(f"the kill left a journal of {os.path.getsize(self.journal)} bytes")
            self.signed_in_start(site)
            self.assertFalse(os.path.exists(self.journal))

    def test_the_journal_of_a_writer_killed_in_its_transaction_is_rolled_back(self):
        with self.site() as site:
            # A jar as the engine writes it, then a writer killed in its
            # transaction over it.
            site.page("/home", LOGIN)
            with Shell(home=self.home) as first:
                site.report(60, what="the page signed in")
                close_window(first.window())
                self.assertEqual(first.wait_exit(30), 0)
            self.assertFalse(os.path.exists(self.journal))
            writer = subprocess.run([sys.executable, "-c", KILLED_WRITER, self.jar], capture_output=True, text=True,
                                    timeout=60)
            self.assertEqual(writer.returncode, -signal.SIGKILL, writer.stderr)
            self.assertTrue(hot(self.journal))
            # A read-only look cannot roll it back.
            readonly = subprocess.run([sys.executable, "-c", "import sqlite3, sys; sqlite3.connect('file:' + "
                                       "sys.argv[1] + '?mode=ro', uri=True).execute('PRAGMA quick_check')", self.jar],
                                      capture_output=True, text=True, timeout=60)
            self.assertIn("readonly", readonly.stderr)
            self.signed_in_start(site)
            self.assertFalse(os.path.exists(self.journal))


if __name__ == "__main__":
    unittest.main(verbosity=2)
