"""The main window's trust boundary, with the TLS test binary: its live site
is https on loopback (a test CA the shell trusts in a private mount
namespace), beside a second https origin and a plain-http one.

Only the live site and the shell's own pages hold the bridge. A page of any
other origin that reaches the window (by a script's link click, a redirect, a
meta refresh, over plain http) finds no bridge and no key, and calls it
builds by hand get no answer or a refusal; the keychain entry the live site
saved is unchanged. Links that leave the site and new windows go to the
desktop's browser (a stand-in xdg-open on PATH) while the window stays."""

import json
import os
import secrets
import tempfile
import unittest
import urllib.parse

from harness import (APP_ID, TLS_BIN, TLS_PORT, TLS_SITE, LocalRunner, Shell, ShellTestCase, TestSite, geometry,
                     run, wait_for)

FOREIGN_TLS_PORT = TLS_PORT + 1
FOREIGN_HTTP_PORT = TLS_PORT + 2
FOREIGN = f"https://localhost:{FOREIGN_TLS_PORT}"
PLAIN = f"http://127.0.0.1:{FOREIGN_HTTP_PORT}"
MARKER = "forged-" + secrets.token_hex(6)

# A page of another origin: what it can see of the shell, and what calls it
# builds by hand get (the live key, if the test passes it on, included).
PROBE = """<!doctype html><meta charset=utf-8><title>foreign</title><body><script>
(async function () {
  var r = { href: location.href, origin: location.origin, orvane: typeof window.orvane,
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
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvaneIpc;
  r.forgedFallback = handler ? await later(Promise.resolve(handler.postMessage('ZZZZZZZZZZZZZZZZZZZZ\\n' +
      JSON.stringify({ cmd: 'orvane_token_load', callback: 1, error: 2, payload: JSON.parse(body) })))
      .then(function (v) { return 'answered ' + v; }, function (e) { return 'failed ' + e; })) : 'no handler';
  await fetch('/report', { method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: JSON.stringify(r) });
  location.replace(new URLSearchParams(location.search).get('back'));
})();
</script>""".replace("MARKER", MARKER)


def lookup(account):
    r = run("secret-tool", "lookup", "service", APP_ID, "username", account)
    return r.stdout if r.returncode == 0 else None


class Browser:
    """A stand-in xdg-open first on PATH that records each call's arguments."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="orvane-browser-")
        self.log = os.path.join(self.dir, "calls.jsonl")
        path = os.path.join(self.dir, "xdg-open")
        with open(path, "w") as f:
            f.write("#!/usr/bin/python3\nimport json, sys\n"
                    f"with open({self.log!r}, 'a') as log:\n    log.write(json.dumps(sys.argv[1:]) + '\\n')\n")
        os.chmod(path, 0o755)

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f if line.strip()]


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
            html = live.routes["/home"][2]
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
                    {"eval": "return [location.origin, typeof window.orvane, typeof window.__ORVANE_OS_FACTS__,"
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

                # A page of another origin reached without a user's click.
                back = TLS_SITE + "/home"
                def probe_url(base):
                    # Z85 text holds characters that mean something in a URL.
                    return f"{base}/probe?" + urllib.parse.urlencode({"key": live_key, "back": back})
                live.routes["/go-redirect"] = (302, {"Location": probe_url(FOREIGN), "Cache-Control": "no-store"}, b"")
                live.page("/go-refresh", f'<meta http-equiv="refresh" content="0;url={probe_url(FOREIGN)}">')
                ways = [
                    ("a script's link click", foreign,
                     f"var a = document.createElement('a'); a.href = {json.dumps(probe_url(FOREIGN))};"
                     " document.body.appendChild(a); a.click();"),
                    ("a redirect", foreign, "location.href = '/go-redirect';"),
                    ("a meta refresh", foreign, "location.href = '/go-refresh';"),
                    ("plain http", plain, f"location.href = {json.dumps(probe_url(PLAIN))};"),
                ]
                for way, site, code in ways:
                    with self.subTest(way=way):
                        leave(code)
                        report = site.report(60)
                        self.assertEqual(report["origin"], FOREIGN if site is foreign else PLAIN)
                        self.assertEqual((report["orvane"], report["bridge"], report["facts"]),
                                         ("undefined", "undefined", "undefined"), report)
                        self.assertEqual(report["keyed"], [])
                        self.assertEqual(report["forgedPrimary"], "no answer")
                        self.assertEqual(report["forgedFallback"], "no answer")
                        self.assertEqual(report["replayedPrimary"],
                                         f"answered error \"Command orvane_token_load not allowed from origin "
                                         f"{report['origin']}\"")
                        # The probe went back to the live site, which holds the bridge again.
                        self.assertEqual(ev("return typeof window.orvane"), {"ok": True, "value": "object"})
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

                self.assertEqual(len(browser.calls()), 3, browser.calls())
                self.assertIsNone(shell.proc.poll(), "the shell keeps running")
                output = shell.stdout() + shell.stderr() + shell.log_file()
                self.assertNotIn(MARKER, output)
                self.assertNotIn(token, output)
                self.assertIn("dropped a page call that carried a wrong invoke key", shell.stderr())
        self.assertEqual(lookup("acme:p1"), token)
        run("secret-tool", "clear", "service", APP_ID, "username", "acme:p1")
        run("secret-tool", "clear", "service", APP_ID, "username", "acme:nul")


if __name__ == "__main__":
    unittest.main()
