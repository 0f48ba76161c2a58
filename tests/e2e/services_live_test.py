"""What every page gets from the desktop services, seen on the live site (a
remote origin): the routed Notification interface, the link-click script and
the frozen OS facts; the service commands themselves are refused there."""

import unittest

import time

from harness import Shell, ShellTestCase, TestSite, geometry, run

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
  new Notification('Hello', {body: 'World'});
  setTimeout(function () {
    report({permissionLater: Notification.permission});
    Notification.requestPermission().then(
      function (v) { report({requested: v}); },
      function (e) { report({requestRefused: String(e)}); });
  }, 500);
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
        with TestSite() as site:
            site.page("/home", PAGE)
            with Shell():
                got = self.collect(site, ["facts", "permissionLater", "requestRefused"])
                # Wait a little for the rejections that follow the clicks.
                deadline_items = 0
                while len(got.get("rejections", [])) < 3 and deadline_items < 10:
                    try:
                        item = site.report(2)
                    except AssertionError:
                        break
                    deadline_items += 1
                    if isinstance(item, dict) and "rejection" in item:
                        got.setdefault("rejections", []).append(item["rejection"])

        facts = got["facts"]
        self.assertEqual({k: facts[k] for k in ("eol", "os_type", "platform", "family", "arch", "exe_extension")},
                         {"eol": "\n", "os_type": "linux", "platform": "linux", "family": "unix",
                          "arch": "x86_64", "exe_extension": ""})
        self.assertNotIn(facts["version"], ("", "Unknown"))
        self.assertTrue(got["frozen"])
        self.assertEqual(got["orvane"], "object")
        self.assertEqual(got["osPlatform"], "linux")
        # The live site is refused the permission query, so it stays "default".
        self.assertEqual(got["permissionAtLoad"], "default")
        self.assertEqual(got["permissionLater"], "default")
        self.assertEqual(got["readonly"], "Readonly property")
        self.assertEqual(got["requestRefused"],
                         "Command plugin:notification|request_permission not allowed by ACL")
        # A _blank link is cancelled; ftp, middle and alt clicks are untouched.
        self.assertEqual((got["blank"], got["ctrl"], got["middle"], got["alt"]), (True, False, False, False))
        rejections = got.get("rejections", [])
        self.assertIn("Command plugin:notification|notify not allowed by ACL", rejections)
        self.assertIn("Command plugin:opener|open_url not allowed by ACL", rejections)
        self.assertEqual(rejections.count("Command plugin:opener|open_url not allowed by ACL"), 1)

    def test_real_clicks_on_a_blank_link(self):
        with TestSite() as site:
            site.page("/home", CLICK)
            with Shell() as shell:
                self.collect(site, ["ready"])
                x, y, w, h = geometry(shell.window())
                run("xdotool", "mousemove", str(x + w // 2), str(y + h // 2))
                time.sleep(0.2)
                run("xdotool", "click", "2")
                aux = self.collect(site, ["auxclick"])
                run("xdotool", "click", "1")
                got = self.collect(site, ["click", "rejections"])
                time.sleep(1.0)
                self.assertIsNone(shell.proc.poll())
        # The middle click is not intercepted, and caused no call.
        self.assertEqual((aux["auxclick"], aux["prevented"]), (1, False))
        self.assertNotIn("rejections", aux)
        # The left click is cancelled before the page sees it, and refused.
        self.assertEqual((got["click"], got["prevented"]), (0, True))
        self.assertEqual(got["rejections"], ["Command plugin:opener|open_url not allowed by ACL"])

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
