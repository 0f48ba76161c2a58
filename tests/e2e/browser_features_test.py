"""Browser features the live site uses, each driven by real input (xdotool)
in the TLS test binary: the async clipboard writes to and reads from the
desktop's clipboard; fullscreen fills the screen and Escape restores the
former size; window.print() opens the print dialog; a file input opens the
file chooser; a file dragged from another desktop window arrives as a drop;
a misspelled word offers suggestions in the context menu (the spell checker
starts at the first key press, and checks the first word typed), and a link's
menu opens it in the desktop's browser. And an audio clip plays through the
session's sound server (a null sink), its currentTime advancing."""

import os
import secrets
import subprocess
import sys
import tempfile
import time
import unittest

from harness import (FOREIGN_HTTP_PORT, SOURCE_DIR, TLS_BIN, TLS_PORT, TLS_SITE, Shell, ShellTestCase, TestSite,
                     geometry, run, screen_size, wait_for, window_state)
from page_a11y import menu_items
from stand_ins import Browser

ELSEWHERE = f"https://localhost:{FOREIGN_HTTP_PORT}/elsewhere"

PAGE = """<!doctype html><meta charset=utf-8><title>features</title>
<style>
  body { margin: 0; font: 16px sans-serif; }
  #copy, #paste, #full, #print, #file, #text, #link, #drop { position: absolute; left: 20px; width: 300px; height: 40px; }
  #copy { top: 20px; } #paste { top: 80px; } #full { top: 140px; } #print { top: 200px; } #file { top: 260px; }
  #text { top: 320px; height: 60px; font-size: 20px; border: 1px solid #888; } #link { top: 410px; font-size: 20px; }
  #drop { top: 470px; width: 500px; height: 200px; border: 2px dashed #888; }
</style>
<button id=copy>copy</button><button id=paste>paste</button><button id=full>fullscreen</button>
<button id=print>print</button><input id=file type=file><div id=text contenteditable=true spellcheck=true></div>
<a id=link href="ELSEWHERE">a link</a><div id=drop>drop here</div>
<script>
function report(r) {
  return fetch('/report', {method: 'POST', headers: {'Content-Type': 'text/plain'}, body: JSON.stringify(r)});
}
function $(id) { return document.getElementById(id); }
$('copy').onclick = function () {
  navigator.clipboard.writeText('COPIED').then(function () { report({copy: 'ok'}); },
                                               function (e) { report({copy: e.name}); });
};
$('paste').onclick = function () {
  navigator.clipboard.readText().then(function (t) { report({paste: t}); },
                                      function (e) { report({paste: 'refused: ' + e.name}); });
};
$('full').onclick = function () {
  document.documentElement.requestFullscreen().catch(function (e) { report({fullscreen: e.name}); });
};
document.onfullscreenchange = function () { report({fullscreen: !!document.fullscreenElement}); };
$('print').onclick = function () { window.print(); report({print: 'returned'}); };
// The text, and where its first word is on the page.
$('text').oninput = function () {
  var node = $('text').firstChild, word = null;
  if (node && node.nodeType === Node.TEXT_NODE) {
    var range = document.createRange();
    range.setStart(node, 0);
    range.setEnd(node, Math.min(4, node.length));
    var box = range.getBoundingClientRect();
    word = [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];
  }
  report({text: $('text').textContent.replace(/\u00a0/g, ' '), word: word});
};
var over = false;
$('drop').ondragover = function (e) {
  e.preventDefault();
  if (!over) { over = true; report({dragover: true}); }
};
$('drop').ondrop = function (e) {
  e.preventDefault();
  report({drop: Array.from(e.dataTransfer.files).map(function (f) { return f.name; }),
          types: Array.from(e.dataTransfer.types)});
};
var layout = {};
['copy', 'paste', 'full', 'print', 'file', 'text', 'link', 'drop'].forEach(function (id) {
  var r = $(id).getBoundingClientRect();
  layout[id] = [Math.round(r.left + 30), Math.round(r.top + r.height / 2)];
});
report({layout: layout});
</script>"""

