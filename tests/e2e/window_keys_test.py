"""The keys a desktop app answers, pressed as a user presses them (xdotool)
in the test program against a loopback live site: find in page (the bar's
count read over the accessibility bus), a page that takes Ctrl+F itself,
zoom from the keyboard and Ctrl+scroll (the page's CSS width, kept across a
restart, our own pages at 100 %), reload (a second load at the site; a
page that answered a form asks first) and Ctrl+Q (the tray's exit)."""

import glob
import os
import shutil
import tempfile
import unittest

import page_a11y
from harness import SITE, Shell, ShellTestCase, TestSite, geometry, run, wait_for

REPORT = """function report(r) {
  return fetch('/report', {method: 'POST', headers: {'Content-Type': 'text/plain'}, body: JSON.stringify(r)});
}"""

# Three needles, and the page's own view of what is selected and typed.
NEEDLES = """<!doctype html><meta charset=utf-8><title>needles</title>
<p id=a>The first needle is here.</p><p>Some hay.</p><p id=b>A second Needle there.</p>
<p>More hay.</p><p id=c>And a third NEEDLE at the end.</p>
<script>
REPORT
document.addEventListener('selectionchange', function () {
  var s = getSelection();
  if (!s.rangeCount || s.isCollapsed) { report({selected: null}); return; }
  report({selected: s.toString(), in: s.anchorNode.parentNode.id});
});
document.addEventListener('keydown', function (e) {
  if (e.key.length === 1) report({key: e.key});
  if (e.ctrlKey && e.key === 'f' && location.hash === '#mine') {
    e.preventDefault();
    report({took: 'ctrl+f'});
  }
});
report({ready: location.hash});
</script>""".replace("REPORT", REPORT)

# The page's CSS width, at load and after each change; with #mine it takes
# Ctrl+scroll for itself.
WIDTH = """<!doctype html><meta charset=utf-8><title>width</title><body style="height: 3000px">
<script>
REPORT
report({width: innerWidth, load: true});
addEventListener('resize', function () { report({width: innerWidth}); });
addEventListener('wheel', function (e) {
  if (!e.ctrlKey) return;
  report({wheel: e.deltaY < 0 ? 'up' : 'down'});
  if (location.hash === '#mine') e.preventDefault();
}, {passive: false});
</script>""".replace("REPORT", REPORT)

FORM = """<!doctype html><meta charset=utf-8><title>form</title>
<form method=post action="/answer"><input name=item value=chair></form>
<script>REPORT
report({form: location.pathname});
if (location.pathname === '/home') document.forms[0].submit();
</script>""".replace("REPORT", REPORT)


def find_bar(pid):
    """The find bar's field and count as they show now, or None when it is closed."""
    widgets = page_a11y.shell_widgets(pid)
    field = next((w for w in widgets if w.role == "entry" and w.name == "Find in page"), None)
    if field is None:
        return None
    after = widgets[widgets.index(field) + 1:]
    count = next((w.text or w.name for w in after if w.role == "label"), "")
    return {"text": field.text, "count": count}


def shown_labels(pid):
    return [w.text or w.name for w in page_a11y.shell_widgets(pid) if w.role == "label"]


