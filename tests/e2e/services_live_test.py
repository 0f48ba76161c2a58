"""What the live site (a remote origin) gets in the window: the frozen OS
facts and the page API, whose service commands are refused there; the
engine's own Notification interface with the permission granted; and links
that ask for a new window go to the desktop's browser (a stand-in xdg-open),
since the live site may not call the opener itself."""

import json
import os
import tempfile
import unittest

from harness import Shell, ShellTestCase, TestSite, geometry, run, wait_for

PAGE = """<!doctype html><meta charset=utf-8><title>live</title>
<a id=blank target=_blank href="https://example.com/blank">blank</a>
<a id=plain href="/second">plain</a>
<a id=ftp target=_blank href="ftp://example.com/file">ftp</a>
<script>
function report(body) {
  return fetch('/report', {method: 'POST', headers: {'Content-Type': 'text/plain'}, body: JSON.stringify(body)});
}
window.addEventListener('unhandledrejection', function (e) { report({rejection: String(e.reason)}); });
function click(id, init) {
  var event = new MouseEvent('click', Object.assign({bubbles: true, cancelable: true, composed: true, button: 0}, init));
  document.getElementById(id).dispatchEvent(event);
  return event.defaultPrevented;
}
window.addEventListener('load', function () {
  var facts = window.__ORVANE_OS_FACTS__;
  var assigned;
  try { facts.platform = 'other'; assigned = 'no error'; } catch (e) { assigned = 'threw'; }
  var readonly;
  try { Notification.permission = 'granted'; readonly = 'assigned'; } catch (e) { readonly = e.message; }
  report({
    facts: facts,
    frozen: Object.isFrozen(facts),
    assigned: assigned,
    permissionAtLoad: Notification.permission,
    readonly: readonly,
    orvane: typeof window.orvane,
    osPlatform: window.orvane && window.orvane.os.platform(),
    blank: click('blank'),
    ctrl: click('ftp', {ctrlKey: true}),
    middle: click('blank', {button: 1}),
    alt: click('blank', {altKey: true})
  });
  Notification.requestPermission().then(
    function (v) { report({requested: v}); },
    function (e) { report({requestRefused: String(e)}); });
  window.orvane.os.hostname().then(
    function (v) { report({hostname: v}); },
    function (e) { report({hostnameRefused: String(e)}); });
});
</script>"""

SECOND = """<!doctype html><meta charset=utf-8><title>second</title>
<script>fetch('/report', {method: 'POST', headers: {'Content-Type': 'text/plain'},
  body: JSON.stringify({arrived: location.pathname})});</script>"""

PLAIN = """<!doctype html><meta charset=utf-8><title>plain</title>
<a id=plain href="/second">plain</a>
<script>
window.addEventListener('load', function () {
  var event = new MouseEvent('click', {bubbles: true, cancelable: true, button: 0});
  document.getElementById('plain').dispatchEvent(event);
  // The click starts a navigation that would cancel an ordinary fetch.
  navigator.sendBeacon('/report', JSON.stringify({plainPrevented: event.defaultPrevented}));
});
</script>"""


CLICK = """<!doctype html><meta charset=utf-8><title>click</title>
<style>html, body { margin: 0; height: 100%; } a { display: block; width: 100%; height: 100%; }</style>
<a id=blank target=_blank href="https://example.com/real">whole window</a>
<script>
function report(body) {
  return fetch('/report', {method: 'POST', headers: {'Content-Type': 'text/plain'}, body: JSON.stringify(body)});
}
window.addEventListener('unhandledrejection', function (e) { report({rejection: String(e.reason)}); });
window.addEventListener('click', function (e) { report({click: e.button, prevented: e.defaultPrevented}); });
window.addEventListener('auxclick', function (e) { report({auxclick: e.button, prevented: e.defaultPrevented}); });
window.addEventListener('load', function () { report({ready: true}); });
</script>"""