AUDIO = """<!doctype html><meta charset=utf-8><title>audio</title>
<style>#play { position: absolute; left: 20px; top: 20px; width: 300px; height: 40px; }</style>
<button id=play>play</button><audio id=clip src="/tone.ogg" loop></audio><script>
var clip = document.getElementById('clip');
function report(r) {
  return fetch('/report', {method: 'POST', headers: {'Content-Type': 'text/plain'}, body: JSON.stringify(r)});
}
clip.onplaying = function () { report({playing: clip.currentTime}); };
clip.onerror = function () { report({error: clip.error && clip.error.code}); };
var told = false;
clip.ontimeupdate = function () {
  if (!told && clip.currentTime > 1.0) { told = true; report({advanced: clip.currentTime}); }
};
// Sound starts from the user's click, as browsers require.
document.getElementById('play').onclick = function () {
  clip.play().catch(function (e) { report({error: e.name}); });
};
report({ready: true});
</script>"""


def ranged(body, content_type):
    """A route that answers byte ranges as media players ask for them."""
    def answer(record):
        wanted = record["headers"].get("Range", "")
        if not wanted.startswith("bytes="):
            return 200, {"Content-Type": content_type, "Accept-Ranges": "bytes"}, body
        first, _, last = wanted[len("bytes="):].partition("-")
        first, last = int(first or 0), int(last) if last else len(body) - 1
        return 206, {"Content-Type": content_type, "Accept-Ranges": "bytes",
                     "Content-Range": f"bytes {first}-{last}/{len(body)}"}, body[first:last + 1]
    return answer


def suggest_and_correct(test, shell, site, wid, typed_check=lambda: None):
    """Types a misspelled word into the focused field, waits for the context
    menu to offer suggestions for it, and picks the first. typed_check runs
    once the page has the word."""
    run("xdotool", "type", "--delay", "50", "helo ")
    typed = site.report(30, lambda r: r.get("text") == "helo ")
    typed_check()
    x, y, _, _ = geometry(wid)

    def suggestions_shown():
        # The spell checker marks the word a moment after it is
        # typed; a menu opened before that offers no suggestion
        # and is closed to try again.
        run("xdotool", "mousemove", "--sync", str(x + typed["word"][0]), str(y + typed["word"][1]), "click", "3")
        try:
            items = wait_for(lambda: menu_items(shell.proc.pid), 15, what="the context menu")
        except AssertionError:
            items = []
        if "Ignore Spelling" in items:
            return items
        run("xdotool", "key", "Escape")
        wait_for(lambda: not menu_items(shell.proc.pid), 15, what="the context menu to close")
        return None

    items = wait_for(suggestions_shown, 60, 0.5, "spelling suggestions in the context menu")
    test.assertNotIn("Inspect Element", items)
    # The first item is the spell checker's first suggestion.
    run("xdotool", "key", "--delay", "200", "Down", "Return")
    corrected = site.report(30, lambda r: "text" in r and r["text"] != "helo ")["text"]
    word = corrected.strip()
    test.assertTrue(word.isalpha() and word != "helo", corrected)


