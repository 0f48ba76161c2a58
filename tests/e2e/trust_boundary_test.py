"""The main window's trust boundary, with the TLS test binary: its live site
is https on loopback (a test CA the shell trusts in a private mount
namespace), beside a second https origin, a plain-http one and a sign-in
origin the build lets the window show.

Only the live site and the shell's own pages hold the bridge, judged by the
document's own origin: a sandboxed document of the live site and the sign-in
page find no bridge and no key, and calls they build by hand get no answer or
a refusal on either road; the keychain entry the live site saved is
unchanged. No other origin is ever shown at the top level: a script's
navigation, a redirect, a meta refresh and plain http are cancelled while
the window stays; those the user's own click started go to the desktop's
browser (a stand-in xdg-open on PATH), like links that leave the site and
new windows. The web process runs in a
sandbox that does not see the user's home; the log is the user's alone and
holds no query string."""

import json
import os
import secrets
import unittest
import urllib.parse

from harness import (APP_ID, FOREIGN_HTTP_PORT, FOREIGN_TLS_PORT, SIGNIN_PORT, TLS_BIN, TLS_PORT, TLS_SITE,
                     LocalRunner, Shell, ShellTestCase, TestSite, descendants, geometry, run, wait_for)
from stand_ins import Browser

FOREIGN = f"https://localhost:{FOREIGN_TLS_PORT}"
PLAIN = f"http://127.0.0.1:{FOREIGN_HTTP_PORT}"
# The TLS test build lets its window show this origin (a sign-in provider).
SIGNIN = f"https://localhost:{SIGNIN_PORT}"
MARKER = "forged-" + secrets.token_hex(6)

# A page of another origin: what it can see of the shell, and what calls it
# builds by hand get (the live key, if the test passes it on, included).
PROBE = """<!doctype html><meta charset=utf-8><title>foreign</title><body><script>
(async function () {
  var r = { href: location.href, origin: location.origin, selfOrigin: self.origin, orvane: typeof window.orvane,
            bridge: typeof window.__orvaneBridge, facts: typeof window.__ORVANE_OS_FACTS__ };
  r.keyed = Object.getOwnPropertyNames(window).filter(function (n) {
    try { var v = window[n]; return v !== null && typeof v === 'object' && 'invokeKey' in v; } catch (e) { return false; }
  });
  var key = new URLSearchParams(location.search).get('key') || '';
  var body = JSON.stringify({ tenantId: 'acme', partyId: 'p1', marker: 'MARKER' });
  function later(promise) {
    return Promise.race([promise, new Promise(function (done) { setTimeout(function () { done('no answer'); }, 2500); })]);
  }
  function primary(k) {
    return fetch('ipc://localhost/orvane_token_load', { method: 'POST', body: body, headers: {
      'Content-Type': 'application/json', 'Orvane-Callback': '1', 'Orvane-Error': '2', 'Orvane-Invoke-Key': k } })
      .then(function (res) { return res.text().then(function (t) {
        return 'answered ' + (res.headers.get('Orvane-Response') || res.status) + ' ' + t; }); },
        function (e) { return 'failed ' + e; });
  }
  r.forgedPrimary = await later(primary('ZZZZZZZZZZZZZZZZZZZZ'));
  r.replayedPrimary = key ? await later(primary(key)) : 'no key';
  r.replayedSave = key ? await later(fetch('ipc://localhost/orvane_token_save', { method: 'POST', headers: {
      'Content-Type': 'application/json', 'Orvane-Callback': '1', 'Orvane-Error': '2', 'Orvane-Invoke-Key': key },
      body: JSON.stringify({ tenantId: 'acme', partyId: 'p1', refreshToken: 'MARKER' }) })
    .then(function (res) { return res.text(); }, function (e) { return 'failed ' + e; })) : 'no key';
  // The bridge's relay, asked as the bridge asks it, with the live key.
  r.relayTaken = !document.dispatchEvent(new CustomEvent('__orvaneIpcCall', { cancelable: true,
      detail: '1\\n' + key + '\\n' + JSON.stringify({ cmd: 'orvane_token_load', callback: 1, error: 2,
      payload: JSON.parse(body), options: {} }) }));
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvaneIpc;
  r.forgedFallback = handler ? await later(Promise.resolve(handler.postMessage('ZZZZZZZZZZZZZZZZZZZZ\\n' +
      JSON.stringify({ cmd: 'orvane_token_load', callback: 1, error: 2, payload: JSON.parse(body) })))
      .then(function (v) { return 'answered ' + v; }, function (e) { return 'failed ' + e; })) : 'no handler';
  await fetch('/report', { method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: JSON.stringify(r) });
  location.replace(new URLSearchParams(location.search).get('back'));
})();
</script>""".replace("MARKER", MARKER)


