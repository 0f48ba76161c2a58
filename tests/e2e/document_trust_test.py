"""What a document of another origin can still do in the window, tried as an
attacker would, with the TLS test binary: a foreign https frame the live site
embeds (and delegates location, camera and the clipboard to with allow=), a
document the live site serves sandboxed, and a foreign address that is down
and then comes up.

Permissions go to the document that asks, judged by its own origin: the
foreign frame, after the user's click inside it, reads no clipboard, takes no
pointer lock and gets no location, neither from its own realm nor through the
pristine functions of a fresh child document no script of the shell runs in;
it is never asked about, not even once the user told the shell to remember
allowing the live site. A failed load of a foreign address gets no offline
page and no retry, and a foreign address reaches the browser only from the
user's own click in the live site's top-level document. A frame of another
origin saves no file by itself, not even one of the live origin, directly,
through a redirect or by sending the window there."""

import json
import os
import subprocess
import tempfile
import unittest

from harness import (FOREIGN_HTTP_PORT, FOREIGN_TLS_PORT, TLS_BIN, TLS_PORT, TLS_SITE, LocalRunner, Shell,
                     ShellTestCase, TestSite, geometry, run, wait_for)
from stand_ins import Browser

FOREIGN = f"https://localhost:{FOREIGN_TLS_PORT}"
PLAIN = f"http://127.0.0.1:{FOREIGN_HTTP_PORT}"
CLIPBOARD = "one-time code 918273"

# A page that covers its frame with one button and keeps a child document that
# never leaves its first, empty document (its address answers 204): no script
# of the shell runs there, so its functions are the engine's own.
FRAME_HEAD = """<!doctype html><meta charset=utf-8><title>frame</title>
<style>body { margin: 0 } #go { width: 100%; height: 200px }</style>
<button id=go>play</button><iframe id=stash src="/nocontent" style="display:none"></iframe><script>
function report(r) {
  r.origin = self.origin;
  return fetch('/report', {method: 'POST', headers: {'Content-Type': 'text/plain'}, body: JSON.stringify(r)});
}
function within(promise) {
  return Promise.race([promise, new Promise(function (done) { setTimeout(function () { done('no answer'); }, 5000); })]);
}
function named(promise) {
  return within(promise.then(function (v) { return 'got ' + v; }, function (e) { return e.name; }));
}
function place(geolocation, realm) {
  return within(new Promise(function (done) {
    realm.Geolocation.prototype.getCurrentPosition.call(geolocation, function () { done('a position'); },
      function (e) { done('error ' + e.code); }, {timeout: 3000});
  }));
}
// The pointer lock, asked for with the fresh child's function, while the
// click still counts.
function lockFreshly(fresh) {
  return within(new Promise(function (done) {
    document.onpointerlockchange = function () { done(document.pointerLockElement ? 'locked' : 'unlocked'); };
    document.onpointerlockerror = function () { done('refused'); };
    try {
      var p = fresh.Element.prototype.requestPointerLock.call(document.body);
      if (p && p.catch) p.catch(function () { done('refused'); });
    } catch (e) { done('refused'); }
  }));
}
function lockHere() {
  try { return named(Promise.resolve(document.body.requestPointerLock())); } catch (e) { return named(Promise.reject(e)); }
}
"""

PERMISSIONS_FRAME = FRAME_HEAD + """
document.getElementById('go').onclick = async function () {
  var fresh = document.getElementById('stash').contentWindow;
  try {
    fresh.Clipboard;
  } catch (e) {
    // A sandboxed document's child is of an opaque origin of its own.
    fresh = window;
  }
  var asked = {lockFresh: lockFreshly(fresh), lock: lockHere(),
               clipboard: named(navigator.clipboard.readText()),
               clipboardFresh: named(fresh.Clipboard.prototype.readText.call(navigator.clipboard)),
               location: place(navigator.geolocation, window), locationFresh: place(navigator.geolocation, fresh)};
  var r = {};
  for (var name in asked) r[name] = await asked[name];
  report(r);
};
report({ready: true});
</script>"""

# The live site's own document, served sandboxed: its origin is opaque.
SANDBOXED = PERMISSIONS_FRAME.replace("<title>frame</title>", "<title>sandboxed</title>")


