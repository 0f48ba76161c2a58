"""What the live site keeps between runs, as a browser keeps it, in the TLS
test binary: an HttpOnly cookie with Max-Age, a script's cookie,
localStorage, IndexedDB, a service worker and the HTTP cache are there in
the next run; a session cookie is not. The files are the user's alone. A
cookie file that cannot be read is moved aside, noted with one warning, and
the page loads with an empty jar."""

import os
import stat
import tempfile
import unittest

from harness import (APP_ID, TLS_BIN, TLS_PORT, TLS_SITE, Shell, ShellTestCase, TestSite, close_window, run,
                     wait_for)

STATE = """<!doctype html><meta charset=utf-8><title>state</title><script>
function idb(write) {
  return new Promise(function (done) {
    var open = indexedDB.open('orvane-state', 1);
    open.onupgradeneeded = function () { open.result.createObjectStore('kept'); };
    open.onerror = function () { done('error: ' + open.error); };
    open.onsuccess = function () {
      var db = open.result;
      var tx = db.transaction('kept', write ? 'readwrite' : 'readonly');
      var store = tx.objectStore('kept');
      var request = write ? store.put('indexed-value', 'key') : store.get('key');
      tx.oncomplete = function () { db.close(); done(write ? 'written' : (request.result || null)); };
      tx.onerror = function () { done('error: ' + tx.error); };
    };
  });
}
(async function () {
  var r = {cookie: document.cookie, local: localStorage.getItem('kept')};
  try {
    r.indexed = await idb(false);
    r.workers = (await navigator.serviceWorker.getRegistrations()).map(function (w) { return w.scope; });
    r.cached = await (await fetch('/cached.txt')).text();
    if (!r.local) {
      await fetch('/login');
      document.cookie = 'pref=dark; Max-Age=3600; Path=/; Secure';
      document.cookie = 'session=1; Path=/; Secure';
      localStorage.setItem('kept', 'local-value');
      r.wrote = await idb(true);
      await navigator.serviceWorker.register('/sw.js');
      r.worker = (await navigator.serviceWorker.ready).active ? 'active' : 'not active';
    }
  } catch (e) {
    r.error = String(e);
  }
  await fetch('/report', {method: 'POST', headers: {'Content-Type': 'text/plain'}, body: JSON.stringify(r)});
})();
</script>"""


def cache_holds(folder, marker):
    """Whether a file below folder holds the bytes marker."""
    for root, _, files in os.walk(folder):
        for name in files:
            try:
                with open(os.path.join(root, name), "rb") as f:
                    if marker in f.read():
                        return True
            except OSError:
                continue
    return False


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


class WebState(ShellTestCase):
    def setUp(self):
        super().setUp()
        if not TLS_BIN or not os.path.exists(TLS_BIN):
            self.fail("ORVANE_TLS_BIN does not name the TLS test binary")

    def site(self):
        site = TestSite(TLS_PORT, tls=True)
        site.page("/home", STATE)
        site.routes["/login"] = (200, {"Content-Type": "text/plain", "Cache-Control": "no-store",
                                       "Set-Cookie": "sid=signed-in; Max-Age=3600; Path=/; Secure; HttpOnly"}, "ok")
        site.routes["/cached.txt"] = (200, {"Content-Type": "text/plain", "Cache-Control": "max-age=3600"}, "cached")
        site.routes["/sw.js"] = (200, {"Content-Type": "text/javascript", "Cache-Control": "no-store"},
                                 "self.addEventListener('install', function () { self.skipWaiting(); });")
        return site

    def quit(self, shell):
        close_window(shell.window())
        self.assertEqual(shell.wait_exit(30), 0)

    def test_state_survives_a_restart(self):
        home = tempfile.mkdtemp(prefix="orvane-home-")
        self.addCleanup(lambda: run("rm", "-rf", home))
        with self.site() as site:
            with Shell(home=home, binary=TLS_BIN, trust_test_ca=True) as first:
                report = site.report(60)
                self.assertEqual(report, {"cookie": "", "local": None, "indexed": None, "workers": [],
                                          "cached": "cached", "wrote": "written", "worker": "active"})
                # The engine writes its disk cache a moment after a response,
                # as browsers do; the next run is judged once it has.
                wait_for(lambda: cache_holds(os.path.join(home, ".cache", APP_ID), b"/cached.txt"), 30,
                         what="the response in the disk cache")
                self.quit(first)
            data = os.path.join(home, ".local/share", APP_ID)
            cookies = os.path.join(data, "webview", "cookies.sqlite")
            self.assertEqual(mode(cookies), 0o600)
            for folder in (data, os.path.join(data, "webview"), os.path.join(home, ".cache", APP_ID, "webview")):
                self.assertEqual(mode(folder), 0o700, folder)
            served = len(site.hits("/cached.txt"))

            with Shell(home=home, binary=TLS_BIN, trust_test_ca=True) as second:
                report = site.report(60)
                self.addCleanup(lambda: self._outcome.success or print(second.log_file()[-3000:]))
                # The script sees its own cookie; the session cookie ended
                # with the first run.
                self.assertEqual(report, {"cookie": "pref=dark", "local": "local-value", "indexed": "indexed-value",
                                          "workers": [TLS_SITE + "/"], "cached": "cached"})
                # The HttpOnly cookie went with the page's request.
                sent = site.hits("/home")[-1]["headers"].get("Cookie", "")
                self.assertEqual(sorted(c.strip() for c in sent.split(";")), ["pref=dark", "sid=signed-in"])
                # From the HTTP cache: the site was not asked again.
                self.assertEqual(len(site.hits("/cached.txt")), served)

    def test_a_cookie_file_that_cannot_be_read_is_moved_aside(self):
        garbage = b"this is no database " * 200
        home = tempfile.mkdtemp(prefix="orvane-home-")
        self.addCleanup(lambda: run("rm", "-rf", home))
        webview = os.path.join(home, ".local/share", APP_ID, "webview")
        os.makedirs(webview, exist_ok=True)
        cookies = os.path.join(webview, "cookies.sqlite")
        with open(cookies, "wb") as f:
            f.write(garbage)
        with self.site() as site, Shell(home=home, binary=TLS_BIN, trust_test_ca=True) as shell:
            report = site.report(60)
            self.assertEqual(report["cookie"], "")
            self.assertNotIn("error", report)
            log = shell.log_file()
            self.assertEqual(log.count("the cookie file could not be read"), 1, log)
            warnings = [line for line in log.splitlines() if "[WARN]" in line and "cookie" in line]
            self.assertEqual(len(warnings), 1, log)
            with open(cookies + ".corrupt", "rb") as f:
                self.assertEqual(f.read(), garbage)
            # The new jar works: the cookies of this run are kept in it.
            self.quit(shell)
            with open(cookies, "rb") as f:
                self.assertIn(b"signed-in", f.read())


if __name__ == "__main__":
    unittest.main(verbosity=2)