def web_processes(root_pid):
    """The engine's web processes among the descendants of root_pid."""
    found = []
    for pid in descendants([root_pid]):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    found.append(pid)
        except OSError:
            pass
    return found


def lookup(account):
    r = run("secret-tool", "lookup", "service", APP_ID, "username", account)
    return r.stdout if r.returncode == 0 else None


class TrustBoundary(ShellTestCase):
    def setUp(self):
        super().setUp()
        if not TLS_BIN or not os.path.exists(TLS_BIN):
            self.fail("ORVANE_TLS_BIN does not name the TLS test binary")

    def test_only_the_live_site_and_local_pages_hold_the_bridge(self):
        browser = Browser()
        token = "rt-" + secrets.token_urlsafe(16)
        with TestSite(TLS_PORT, tls=True) as live, TestSite(FOREIGN_TLS_PORT, tls=True) as foreign, \
                TestSite(FOREIGN_HTTP_PORT) as plain:
            runner = LocalRunner(live, site_origin=TLS_SITE, live=True)
            html = runner_html = live.routes["/home"][2]
            live.routes["/fallback"] = (200, {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store",
                                              "Content-Security-Policy": "connect-src 'self'"}, html)
            for site in (foreign, plain):
                site.page("/probe", PROBE)
            env = {"PATH": browser.dir + ":" + os.environ["PATH"]}
            with Shell(binary=TLS_BIN, trust_test_ca=True, env=env) as shell:
                self.addCleanup(lambda: self._outcome.success or print(shell.stderr()[-4000:]))
                wid = shell.window()
                def ev(code, timeout=30.0):
                    return runner.run([{"eval": code}], timeout)[0]

                def leave(code):
                    # The page navigates away while it runs the code, so no
                    # answer is awaited: the next page's report is the event.
                    runner.seq += 1
                    runner.plans.put({"seq": runner.seq, "concurrent": False, "calls": [{"eval": code}]})

                # The live site, primary road: own commands answer, services are refused.
                results = runner.run([
                    {"eval": "await orvane.invoke('orvane_app_info');"
                             " return [location.origin, typeof window.orvane, typeof window.__ORVANE_OS_FACTS__,"
                             " window.__orvaneBridge.invokeKey]"},
                    {"cmd": "orvane_app_info"},
                    {"cmd": "orvane_token_save", "args": {"tenantId": "acme", "partyId": "p1", "refreshToken": token}},
                    {"cmd": "orvane_token_load", "args": {"tenantId": "acme", "partyId": "p1"}},
                    {"cmd": "plugin:os|platform"},
                    {"eval": "await orvane.invoke('orvane_token_save', {tenantId: 'acme', partyId: 'nul',"
                             " refreshToken: 'a\\u0000b'});"
                             " var back = await orvane.invoke('orvane_token_load', {tenantId: 'acme', partyId: 'nul'});"
                             " return [back === 'a\\u0000b', back.length]"},
                    {"cmd": "orvane_token_save", "args": {"tenantId": "acme\u0000x", "partyId": "p1", "refreshToken": "r"}},
                ])
                origin, orvane_type, facts_type, live_key = results[0]["value"]
                self.assertEqual((origin, orvane_type, facts_type), (TLS_SITE, "object", "object"))
                self.assertEqual(len(live_key), 20)
                self.assertTrue(results[1]["ok"], results[1])
                self.assertEqual(results[1]["value"]["name"], "orvane-desktop")
                self.assertEqual(results[2:4], [{"ok": True, "value": None}, {"ok": True, "value": token}])
                self.assertEqual(results[4], {"ok": False, "error": "Command plugin:os|platform not allowed by ACL"})
                self.assertEqual(results[5], {"ok": True, "value": [True, 3]})
                self.assertEqual(results[6], {"ok": False,
                                              "error": "tenant_id and party_id must not contain U+0000"})
                self.assertEqual(lookup("acme:p1"), token)

                # The page's web process runs sandboxed: a mount namespace of
                # its own, in which the user's home is not there.
                secret = os.path.join(shell.home, "secret.txt")
                with open(secret, "w") as f:
                    f.write("the user's own")
                web = wait_for(lambda: web_processes(shell.proc.pid), 30, what="the web process")
                for pid in web:
                    self.assertNotEqual(os.readlink(f"/proc/{pid}/ns/mnt"), os.readlink(f"/proc/{shell.proc.pid}/ns/mnt"))
                    self.assertTrue(os.path.isdir(f"/proc/{pid}/root/usr/lib"))
                    self.assertFalse(os.path.exists(f"/proc/{pid}/root{secret}"))
                    # Only what the engine mounts for itself is there, its data folders.
                    self.assertNotIn("secret.txt", os.listdir(f"/proc/{pid}/root{shell.home}"))
                self.assertNotIn("without the sandbox", shell.log_file())

                # The file chooser works in the sandbox: the page reads the
                # file the user picks.
                upload = os.path.join(shell.home, "upload.txt")
                with open(upload, "w") as f:
                    f.write("picked by the user")
                ev("document.body.insertAdjacentHTML('beforeend', '<input type=file id=pick style=\"position:fixed;"
                   "left:0;top:0;width:400px;height:100px\">'); document.getElementById('pick').onchange ="
                   " function (e) { var r = new FileReader(); r.onload = function () { fetch('/report', {method:"
                   " 'POST', body: JSON.stringify({picked: r.result})}); }; r.readAsText(e.target.files[0]); };"
                   " return true")
                x, y, _, _ = geometry(wid)
                run("xdotool", "mousemove", "--sync", str(x + 100), str(y + 50), "click", "1")
                dialog = wait_for(lambda: run("xdotool", "search", "--onlyvisible", "--name", "^Select File$").stdout.split(),
                                  30, what="the file chooser")[0]
                # Typed as a user does, into the focused dialog (events sent to a
                # window by id are ignored by the toolkit). Control+L first: the
                # location entry then has the focus before the first character,
                # where typing "/" would open it while the next keys arrive, and
                # a busy machine loses one of them.
                run("xdotool", "windowactivate", "--sync", dialog)
                run("xdotool", "key", "ctrl+l")
                run("xdotool", "type", "--delay", "20", upload)
                # Return may first close the location's completion; the dialog's going is the event.
                for _ in range(3):
                    run("xdotool", "key", "Return")
                    try:
                        wait_for(lambda: not run("xdotool", "search", "--onlyvisible", "--name",
                                                 "^Select File$").stdout.split(), 10, what="the file chooser to close")
                        break
                    except AssertionError:
                        continue
                else:
                    self.fail("the file chooser stayed open after three Returns")
                self.assertEqual(live.report(30, lambda r: isinstance(r, dict) and "picked" in r),
                                 {"picked": "picked by the user"})

                # Links that leave the site and new windows, clicked as a user does.
                ev(f"""document.body.insertAdjacentHTML('beforeend',
                    '<a id=blank target=_blank href="{FOREIGN}/newtab?x=1&y=a%20b" style="position:fixed;left:0;top:0;width:400px;height:80px;background:#2563EB">blank</a>' +
                    '<button id=open style="position:fixed;left:0;top:120px;width:400px;height:80px">open</button>' +
                    '<a id=leave href="{FOREIGN}/leave" style="position:fixed;left:0;top:240px;width:400px;height:80px;background:#14B8A6">leave</a>');
                    document.getElementById('open').onclick = function () {{ window.open('{FOREIGN}/popup', '_blank'); }};
                    return true;""")
                x, y, _, _ = geometry(wid)
                for i, top in enumerate((40, 160, 280)):
                    run("xdotool", "mousemove", "--sync", str(x + 200), str(y + top), "click", "1")
                    wait_for(lambda: len(browser.calls()) > i, 15, what=f"the browser call of click {i + 1}")
                self.assertEqual(browser.calls(), [[f"{FOREIGN}/newtab?x=1&y=a%20b"], [f"{FOREIGN}/popup"],
                                                   [f"{FOREIGN}/leave"]])
                # The window stayed where it was, and no page of the other origin loaded in it.
                self.assertEqual(ev("return location.href"), {"ok": True, "value": TLS_SITE + "/home"})
                self.assertEqual(foreign.requests, [])
                # window.open from script, without a click, opens nothing anywhere.
                self.assertEqual(ev(f"return window.open('{FOREIGN}/unasked')"), {"ok": True, "value": None})

                back = TLS_SITE + "/home"
                def probe_url(base, path="/probe"):
                    # Z85 text holds characters that mean something in a URL.
                    return f"{base}{path}?" + urllib.parse.urlencode({"key": live_key, "back": back})

                # A document the live site serves sandboxed has an opaque
                # origin, whatever its address: it gets nothing, and the live
                # key it is handed opens nothing on either road.
                live.routes["/sandboxed"] = (200, {"Content-Type": "text/html; charset=utf-8",
                                                   "Cache-Control": "no-store",
                                                   "Content-Security-Policy": "sandbox allow-scripts"}, PROBE)
                leave(f"location.href = {json.dumps(probe_url(TLS_SITE, '/sandboxed'))};")
                report = live.report(60, lambda r: isinstance(r, dict) and "selfOrigin" in r)
                self.assertEqual((report["origin"], report["selfOrigin"]), (TLS_SITE, "null"))
                self.assertEqual((report["orvane"], report["bridge"], report["facts"], report["keyed"]),
                                 ("undefined", "undefined", "undefined", []), report)
                self.assertEqual(report["forgedPrimary"], "no answer")
                self.assertEqual(report["replayedPrimary"],
                                 'answered error "Command orvane_token_load not allowed from origin null"')
                self.assertEqual(report["replayedSave"], '"Command orvane_token_save not allowed from origin null"')
                self.assertEqual((report["forgedFallback"], report["relayTaken"]), ("no handler", False))
                self.assertEqual(ev("return location.href"), {"ok": True, "value": back})
                self.assertEqual(lookup("acme:p1"), token)

                # The sign-in origin of the build is shown in the window, as a
                # stranger: no bridge, no key, and the key opens nothing.
                with TestSite(SIGNIN_PORT, tls=True) as signin:
                    signin.page("/probe", PROBE)
                    leave(f"location.href = {json.dumps(probe_url(SIGNIN))};")
                    report = signin.report(60)
                    self.assertEqual((report["origin"], report["selfOrigin"]), (SIGNIN, SIGNIN))
                    self.assertEqual((report["orvane"], report["bridge"], report["facts"], report["keyed"]),
                                     ("undefined", "undefined", "undefined", []), report)
                    self.assertEqual((report["forgedPrimary"], report["forgedFallback"], report["relayTaken"]),
                                     ("no answer", "no handler", False))
                    self.assertEqual(report["replayedPrimary"],
                                     f'answered error "Command orvane_token_load not allowed from origin {SIGNIN}"')
                    self.assertEqual(ev("return location.href"), {"ok": True, "value": back})

                # Any other origin never reaches the top level, however the
                # navigation comes, and the window stays where it was. The
                # page's own script gets nothing more; only a navigation the
                # user's own click started in the live site's top-level
                # document goes to the browser.
                live.routes["/go-redirect"] = (302, {"Location": probe_url(FOREIGN), "Cache-Control": "no-store"}, b"")
                # The page with the meta refresh is itself a page the runner drives.
                live.routes["/go-refresh"] = (200, {"Content-Type": "text/html; charset=utf-8",
                                                    "Cache-Control": "no-store"},
                                              runner_html.replace("<head>", '<head><meta http-equiv="refresh" '
                                                                  f'content="0;url={probe_url(FOREIGN)}">', 1))
                ways = [
                    ("a script's link click", probe_url(FOREIGN), "/home",
                     f"var a = document.createElement('a'); a.href = {json.dumps(probe_url(FOREIGN))};"
                     " document.body.appendChild(a); a.click();"),
                    ("a redirect", probe_url(FOREIGN), "/home", "location.href = '/go-redirect';"),
                    ("a form", FOREIGN + "/probe", "/home",
                     f"var f = document.createElement('form'); f.method = 'post'; f.action = '{FOREIGN}/probe';"
                     " document.body.appendChild(f); f.submit();"),
                    ("plain http", probe_url(PLAIN), "/home", f"location.href = {json.dumps(probe_url(PLAIN))};"),
                ]

                def kept_out(url):
                    return shell.log_file().count(f"kept {url.split('?')[0]} out of the window")

                for way, url, stays_at, code in ways:
                    with self.subTest(way=way, started_by="the page"):
                        kept = kept_out(url)
                        leave(code)
                        wait_for(lambda: kept_out(url) > kept, 60, what=f"{way} kept out of the window")
                        self.assertEqual(ev("return location.href"), {"ok": True, "value": TLS_SITE + stays_at})
                    with self.subTest(way=way, started_by="the user"):
                        calls = len(browser.calls())
                        ev("var b = document.createElement('button'); b.textContent = 'go';"
                           " b.style = 'position:fixed;left:0;top:0;width:400px;height:80px;z-index:9';"
                           f" b.onclick = function () {{ b.remove(); {code} }}; document.body.appendChild(b);"
                           " return true")
                        x, y, _, _ = geometry(wid)
                        run("xdotool", "mousemove", "--sync", str(x + 200), str(y + 40), "click", "1")
                        wait_for(lambda: len(browser.calls()) > calls, 60, what=f"the browser call of {way}")
                        self.assertEqual(browser.calls()[calls:], [[url]])
                        self.assertEqual(ev("return location.href"), {"ok": True, "value": TLS_SITE + stays_at})
                # Last: the window stays on the page with the refresh, which
                # the runner drives on. A refresh is nobody's click.
                with self.subTest(way="a meta refresh"):
                    kept = kept_out(probe_url(FOREIGN))
                    leave("location.href = '/go-refresh';")
                    wait_for(lambda: kept_out(probe_url(FOREIGN)) > kept, 60, what="the refresh kept out of the window")
                    self.assertEqual(ev("return location.pathname"), {"ok": True, "value": "/go-refresh"})
                # No document of theirs ever ran; the redirect's target was not even asked for.
                self.assertEqual(foreign.hits("/report") + plain.hits("/report"), [])
                self.assertTrue(foreign.reports.empty() and plain.reports.empty())
                self.assertEqual(len(foreign.hits("/probe")), 4, [r["path"] for r in foreign.requests])
                self.assertEqual(lookup("acme:p1"), token)

                # The live site on the fallback road: its policy blocks the bridge's scheme.
                leave("location.href = '/fallback';")
                results = runner.run([
                    {"eval": "return location.pathname"},
                    {"eval": "return fetch('ipc://localhost/x', {method: 'POST'}).then(function () { return 'open'; },"
                             " function () { return 'blocked'; })"},
                    {"cmd": "orvane_token_load", "args": {"tenantId": "acme", "partyId": "p1"}},
                    {"cmd": "plugin:os|platform"},
                    # A lone surrogate, deep nesting and an over-long call are refused, not left unanswered.
                    {"cmd": "orvane_token_load", "args": {"tenantId": "\ud800", "partyId": "p1"}},
                    {"eval": "var v = []; for (var i = 0; i < 200; i++) v = [v];"
                             " return orvane.invoke('orvane_token_load', {tenantId: v, partyId: 'p'})"},
                    {"eval": "return orvane.invoke('orvane_token_save', {tenantId: 'acme', partyId: 'p1',"
                             " refreshToken: 'x'.repeat(17 * 1024 * 1024)})"},
                    {"cmd": "orvane_token_load", "args": {"tenantId": "acme", "partyId": "p1"}},
                ], timeout=90)
                self.assertEqual(results[0:2], [{"ok": True, "value": "/fallback"}, {"ok": True, "value": "blocked"}])
                self.assertEqual(results[2], {"ok": True, "value": token})
                self.assertEqual(results[3], {"ok": False, "error": "Command plugin:os|platform not allowed by ACL"})
                self.assertEqual(results[4], {"ok": False, "error": "failed to parse the JSON of the IPC message"})
                self.assertEqual(results[5], {"ok": False, "error": "failed to parse the JSON of the IPC message"})
                self.assertEqual(results[6], {"ok": False, "error": "the IPC call is larger than 16777216 bytes"})
                self.assertEqual(results[7], {"ok": True, "value": token})

                # The shell's own pages hold their own bridge. The local runner
                # takes over the plans once its page asks for them.
                leave(f"location.href = 'orvane://localhost/e2e/runner.html?site={TLS_SITE}';")
                wait_for(lambda: any(r["path"] == "/e2e/plan" and r["headers"].get("Origin") == "orvane://localhost"
                                     for r in list(live.requests)), 30, what="the local runner page")
                local = LocalRunner(live, site_origin=TLS_SITE)
                # (The app scheme's policy allows no eval, so only calls here.)
                results = local.run([
                    {"cmd": "plugin:os|platform"},
                    {"cmd": "orvane_token_load", "args": {"tenantId": "acme", "partyId": "p1"}},
                ])
                self.assertEqual(results, [{"ok": True, "value": "linux"}, {"ok": True, "value": token}])

                self.assertEqual(len(browser.calls()), 7, browser.calls())
                self.assertIsNone(shell.proc.poll(), "the shell keeps running")
                output = shell.stdout() + shell.stderr() + shell.log_file()
                self.assertNotIn(MARKER, output)
                self.assertNotIn(token, output)
                self.assertIn("dropped a page call that carried a wrong invoke key", shell.stderr())

                # The log is the user's alone, and its URLs have no query.
                log_dir = os.path.join(shell.home, ".local/share", APP_ID, "logs")
                self.assertEqual(os.stat(log_dir).st_mode & 0o777, 0o700)
                self.assertEqual(os.stat(os.path.join(log_dir, "Orvane.log")).st_mode & 0o777, 0o600)
                log = shell.log_file()
                self.assertIn(f"kept {FOREIGN}/probe out of the window", log)
                self.assertNotIn("back=", log)
                self.assertNotIn(urllib.parse.quote(live_key, safe=""), log)
        self.assertEqual(lookup("acme:p1"), token)
        run("secret-tool", "clear", "service", APP_ID, "username", "acme:p1")
        run("secret-tool", "clear", "service", APP_ID, "username", "acme:nul")


if __name__ == "__main__":
    unittest.main()