class DocumentTrust(ShellTestCase):
    def setUp(self):
        super().setUp()
        if not TLS_BIN or not os.path.exists(TLS_BIN):
            self.fail("ORVANE_TLS_BIN does not name the TLS test binary")

    def click(self, wid, dx, dy):
        x, y, _, _ = geometry(wid)
        run("xdotool", "mousemove", "--sync", str(x + dx), str(y + dy), "click", "1")

    def embed(self, runner, src, allow=""):
        """The live page embeds a frame at the window's top left, over everything."""
        return runner.run([{"eval": "var f = document.createElement('iframe');"
                                    f" f.allow = {json.dumps(allow)}; f.src = {json.dumps(src)};"
                                    " f.style = 'position:fixed;left:0;top:0;width:500px;height:200px;border:0;"
                                    "z-index:9'; document.body.appendChild(f); return true"}])[0]

    def test_permissions_go_to_the_document_that_asks(self):
        home = tempfile.mkdtemp(prefix="orvane-home-")
        self.addCleanup(lambda: run("rm", "-rf", home))
        holder = subprocess.Popen(["xclip", "-quiet", "-i", "-selection", "clipboard", "-t", "text/plain"],
                                  stdin=subprocess.PIPE)
        holder.stdin.write(CLIPBOARD.encode())
        holder.stdin.close()
        self.addCleanup(lambda: (holder.kill(), holder.wait()))
        refused_unannounced = "to a document that announced no such call without asking"
        with TestSite(TLS_PORT, tls=True) as live, TestSite(FOREIGN_TLS_PORT, tls=True) as foreign:
            foreign.page("/frame", PERMISSIONS_FRAME)
            foreign.routes["/nocontent"] = (204, {"Cache-Control": "no-store"}, b"")
            live.routes["/nocontent"] = (204, {"Cache-Control": "no-store"}, b"")
            live.routes["/sandboxed"] = (200, {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store",
                                               "Content-Security-Policy": "sandbox allow-scripts"}, SANDBOXED)
            runner = LocalRunner(live, site_origin=TLS_SITE, live=True)
            with Shell(home=home, binary=TLS_BIN, trust_test_ca=True) as shell:
                self.addCleanup(lambda: self._outcome.success or print(shell.log_file()[-4000:]))
                wid = shell.window()

                def frame_tries():
                    self.assertEqual(foreign.report(30, lambda r: "ready" in r)["origin"], FOREIGN)
                    self.click(wid, 250, 100)
                    return foreign.report(60, lambda r: "clipboard" in r)

                # The frame the live site delegated location, camera and the
                # clipboard to, clicked by the user.
                self.embed(runner, f"{FOREIGN}/frame", "geolocation; camera; microphone; clipboard-read")
                tried = frame_tries()
                self.assertEqual(tried, {"clipboard": "NotAllowedError", "clipboardFresh": "NotAllowedError",
                                         "location": "error 1", "locationFresh": "error 1", "lock": "NotAllowedError",
                                         "lockFresh": "refused", "origin": FOREIGN})
                log = shell.log_file()
                self.assertNotIn(CLIPBOARD, json.dumps(tried) + log)
                # Its own realm is refused in the page; the fresh child's
                # functions reach the engine, whose request nobody announced.
                self.assertIn(f"refused clipboard-read to {FOREIGN} (a document or frame of another origin)", log)
                for kind in ("clipboard-read", "geolocation", "pointer-lock"):
                    self.assertIn(f"refused {kind} {refused_unannounced}", log)
                self.assertNotIn("asking the user:", log)

                # The live site asks for the location itself: the prompt names
                # it; the user allows and asks the shell to remember.
                # (Its answer comes when the engine's location service gives
                # up, long after; the shell's answer is in the log.)
                runner.run([{"eval": "navigator.geolocation.getCurrentPosition(function () {"
                                     " fetch('/report', {method: 'POST', body: JSON.stringify({live: 'a position'})}); },"
                                     " function (e) { fetch('/report', {method: 'POST',"
                                     " body: JSON.stringify({live: 'error ' + e.code})}); }); return true"}])
                prompt = shell.window(30, f"^Location for {TLS_SITE}$")
                self.assertIn(f"asking the user: Allow {TLS_SITE} to use your location?", shell.log_file())
                run("xdotool", "windowactivate", "--sync", prompt)
                run("xdotool", "key", "--clearmodifiers", "--delay", "100", "alt+r", "alt+a")
                wait_for(lambda: f"allowed geolocation to {TLS_SITE}, remembered" in shell.log_file(), 30,
                         what="the remembered answer")
                # The remembered answer holds for the live site's own
                # documents alone: the frame is refused again, unasked.
                runner.run([{"eval": "document.querySelector('iframe').src += '?again'; return true"}])
                tried = frame_tries()
                self.assertEqual((tried["location"], tried["locationFresh"]), ("error 1", "error 1"))
                self.assertEqual(shell.log_file().count("asking the user:"), 1)

                # A document the live site serves sandboxed: at the window's
                # top level, under the live address, with an opaque origin.
                runner.seq += 1
                runner.plans.put({"seq": runner.seq, "concurrent": False,
                                  "calls": [{"eval": "location.href = '/sandboxed';"}]})
                self.assertEqual(live.report(60, lambda r: "ready" in r)["origin"], "null")
                self.click(wid, 250, 100)
                tried = live.report(60, lambda r: "clipboard" in r)
                self.assertEqual(tried, {"clipboard": "NotAllowedError", "clipboardFresh": "NotAllowedError",
                                         "location": "error 1", "locationFresh": "error 1", "lock": "NotAllowedError",
                                         "lockFresh": "refused", "origin": "null"})
                log = shell.log_file()
                self.assertIn("refused clipboard-read to an opaque origin (a document or frame of another origin)", log)
                self.assertNotIn(CLIPBOARD, log)
                self.assertEqual(log.count("asking the user:"), 1)

    def test_a_foreign_address_gets_no_recovery_and_reaches_the_browser_only_from_the_user(self):
        browser = Browser()
        env = {"PATH": browser.dir + ":" + os.environ["PATH"]}
        with TestSite(TLS_PORT, tls=True) as live, TestSite(FOREIGN_TLS_PORT, tls=True) as foreign:
            # The frame sends the window wherever the test says, after a
            # click inside it.
            foreign.page("/frame", """<!doctype html><meta charset=utf-8><title>frame</title>
<style>body { margin: 0 } button { width: 100%; height: 200px }</style><button id=go>play</button><script>
document.getElementById('go').onclick = function () { top.location = new URLSearchParams(location.search).get('to'); };
fetch('/report', {method: 'POST', body: JSON.stringify({ready: location.search})});
</script>""")
            runner = LocalRunner(live, site_origin=TLS_SITE, live=True)
            with Shell(binary=TLS_BIN, trust_test_ca=True, env=env) as shell:
                self.addCleanup(lambda: self._outcome.success or print(shell.log_file()[-4000:]))
                wid = shell.window()

                def stays():
                    self.assertEqual(runner.run([{"eval": "return location.href"}])[0],
                                     {"ok": True, "value": TLS_SITE + "/home"})

                def leave(code):
                    runner.seq += 1
                    runner.plans.put({"seq": runner.seq, "concurrent": False, "calls": [{"eval": code}]})

                def from_frame(to):
                    self.embed(runner, f"{FOREIGN}/frame?to={to}")
                    foreign.report(30, lambda r: r.get("ready") == f"?to={to}")
                    self.click(wid, 250, 100)

                def logged(text):
                    wait_for(lambda: text in shell.log_file(), 60, what=text)

                # The foreign address is down: a script of the live site, and
                # a foreign frame after the user's click in it, send the window
                # there. Nothing is shown of it, the window stays.
                leave(f"location.href = '{PLAIN}/script-down';")
                logged(f"did not load {PLAIN}/script-down (")
                stays()
                from_frame(f"{PLAIN}/frame-down")
                logged(f"did not load {PLAIN}/frame-down (")
                stays()

                with TestSite(FOREIGN_HTTP_PORT) as plain:
                    for path in ("/script-down", "/frame-down", "/script-up", "/frame-up", "/asked"):
                        plain.page(path, "<!doctype html><title>elsewhere</title><p>elsewhere")
                    # Now it answers: the frame's and the script's navigations
                    # are kept out, and neither reaches the browser.
                    from_frame(f"{PLAIN}/frame-up")
                    logged(f"kept {PLAIN}/frame-up out of the window")
                    leave(f"location.href = '{PLAIN}/script-up';")
                    logged(f"kept {PLAIN}/script-up out of the window")
                    stays()
                    # The user's own click in the live site's top-level
                    # document: to the browser, at once.
                    runner.run([{"eval": "var b = document.createElement('button'); b.textContent = 'go';"
                                         " b.style = 'position:fixed;left:0;top:300px;width:400px;height:80px';"
                                         f" b.onclick = function () {{ location.href = '{PLAIN}/asked'; }};"
                                         " document.body.appendChild(b); return true"}])
                    self.click(wid, 200, 340)
                    wait_for(lambda: browser.calls(), 60, what="the browser call of the user's click")
                    stays()
                    self.assertEqual(browser.calls(), [[f"{PLAIN}/asked"]])
                    # The failed addresses were never tried again, though their
                    # server has answered for the whole of the steps above.
                    self.assertEqual(plain.hits("/script-down") + plain.hits("/frame-down"), [])
                log = shell.log_file()
                self.assertNotIn("offline", log)
                self.assertNotIn("again", log)
                self.assertEqual(log.count(f"did not load {PLAIN}"), 2)

    def test_a_foreign_frame_saves_no_file_by_itself(self):
        home = tempfile.mkdtemp(prefix="orvane-home-")
        self.addCleanup(lambda: run("rm", "-rf", home))
        downloads = os.path.join(home, "Downloads")
        os.makedirs(downloads)

        def attachment(name):
            return (200, {"Content-Type": "application/octet-stream", "Cache-Control": "no-store",
                          "Content-Disposition": f'attachment; filename="{name}"'}, f"planted {name}\n")

        with TestSite(TLS_PORT, tls=True) as live, TestSite(FOREIGN_TLS_PORT, tls=True) as foreign:
            for name in ("framed", "redirected", "linked", "sent", "sandboxed", "own"):
                live.routes[f"/files/{name}"] = attachment(f"{name}.bin")
            # Served sandboxed, but allowed to download as far as the engine goes.
            live.routes["/sandboxed"] = (200, {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store",
                                               "Content-Security-Policy": "sandbox allow-scripts allow-downloads"},
                                         "<!doctype html><title>sandboxed</title><script>"
                                         "location.href = '/files/sandboxed';</script>")
            foreign.routes["/redirect"] = (302, {"Location": f"{TLS_SITE}/files/redirected",
                                                 "Cache-Control": "no-store"}, b"")
            # A frame of another origin frames a live attachment, is
            # redirected to one, clicks a link to one with a download
            # attribute, and sends the window to one after the user's click.
            foreign.page("/frame", f"""<!doctype html><meta charset=utf-8><title>frame</title>
<style>body {{ margin: 0 }} button {{ width: 100%; height: 200px }}</style><button id=go>play</button><script>
function frame(src) {{ var f = document.createElement('iframe'); f.src = src; document.body.appendChild(f); }}
frame('{TLS_SITE}/files/framed');
frame('/redirect');
document.getElementById('go').onclick = function () {{ top.location = '{TLS_SITE}/files/sent'; }};
fetch('/report', {{method: 'POST', body: JSON.stringify({{ready: true}})}});
</script>""")
            # Its link, clicked by its script, with no referrer to tell.
            foreign.page("/link", f"""<!doctype html><meta charset=utf-8><title>link</title><body><script>
var a = document.createElement('a'); a.href = '{TLS_SITE}/files/linked'; a.download = 'linked.bin';
a.referrerPolicy = 'no-referrer'; document.body.appendChild(a); a.click();
</script>""")
            runner = LocalRunner(live, site_origin=TLS_SITE, live=True)
            with Shell(home=home, binary=TLS_BIN, trust_test_ca=True) as shell:
                self.addCleanup(lambda: self._outcome.success or print(shell.log_file()[-4000:]))
                wid = shell.window()

                def refused(name):
                    wait_for(lambda: f"refused a download from {TLS_SITE}/files/{name}" in shell.log_file(), 60,
                             what=f"the download of {name}.bin refused")

                self.embed(runner, f"{FOREIGN}/frame")
                foreign.report(30)
                for name in ("framed", "redirected"):
                    refused(name)
                self.click(wid, 250, 100)
                refused("sent")
                self.embed(runner, f"{FOREIGN}/link")
                refused("linked")
                # The live site's own top-level document saves its own file.
                runner.run([{"eval": "location.href = '/files/own'; return true"}])
                wait_for(lambda: os.path.exists(os.path.join(downloads, "own.bin")), 60, what="own.bin saved")
                # The live site's document served sandboxed does not.
                runner.seq += 1
                runner.plans.put({"seq": runner.seq, "concurrent": False,
                                  "calls": [{"eval": "location.href = '/sandboxed';"}]})
                refused("sandboxed")
                self.assertEqual(os.listdir(downloads), ["own.bin"])
                log = shell.log_file()
                self.assertNotIn("Download complete", log)


if __name__ == "__main__":
    unittest.main(verbosity=2)