class BrowserFeatures(ShellTestCase):
    def setUp(self):
        super().setUp()
        if not TLS_BIN or not os.path.exists(TLS_BIN):
            self.fail("ORVANE_TLS_BIN does not name the TLS test binary")

    def gone(self, pattern, timeout=15.0):
        wait_for(lambda: not run("xdotool", "search", "--onlyvisible", "--name", pattern).stdout.split(), timeout,
                 0.1, f"no window named {pattern}")

    def test_features_from_real_input(self):
        copied = "copied-" + secrets.token_hex(4)
        pasted = "pasted-" + secrets.token_hex(4)
        browser = Browser()
        tmp = tempfile.mkdtemp(prefix="orvane-drop-")
        dropped = os.path.join(tmp, "report-2024.pdf")
        with open(dropped, "wb") as f:
            f.write(b"%PDF-1.4\n")
        holders = []
        self.addCleanup(lambda: [(p.kill(), p.wait()) for p in holders])
        with TestSite(TLS_PORT, tls=True) as site, \
                Shell(binary=TLS_BIN, trust_test_ca=True, env={"PATH": browser.dir + ":" + os.environ["PATH"]}) \
                as shell:
            self.addCleanup(lambda: self._outcome.success or print(shell.log_file()[-3000:], shell.stderr()[-3000:]))
            site.page("/home", PAGE.replace("COPIED", copied).replace("ELSEWHERE", ELSEWHERE))
            wid = shell.window()
            layout = site.report(60, lambda r: "layout" in r)["layout"]
            run("xdotool", "windowactivate", "--sync", wid)

            def point(name):
                x, y, _, _ = geometry(wid)
                return x + layout[name][0], y + layout[name][1]

            def click(name, button="1"):
                x, y = point(name)
                run("xdotool", "mousemove", "--sync", str(x), str(y), "click", button)

            with self.subTest("clipboard write"):
                click("copy")
                self.assertEqual(site.report(30, lambda r: "copy" in r), {"copy": "ok"})
                wait_for(lambda: run("xclip", "-o", "-selection", "clipboard").stdout == copied, 15,
                         what="the text on the desktop's clipboard")

            with self.subTest("clipboard read"):
                # Offered as desktop programs offer text (the engine reads
                # text/plain, not the older X string targets alone).
                holder = subprocess.Popen(["xclip", "-quiet", "-i", "-selection", "clipboard", "-t",
                                           "text/plain;charset=utf-8"],
                                          stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                holders.append(holder)
                holder.stdin.write(pasted.encode())
                holder.stdin.close()
                wait_for(lambda: run("xclip", "-o", "-selection", "clipboard").stdout == pasted, 15,
                         what="the test's text on the clipboard")
                click("paste")
                self.assertEqual(site.report(30, lambda r: "paste" in r), {"paste": pasted})

            with self.subTest("fullscreen, then Escape"):
                before = geometry(wid)[2:]
                click("full")
                self.assertEqual(site.report(30, lambda r: "fullscreen" in r), {"fullscreen": True})
                wait_for(lambda: "_NET_WM_STATE_FULLSCREEN" in window_state(wid)
                         and geometry(wid)[2:] == screen_size(), 15, what="a fullscreen window")
                run("xdotool", "key", "Escape")
                self.assertEqual(site.report(30, lambda r: "fullscreen" in r), {"fullscreen": False})
                wait_for(lambda: "_NET_WM_STATE_FULLSCREEN" not in window_state(wid)
                         and geometry(wid)[2:] == before, 15, what="the window back at its former size")

            with self.subTest("print dialog"):
                click("print")
                dialog = shell.window(30, "^Print$")
                run("xdotool", "windowactivate", "--sync", dialog)
                run("xdotool", "key", "Escape")
                self.assertEqual(site.report(30, lambda r: "print" in r), {"print": "returned"})
                self.gone("^Print$")

            with self.subTest("file chooser"):
                click("file")
                chooser = shell.window(30, "^(Select File|Open File|Upload File)s?$")
                run("xdotool", "windowactivate", "--sync", chooser)
                run("xdotool", "key", "Escape")
                self.gone("^(Select File|Open File|Upload File)s?$")

            with self.subTest("a file dropped from the desktop"):
                source = subprocess.Popen([sys.executable, os.path.join(SOURCE_DIR, "tests", "e2e", "support", "drag_source.py"),
                                           "file://" + dropped, "1680", "40"],
                                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
                holders.append(source)
                self.assertEqual(source.stdout.readline().strip(), "ready")
                drag = wait_for(lambda: (run("xdotool", "search", "--onlyvisible", "--name", "^orvane-drag-source$")
                                         .stdout.split() or [None])[-1], 15, what="the drag source window")
                sx, sy, sw, sh = geometry(drag)
                tx, ty = point("drop")

                def drag_onto_page():
                    run("xdotool", "mousemove", "--sync", str(sx + sw // 2), str(sy + sh // 2), "mousedown", "1")
                    # Past the toolkit's drag threshold, then across to the page.
                    for step in range(1, 11):
                        x = sx + sw // 2 + (tx - sx - sw // 2) * step // 10
                        y = sy + sh // 2 + (ty - sy - sh // 2) * step // 10
                        run("xdotool", "mousemove", "--sync", str(x), str(y))
                    # Released only once the page has taken the drag: the
                    # pointer keeps moving over it meanwhile, as a hand does.
                    deadline = time.monotonic() + 10
                    while time.monotonic() < deadline:
                        try:
                            site.report(0.5, lambda r: "dragover" in r)
                            run("xdotool", "mousemove", "--sync", str(tx + 10), str(ty + 10))
                            run("xdotool", "mouseup", "1")
                            return True
                        except AssertionError:
                            run("xdotool", "mousemove", "--sync", str(tx + (time.monotonic_ns() // 1000) % 7),
                                str(ty))
                    # The press or the drag's start got lost: let go, try anew.
                    run("xdotool", "mouseup", "1")
                    return False

                wait_for(drag_onto_page, 60, 0.5, "the page to take the dragged file")
                # The drop reaches the page with the file's URI list. This
                # engine version hands the page no File for a drag from
                # another program, so the list of files is not asserted.
                self.assertIn("text/uri-list", site.report(30, lambda r: "drop" in r)["types"])

            with self.subTest("spelling suggestions in the context menu"):
                run("xdotool", "windowactivate", "--sync", wid)
                click("text")
                suggest_and_correct(self, shell, site, wid)

            with self.subTest("a link's menu opens it in the desktop's browser"):
                click("link", "3")
                # Nothing that would open the link inside the window.
                self.assertEqual(wait_for(lambda: menu_items(shell.proc.pid), 15, what="the link's menu"),
                                 ["Open Link in Browser", "Copy Link Location"])
                run("xdotool", "key", "--delay", "200", "Down", "Return")
                wait_for(lambda: browser.calls(), 15, what="the browser call")
                self.assertEqual(browser.calls(), [[ELSEWHERE]])
                click("link", "3")
                run("xdotool", "key", "--delay", "200", "Down", "Down", "Return")
                wait_for(lambda: run("xclip", "-o", "-selection", "clipboard").stdout == ELSEWHERE, 15,
                         what="the link copied to the clipboard")

    def test_spelling_starts_at_the_first_key_press(self):
        # The dictionary is loaded when the user first types, not at start,
        # and the very first word typed is checked all the same.
        with TestSite(TLS_PORT, tls=True) as site, Shell(binary=TLS_BIN, trust_test_ca=True) as shell:
            self.addCleanup(lambda: self._outcome.success or print(shell.log_file()[-3000:], shell.stderr()[-3000:]))
            site.page("/home", PAGE)
            wid = shell.window()
            layout = site.report(60, lambda r: "layout" in r)["layout"]
            run("xdotool", "windowactivate", "--sync", wid)
            x, y, _, _ = geometry(wid)
            run("xdotool", "mousemove", "--sync", str(x + layout["text"][0]), str(y + layout["text"][1]), "click",
                "1")
            # The live site is up and focused: nothing has loaded a dictionary.
            self.assertNotIn("spell-checking in", shell.log_file())
            # Typing turned it on, before any context menu was asked for.
            suggest_and_correct(self, shell, site, wid,
                                lambda: self.assertIn("spell-checking in", shell.log_file(), shell.log_file()[-3000:]))
            self.assertEqual(shell.log_file().count("spell-checking in"), 1, shell.log_file()[-3000:])

    def test_an_audio_clip_plays(self):
        with open(os.path.join(SOURCE_DIR, "tests", "fixtures", "media", "tone.ogg"), "rb") as f:
            clip = f.read()
        with TestSite(TLS_PORT, tls=True) as site, Shell(binary=TLS_BIN, trust_test_ca=True) as shell:
            self.addCleanup(lambda: self._outcome.success or print(shell.log_file()[-3000:], shell.stderr()[-3000:]))
            site.page("/home", AUDIO)
            site.routes["/tone.ogg"] = ranged(clip, "audio/ogg")
            wid = shell.window()
            site.report(60, lambda r: "ready" in r)
            run("xdotool", "windowactivate", "--sync", wid)
            x, y, _, _ = geometry(wid)
            run("xdotool", "mousemove", "--sync", str(x + 50), str(y + 40), "click", "1")
            self.assertIn("playing", site.report(60, lambda r: "playing" in r or "error" in r))
            # The sound goes to the session's sound server.
            wait_for(lambda: "application.process.binary" in run("pactl", "list", "sink-inputs").stdout, 15,
                     what="a stream on the sound server")
            self.assertGreater(site.report(60, lambda r: "advanced" in r or "error" in r).get("advanced", 0), 1.0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
