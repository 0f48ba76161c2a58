"""The engine bounds the live site's memory with the shell's settings, and
never by ending a page: a live page that holds 1 GB of its own data (a big
table in memory) keeps working through the engine's checks of its
footprint, in the same web process. The settings are read back from what
the engine does with them: past the strict point a check drops the
back/forward cache, so the page the user came from loads afresh, while at
the engine's own defaults (a limit of 3 GB, strict past half of it) it
would still be kept."""

import re
import unittest

from harness import Shell, ShellTestCase, TestSite, alive, wait_for, web_processes_of

HOME = """<!doctype html><html><head><meta charset="utf-8"><title>Live</title></head><body><p>Home</p>
<script>
// First to the table and back at once, which shows that this page is kept
// in the back/forward cache at all; then forward to stay on the table. Each
// step comes after the load: a navigation during it would replace this page
// in the history.
addEventListener('pageshow', function (e) {
  fetch('/report', {method: 'POST', body: JSON.stringify({page: 'home', persisted: e.persisted})});
  if (!e.persisted && !sessionStorage.getItem('went')) {
    sessionStorage.setItem('went', '1');
    setTimeout(function () { location.href = '/table'; }, 300);
  } else if (e.persisted && !sessionStorage.getItem('forward')) {
    sessionStorage.setItem('forward', '1');
    setTimeout(function () { history.forward(); }, 300);
  }
});
</script></body></html>"""

# 1024 rows of 1 MiB each, every cell written, so all of it is really held;
# every second the page checks rows across the table and asks the site
# whether to go back.
TABLE = """<!doctype html><html><head><meta charset="utf-8"><title>Table</title></head><body><p>Table</p>
<script>
var ROWS = 1024, CELLS = 131072, table = [];
function check() {
  for (var r = 0; r < ROWS; r += 97) {
    var row = table[r];
    if (row[0] !== r || row[CELLS - 1] !== r + CELLS - 1 || row[r % CELLS] !== 2 * r) return false;
  }
  return table.length === ROWS;
}
function report(o) { return fetch('/report', {method: 'POST', body: JSON.stringify(o)}); }
addEventListener('pageshow', function () {
  if (!sessionStorage.getItem('shown')) {
    sessionStorage.setItem('shown', '1');
    setTimeout(function () { history.back(); }, 300);
    return;
  }
  if (table.length) return;
  try {
    for (var r = 0; r < ROWS; r++) {
      var row = new Float64Array(CELLS);
      for (var c = 0; c < CELLS; c++) row[c] = r + c;
      table.push(row);
    }
  } catch (e) {
    report({page: 'table', error: String(e)});
    return;
  }
  var built = performance.now();
  report({page: 'table', built: true, ok: check()});
  setInterval(function () {
    report({page: 'table', held: (performance.now() - built) / 1000, ok: check()});
    fetch('/next').then(function (r) { return r.text(); }).then(function (t) { if (t === 'back') history.back(); });
  }, 1000);
});
</script></body></html>"""


class BigPageTest(ShellTestCase):
    def test_a_page_holding_1_gb_keeps_working_and_the_engine_applies_the_limit(self):
        with TestSite() as site, Shell() as shell:
            site.routes["/home"] = (200, {"Content-Type": "text/html", "Cache-Control": "no-cache"}, HOME)
            site.routes["/table"] = (200, {"Content-Type": "text/html", "Cache-Control": "no-cache"}, TABLE)
            going = {"next": "stay"}
            site.routes["/next"] = lambda record: (200, {"Content-Type": "text/plain", "Cache-Control": "no-store"},
                                                   going["next"])
            first = site.report(60, lambda r: r.get("page") == "home", "the live home")
            self.assertFalse(first["persisted"])
            kept = site.report(60, lambda r: r.get("page") == "home", "the live home again")
            self.assertTrue(kept["persisted"], "the back/forward cache does not keep the home page at all")
            built = site.report(120, lambda r: r.get("page") == "table" and ("built" in r or "error" in r),
                                "the 1 GB table built")
            self.assertEqual(built.get("error"), None, built)
            self.assertTrue(built["ok"], built)
            log = wait_for(lambda: re.search(r"checked every ([0-9.]+) s; caches dropped past (\d+) MiB, all that "
                                             r"can go past (\d+) MiB", shell.log_file()), 10,
                           what="the memory bounds in the log")
            poll, strict = float(log.group(1)), int(log.group(3))
            self.assertLess(strict, 1024, "a 1 GB table must cross the strict point for this test to see it")
            webs = web_processes_of(shell.proc.pid)
            self.assertTrue(webs, "no web process")

            # Through at least two of the engine's checks past the strict
            # point, by the page's own clock: the same document keeps its
            # table whole and answers every second, and no web process took
            # over from another (the splash page's may end, as it does).
            held = 0.0
            while held < 2.5 * poll:
                r = site.report(30, lambda r: r.get("page") != "home", "the table page's next check")
                self.assertNotIn("built", r, "the table page was loaded again")
                self.assertTrue(r["ok"], r)
                self.assertGreaterEqual(r["held"], held)
                held = r["held"]
            self.assertLessEqual(set(web_processes_of(shell.proc.pid)), set(webs))
            self.assertTrue(any(alive(pid) for pid in webs), "no web process left")
            self.assertNotIn("the web process of the page ended", shell.log_file())

            # The page the user came from was dropped from the back/forward
            # cache by a strict check: it loads afresh.
            going["next"] = "back"
            back = site.report(30, lambda r: r.get("page") == "home", "the home page again")
            self.assertFalse(back["persisted"], "the home page was kept: the engine did not apply the strict point")
            self.assertLessEqual(set(web_processes_of(shell.proc.pid)), set(webs))
            self.assertNotIn("the web process of the page ended", shell.log_file())


if __name__ == "__main__":
    unittest.main()