def stand_in_browser(test):
    """A stand-in xdg-open first on PATH; returns (PATH, a reader of its calls)."""
    tools = tempfile.mkdtemp(prefix="orvane-browser-")
    log = os.path.join(tools, "calls.jsonl")
    with open(os.path.join(tools, "xdg-open"), "w") as f:
        f.write("#!/usr/bin/python3\nimport json, sys\n"
                f"with open({log!r}, 'a') as out:\n    out.write(json.dumps(sys.argv[1:]) + '\\n')\n")
    os.chmod(os.path.join(tools, "xdg-open"), 0o755)

    def calls():
        if not os.path.exists(log):
            return []
        with open(log) as f:
            return [json.loads(line) for line in f if line.strip()]
    return tools + ":" + os.environ["PATH"], calls


class LiveSiteServicesTest(ShellTestCase):
    def collect(self, site, keys, timeout=20):
        found = {}
        while not all(k in found for k in keys):
            item = site.report(timeout)
            if isinstance(item, dict):
                if "rejection" in item:
                    found.setdefault("rejections", []).append(item["rejection"])
                else:
                    found.update(item)
        return found

    def test_injected_scripts_on_the_live_site(self):
        path, _ = stand_in_browser(self)
        with TestSite() as site:
            site.page("/home", PAGE)
            with Shell(env={"PATH": path}):
                got = self.collect(site, ["facts", "requested", "hostnameRefused"])

        facts = got["facts"]
        self.assertEqual({k: facts[k] for k in ("eol", "os_type", "platform", "family", "arch", "exe_extension")},
                         {"eol": "\n", "os_type": "linux", "platform": "linux", "family": "unix",
                          "arch": "x86_64", "exe_extension": ""})
        self.assertNotIn(facts["version"], ("", "Unknown"))
        self.assertTrue(got["frozen"])
        self.assertEqual(got["orvane"], "object")
        self.assertEqual(got["osPlatform"], "linux")
        # The engine's own notifications, with the permission the shell grants the live site.
        self.assertEqual(got["permissionAtLoad"], "granted")
        self.assertEqual(got["requested"], "granted")
        self.assertEqual(got["readonly"], "assigned")  # a read-only attribute ignores the assignment
        self.assertEqual(got["hostnameRefused"], "Command plugin:os|hostname not allowed by ACL")
        # No script of the shell cancels the live site's clicks, and the page
        # itself makes no refused call.
        self.assertEqual((got["blank"], got["ctrl"], got["middle"], got["alt"]), (False, False, False, False))
        self.assertNotIn("rejections", got)

    def test_real_clicks_on_a_blank_link(self):
        path, calls = stand_in_browser(self)
        with TestSite() as site:
            site.page("/home", CLICK)
            with Shell(env={"PATH": path}) as shell:
                self.collect(site, ["ready"])
                x, y, w, h = geometry(shell.window())
                run("xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2))
                run("xdotool", "click", "1")
                got = self.collect(site, ["click"])
                wait_for(lambda: calls(), 15, what="the browser's first call")
                run("xdotool", "click", "2")
                aux = self.collect(site, ["auxclick"])
                wait_for(lambda: len(calls()) == 2, 15, what="the browser's second call")
                self.assertIsNone(shell.proc.poll())
                self.assertEqual([r["path"] for r in site.requests].count("/home"), 1)
        # Both clicks reach the page unprevented, and the link goes to the
        # browser as one argument; the window stays on the page.
        self.assertEqual((got["click"], got["prevented"]), (0, False))
        self.assertEqual((aux["auxclick"], aux["prevented"]), (1, False))
        self.assertEqual(calls(), [["https://example.com/real"], ["https://example.com/real"]])
        self.assertNotIn("rejections", got)

    def test_plain_click_navigates_normally(self):
        with TestSite() as site:
            site.page("/home", PLAIN)
            site.page("/second", SECOND)
            with Shell():
                got = self.collect(site, ["plainPrevented", "arrived"])
        self.assertFalse(got["plainPrevented"])
        self.assertEqual(got["arrived"], "/second")


if __name__ == "__main__":
    unittest.main()