class WindowKeys(ShellTestCase):
    def key(self, *keys):
        run("xdotool", "key", "--clearmodifiers", "--delay", "60", *keys)

    def start(self, site, home=None, path="/home"):
        shell = Shell(home=home).start()
        self.addCleanup(shell.stop)
        self.addCleanup(lambda: self._outcome.success or print(shell.log_file()[-3000:], shell.stderr()[-2000:]))
        wid = shell.window()
        return shell, wid

    def focus(self, wid):
        run("xdotool", "windowactivate", "--sync", wid)

    def test_find_in_page(self):
        with TestSite() as site:
            site.page("/home", NEEDLES)
            shell, wid = self.start(site)
            site.report(60, lambda r: "ready" in r)
            self.focus(wid)
            pid = shell.proc.pid
            self.assertIsNone(find_bar(pid))

            self.key("ctrl+f")
            wait_for(lambda: find_bar(pid), 15, what="the find bar")
            run("xdotool", "type", "--delay", "60", "needle")
            # As typed, case-insensitive: the first needle is selected in the page.
            wait_for(lambda: (find_bar(pid) or {}).get("count") == "1 of 3", 15, what="1 of 3")
            self.assertEqual(site.report(15, lambda r: r.get("selected") == "needle"), {"selected": "needle",
                                                                                        "in": "a"})
            # Typed into the bar, not the page.
            self.assertEqual(find_bar(pid)["text"], "needle")

            steps = [("Return", "2 of 3", "Needle", "b"), ("Return", "3 of 3", "NEEDLE", "c"),
                     ("Return", "1 of 3", "needle", "a"),  # wraps around
                     ("shift+Return", "3 of 3", "NEEDLE", "c"), ("F3", "1 of 3", "needle", "a"),
                     ("ctrl+g", "2 of 3", "Needle", "b"), ("ctrl+shift+g", "1 of 3", "needle", "a"),
                     ("shift+F3", "3 of 3", "NEEDLE", "c")]
            for keys, count, selected, where in steps:
                self.key(keys)
                wait_for(lambda: (find_bar(pid) or {}).get("count") == count, 15, what=f"{count} after {keys}")
                self.assertEqual(site.report(15, lambda r: r.get("in") == where and "selected" in r)["selected"],
                                 selected)

            run("xdotool", "type", "--delay", "60", "s")
            wait_for(lambda: (find_bar(pid) or {}).get("count") == "No matches", 15, what="No matches")

            # Escape closes the bar and gives the page its keys back.
            self.key("Escape")
            wait_for(lambda: find_bar(pid) is None, 15, what="the find bar to close")
            self.key("k")
            self.assertEqual(site.report(15, lambda r: "key" in r), {"key": "k"})

            # The bar opens again with its text, which a new search replaces.
            self.key("ctrl+f")
            wait_for(lambda: (find_bar(pid) or {}).get("text") == "needles", 15, what="the bar with its text")
            run("xdotool", "type", "--delay", "60", "hay")
            wait_for(lambda: (find_bar(pid) or {}).get("count") == "1 of 2", 15, what="1 of 2 for hay")

    def test_a_page_that_takes_ctrl_f_keeps_it(self):
        with TestSite() as site:
            site.routes["/home"] = (302, {"Location": "/needles#mine"}, b"")
            site.page("/needles", NEEDLES)
            shell, wid = self.start(site)
            site.report(60, lambda r: r.get("ready") == "#mine")
            self.focus(wid)
            pid = shell.proc.pid
            self.key("ctrl+f")
            self.assertEqual(site.report(15, lambda r: "took" in r), {"took": "ctrl+f"})
            # The page's answers come in order: once Ctrl+0, which it leaves
            # alone, has shown the zoom level, the shell has long had its
            # answer about Ctrl+F, and opened nothing.
            self.key("ctrl+0")
            wait_for(lambda: "100 %" in shown_labels(pid), 15, what="the zoom level after Ctrl+0")
            self.assertIsNone(find_bar(pid))
            self.key("ctrl+g")
            wait_for(lambda: find_bar(pid), 15, what="the find bar after Ctrl+G")

    def test_zoom_is_kept_for_the_live_site(self):
        home = tempfile.mkdtemp(prefix="orvane-home-")
        self.addCleanup(shutil.rmtree, home, True)
        with TestSite() as site:
            site.page("/home", WIDTH)
            shell, wid = self.start(site, home=home)
            width = site.report(60, lambda r: r.get("load"))["width"]
            self.focus(wid)
            pid = shell.proc.pid

            def width_at(percent, what):
                expected = round(width * 100 / percent)
                got = site.report(15, lambda r: "width" in r and abs(r["width"] - expected) <= 1,
                                  what=f"the page's width at {percent} % ({expected}) after {what}")
                return got["width"]

            for keys, percent in (("ctrl+plus", 110), ("ctrl+equal", 125), ("ctrl+minus", 110),
                                  ("ctrl+minus", 100), ("ctrl+minus", 90), ("ctrl+0", 100), ("ctrl+plus", 110)):
                self.key(keys)
                width_at(percent, keys)
                wait_for(lambda: f"{percent} %" in shown_labels(pid), 10, what=f"the level {percent} % shown")
            wait_for(lambda: not any(label.endswith(" %") for label in shown_labels(pid)), 10,
                     what="the level to go after a moment")

            # Ctrl+scroll: the page sees it first; left alone it zooms.
            x, y, w, h = geometry(wid)
            run("xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2))
            run("xdotool", "keydown", "ctrl", "click", "4", "keyup", "ctrl")
            self.assertEqual(site.report(15, lambda r: "wheel" in r), {"wheel": "up"})
            width_at(125, "Ctrl+scroll up")
            run("xdotool", "keydown", "ctrl", "click", "5", "keyup", "ctrl")
            width_at(110, "Ctrl+scroll down")
            shell.stop()

            # The next run shows the live site at its level; a page that takes
            # Ctrl+scroll keeps it and nothing zooms.
            site.routes["/home"] = (302, {"Location": "/width#mine"}, b"")
            site.page("/width", WIDTH)
            shell, wid = self.start(site, home=home)
            kept = site.report(60, lambda r: "width" in r and r["width"] != width)
            self.assertLessEqual(abs(kept["width"] - round(width / 1.1)), 1, kept)
            self.focus(wid)
            x, y, w, h = geometry(wid)
            run("xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2))
            run("xdotool", "keydown", "ctrl", "click", "4", "keyup", "ctrl")
            self.assertEqual(site.report(15, lambda r: "wheel" in r), {"wheel": "up"})
            # The next key's answer comes after the wheel's: nothing zoomed.
            self.key("ctrl+plus")
            self.assertEqual(site.report(15, lambda r: "width" in r)["width"], round(width / 1.25))
            shell.stop()

            # The shell's own pages stay at 100 %, and the zoom keys leave them so.
            own = "orvane://localhost/e2e/width.html?site=" + SITE
            site.page("/home", f"<!doctype html><script>location.replace({own!r});</script>")
            shell, wid = self.start(site, home=home)
            # (The level of a page is set as it commits, so its first layout
            # may still have the last page's; a resize follows at once.)
            site.report(60, lambda r: r.get("own_width") == width, what="our page at 100 %")
            self.focus(wid)
            self.key("ctrl+plus", "k")
            # The key after it reached the page, and nothing was resized.
            self.assertEqual(site.report(15, lambda r: "own_key" in r or "own_width" in r), {"own_key": "k"})

    def test_reload_and_quit(self):
        runtime = tempfile.mkdtemp(prefix="orvane-runtime-")
        self.addCleanup(shutil.rmtree, runtime, True)
        with TestSite() as site:
            site.page("/home", WIDTH)
            shell = Shell(env={"XDG_RUNTIME_DIR": runtime}).start()
            self.addCleanup(shell.stop)
            wid = shell.window()
            site.report(60, lambda r: r.get("load"))
            self.focus(wid)
            self.key("ctrl+r")
            site.report(15, lambda r: r.get("load"), what="the page loaded again after Ctrl+R")
            self.key("F5")
            site.report(15, lambda r: r.get("load"), what="the page loaded again after F5")
            self.key("ctrl+shift+r")
            site.report(15, lambda r: r.get("load"), what="the page loaded again after Ctrl+Shift+R")
            loads = site.hits("/home")
            self.assertEqual(len(loads), 4)
            # Past the cache, as a browser's hard reload.
            self.assertEqual(loads[-1]["headers"].get("Cache-Control"), "no-cache")

            # Ctrl+Q ends the program as the tray's Quit does: status 0, once
            # the exit has run (it removes the tray's icon files).
            self.assertTrue(glob.glob(os.path.join(runtime, "orvane-tray-*")))
            self.key("ctrl+q")
            shell.expect_exit(0, 15)
            self.assertEqual(glob.glob(os.path.join(runtime, "orvane-tray-*")), [])

    def test_reload_on_the_offline_page_is_its_retry_and_find_works_there(self):
        # Nothing listens at first: the live site's load fails, and the
        # offline page shows.
        shell = Shell().start()
        self.addCleanup(shell.stop)
        wid = shell.window()
        wait_for(lambda: "could not load" in shell.log_file(), 60, what="the failed load")
        wait_for(lambda: (p := page_a11y.page(shell.proc.pid)) and "Retry" in p.buttons, 30,
                 what="the offline page")
        # Find works on our own pages too.
        self.focus(wid)
        self.key("ctrl+f")
        wait_for(lambda: find_bar(shell.proc.pid), 15, what="the find bar")
        run("xdotool", "type", "--delay", "60", "orvane")
        wait_for(lambda: (find_bar(shell.proc.pid) or {}).get("count") == "1 of 2", 15, what="1 of 2 on our page")
        self.key("Escape")
        wait_for(lambda: find_bar(shell.proc.pid) is None, 15, what="the find bar to close")
        with TestSite() as site:
            site.page("/home", WIDTH)
            self.key("ctrl+r")
            wait_for(lambda: "the user asked to try http://127.0.0.1" in shell.log_file(), 15,
                     what="the offline page's Retry")
            site.report(30, lambda r: r.get("load"), what="the live site after Retry")

    def test_a_form_is_not_sent_again_without_asking(self):
        with TestSite() as site:
            site.page("/home", FORM)
            site.page("/answer", FORM)
            shell, wid = self.start(site)
            site.report(60, lambda r: r.get("form") == "/answer")
            self.assertEqual([r["method"] for r in site.hits("/answer")], ["POST"])
            self.focus(wid)
            for answer, methods in (("alt+s", ["POST", "POST"]), ("alt+l", ["POST", "POST", "GET"])):
                self.key("ctrl+r")
                dialog = shell.window(30, "^Send the form again\\?$")
                self.assertEqual([r["method"] for r in site.hits("/answer")], methods[:-1])
                # "Send Again" sends it once more; "Load Without the Form"
                # loads the address alone.
                run("xdotool", "windowactivate", "--sync", dialog)
                self.key(answer)
                site.report(15, lambda r: r.get("form") == "/answer", what=f"the answer loaded again after {answer}")
                self.assertEqual([r["method"] for r in site.hits("/answer")], methods)
                wait_for(lambda: not run("xdotool", "search", "--onlyvisible", "--name",
                                         "^Send the form again\\?$").stdout.split(), 15, what="the question gone")
                self.focus(wid)


if __name__ == "__main__":
    unittest.main(verbosity=2)
