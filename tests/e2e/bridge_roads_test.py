"""The page bridge in the real web view: both roads, the refusals before
dispatch, the capability check by origin, and calls that get no answer."""

import json
import unittest

from harness import LocalRunner, Shell, ShellTestCase, TestSite

ACL = "Command {} not allowed by ACL"


class LiveSiteCalls(ShellTestCase):
    def test_live_site_reaches_own_commands_only(self):
        with TestSite() as site:
            runner = LocalRunner(site, live=True)
            with Shell() as shell:
                results = runner.run([
                    {"cmd": "orvane_app_info", "args": {"ignored": True}},
                    {"cmd": "plugin:os|platform"},
                    {"cmd": "plugin:opener|open_url", "args": {"url": "https://example.org"}},
                    {"cmd": "plugin:nosuch|x"},
                    {"cmd": "plugin:log|log", "args": {"level": 3, "message": "from the live site"}},
                    {"cmd": "orvane_token_list"},
                    {"cmd": "orvane_token_load"},
                    {"cmd": "orvane_token_save", "args": {"tenantId": "", "partyId": "p", "refreshToken": "r"}},
                    {"cmd": "orvane_token_load", "args": {"$bytes": [1, 2, 3]}},
                    {"cmd": "plugin:resources|close", "args": {"rid": 1}},
                ])
                self.assertEqual(results[0], {"ok": True, "value": {
                    "name": "orvane-desktop", "version": "0.1.0", "os": "linux", "arch": "x86_64",
                    "token_policy": {"access_lifetime_seconds": 900, "refresh_lifetime_seconds": 2592000,
                                     "idle_max_seconds": 2592000, "hard_max_seconds": 7776000}}})
                self.assertEqual(results[1], {"ok": False, "error": ACL.format("plugin:os|platform")})
                self.assertEqual(results[2], {"ok": False, "error": ACL.format("plugin:opener|open_url")})
                self.assertEqual(results[3], {"ok": False, "error": ACL.format("plugin:nosuch|x")})
                self.assertEqual(results[4], {"ok": False, "error": ACL.format("plugin:log|log")})
                self.assertEqual(results[5], {"ok": False, "error": "Command orvane_token_list not found"})
                self.assertEqual(results[6], {"ok": False, "error": "invalid args `tenantId` for command "
                                              "`orvane_token_load`: command orvane_token_load missing required key tenantId"})
                self.assertEqual(results[7], {"ok": False, "error": "tenant_id and party_id required"})
                self.assertEqual(results[8], {"ok": False, "error": "invalid args `tenantId` for command "
                                              "`orvane_token_load`: command orvane_token_load expected a value for key "
                                              "tenantId but the IPC call used a bytes payload"})
                self.assertEqual(results[9], {"ok": False, "error": ACL.format("plugin:resources|close")})
                # The live site's page script did not reach the log.
                self.assertNotIn("from the live site", shell.stdout())

    def test_member_order_of_app_info_survives_both_roads(self):
        page = """<!doctype html><meta charset=utf-8><script>
        orvane.invoke('orvane_app_info').then(v => fetch('/report', {method: 'POST', body: JSON.stringify(
          {keys: Object.keys(v), policy: Object.keys(v.token_policy)})}));
        </script>"""
        for csp in (None, "default-src 'self' 'unsafe-inline'; connect-src 'self'"):
            with self.subTest(csp=csp), TestSite() as site:
                headers = {"Content-Type": "text/html; charset=utf-8"}
                if csp:
                    headers["Content-Security-Policy"] = csp
                site.routes["/home"] = (200, headers, page)
                with Shell():
                    got = site.report(20)
                self.assertEqual(got["keys"], ["name", "version", "os", "arch", "token_policy"])
                self.assertEqual(got["policy"], ["access_lifetime_seconds", "refresh_lifetime_seconds",
                                                 "idle_max_seconds", "hard_max_seconds"])

    def test_many_concurrent_calls_each_get_their_own_answer(self):
        with TestSite() as site:
            runner = LocalRunner(site, live=True)
            calls = []
            for i in range(40):
                calls.append({"cmd": "orvane_token_save" if i % 2 else "orvane_app_info",
                              "args": {"tenantId": "", "partyId": str(i), "refreshToken": "x"}})
            with Shell():
                results = runner.run(calls, concurrent=True)
            for i, r in enumerate(results):
                if i % 2:
                    self.assertEqual(r, {"ok": False, "error": "tenant_id and party_id required"})
                else:
                    self.assertTrue(r["ok"])
                    self.assertEqual(r["value"]["name"], "orvane-desktop")


class PrimaryRoad(ShellTestCase):
    PAGE = """<!doctype html><meta charset=utf-8><script>
    let key;
    const report = (o) => fetch('/report', {method: 'POST', body: JSON.stringify(o)});
    const pending = (p, ms) => Promise.race([p.then(() => 'answered', () => 'failed'),
                                             new Promise(r => setTimeout(() => r('pending'), ms))]);
    async function describe(r) {
      // Reading a cross-origin answer at all needs its Access-Control-Allow-Origin.
      return {status: r.status, text: await r.text(), kind: r.headers.get('Orvane-Response'),
              type: r.headers.get('Content-Type')};
    }
    (async () => {
      const out = {};
      // The key comes once the page has committed; the bridge's first answer
      // comes after it.
      await orvane.invoke('orvane_app_info');
      key = window.__orvaneBridge.invokeKey;
      out.get = await describe(await fetch('ipc://localhost/orvane_app_info'));
      out.put = await describe(await fetch('ipc://localhost/orvane_app_info', {method: 'PUT', body: '{}'}));
      const headers = {'Content-Type': 'application/json', 'Orvane-Callback': '1', 'Orvane-Error': '2',
                       'Orvane-Invoke-Key': key};
      out.ok = await describe(await fetch('ipc://localhost/orvane_app_info', {method: 'POST', body: '{}', headers}));
      out.failed = await describe(await fetch('ipc://localhost/orvane_token_save', {method: 'POST',
        body: JSON.stringify({tenantId: '', partyId: 'p', refreshToken: 'r'}), headers}));
      out.no_key = await describe(await fetch('ipc://localhost/orvane_app_info', {method: 'POST', body: '{}',
        headers: {'Content-Type': 'application/json', 'Orvane-Callback': '1', 'Orvane-Error': '2'}}));
      out.bad_type = await describe(await fetch('ipc://localhost/orvane_app_info', {method: 'POST', body: '{}',
        headers: Object.assign({}, headers, {'Content-Type': 'text/html'})}));
      out.bad_callback = await describe(await fetch('ipc://localhost/orvane_app_info', {method: 'POST', body: '{}',
        headers: Object.assign({}, headers, {'Orvane-Callback': 'x1'})}));
      out.bytes = await describe(await fetch('ipc://localhost/orvane_token_load', {method: 'POST',
        body: new Uint8Array([1, 2]), headers: Object.assign({}, headers, {'Content-Type': 'application/octet-stream'})}));
      const forged = Object.assign({}, headers, {'Orvane-Invoke-Key': 'ZZZZZZZZZZZZZZZZZZZZ'});
      out.forged_fetch = await pending(fetch('ipc://localhost/orvane_app_info', {method: 'POST', body: '{}',
        headers: forged}), 3000);
      // The message handler is the relay's alone; the page reaches it only
      // through the relay, which the bridge hands calls to by DOM events.
      out.handler = typeof (window.webkit && window.webkit.messageHandlers &&
                            window.webkit.messageHandlers.orvaneIpc);
      out.forged_message = await pending(new Promise(function (resolve) {
        document.addEventListener('__orvaneIpcReply', function (e) { resolve(e.detail); });
        out.relay_took = !document.dispatchEvent(new CustomEvent('__orvaneIpcCall', {cancelable: true,
          detail: '7\\nZZZZZZZZZZZZZZZZZZZZ\\n' + JSON.stringify({cmd: 'orvane_app_info', callback: 1, error: 2,
          payload: {}, options: {}})}));
      }), 3000);
      out.key_length = key.length;
      report(out);
    })().catch(e => report({error: String(e)}));
    </script>"""

    def test_scheme_answers_and_refusals(self):
        with TestSite() as site:
            site.page("/home", self.PAGE)
            with Shell() as shell:
                got = site.report(30)
                err = shell.stderr()
        self.assertNotIn("error", got)
        self.assertEqual(got["get"], {"status": 405, "text": "only POST and OPTIONS are allowed",
                                      "kind": None, "type": "text/plain"})
        self.assertEqual(got["put"]["status"], 405)
        self.assertEqual(got["ok"]["status"], 200)
        self.assertEqual(got["ok"]["kind"], "ok")
        self.assertEqual(got["ok"]["type"], "application/json")
        self.assertEqual(list(json.loads(got["ok"]["text"]).keys())[0], "name")
        self.assertEqual(got["failed"], {"status": 200, "text": '"tenant_id and party_id required"',
                                         "kind": "error", "type": "application/json"})
        self.assertEqual(got["no_key"]["status"], 500)
        self.assertEqual(got["no_key"]["text"], "missing `Orvane-Invoke-Key` header")
        self.assertEqual(got["bad_type"]["text"], "unknown content type")
        self.assertEqual(got["bad_callback"]["text"], "`Orvane-Callback` header value must be a numeric string")
        self.assertEqual(got["bytes"]["kind"], "error")
        self.assertIn("used a bytes payload", got["bytes"]["text"])
        # A forged key gets no answer on either road, and one line each on
        # standard error that names no key.
        self.assertEqual(got["forged_fetch"], "pending")
        self.assertEqual(got["forged_message"], "pending")
        self.assertEqual((got["handler"], got["relay_took"]), ("undefined", True))
        self.assertEqual(got["key_length"], 20)
        self.assertEqual(err.count("wrong invoke key"), 2)
        self.assertNotIn("ZZZZZZZZZZZZZZZZZZZZ", err)


class FallbackRoad(ShellTestCase):
    def test_csp_blocking_the_scheme_switches_to_script_messages(self):
        csp = "default-src 'self' 'unsafe-inline'; connect-src 'self'"
        with TestSite() as site:
            runner = LocalRunner(site, live=True, csp=csp)
            with Shell():
                first = runner.run([{"cmd": "orvane_app_info"}])
                results = runner.run([
                    {"cmd": "orvane_token_save", "args": {"tenantId": "", "partyId": "p", "refreshToken": "r"}},
                    {"cmd": "plugin:os|platform"},
                    {"cmd": "orvane_token_load", "args": {"$bytes": [9]}},
                    {"cmd": "orvane_token_load", "args": {"tenantId": None, "partyId": "p"}},
                ])
        self.assertTrue(first[0]["ok"])
        self.assertEqual(first[0]["value"]["token_policy"]["hard_max_seconds"], 7776000)
        self.assertEqual(results[0], {"ok": False, "error": "tenant_id and party_id required"})
        # Judged by the page's own origin on this road too.
        self.assertEqual(results[1], {"ok": False, "error": ACL.format("plugin:os|platform")})
        self.assertIn("used a bytes payload", results[2]["error"])
        self.assertEqual(results[3]["error"], "invalid args `tenantId` for command `orvane_token_load`: "
                                              "invalid type: null, expected a string")


class LocalPage(ShellTestCase):
    def test_local_runner_page_is_granted_service_commands(self):
        with TestSite() as site:
            runner = LocalRunner(site)
            with Shell() as shell:
                results = runner.run([
                    {"cmd": "plugin:log|log", "args": {"level": 5, "message": "local page error line"}},
                    {"cmd": "plugin:log|log", "args": {"level": 2, "message": "dropped debug line"}},
                    {"cmd": "plugin:log|log", "args": {"level": 4, "message": "located", "location": "fn@x.js:1:2"}},
                    {"cmd": "plugin:log|log", "args": {"level": 6, "message": "m"}},
                    {"cmd": "plugin:os|hostname"},
                    {"cmd": "plugin:resources|close", "args": {"rid": 99}},
                    {"cmd": "plugin:window|title"},
                    {"cmd": "orvane_app_info"},
                ])
                out = shell.stdout()
        self.assertEqual(results[0], {"ok": True, "value": None})
        self.assertEqual(results[1], {"ok": True, "value": None})
        self.assertEqual(results[2], {"ok": True, "value": None})
        self.assertEqual(results[3], {"ok": False, "error": "invalid args `level` for command `log`: invalid value: "
                                                            "integer `6`, expected one of: 1, 2, 3, 4, 5"})
        self.assertEqual(results[4], {"ok": False, "error": ACL.format("plugin:os|hostname")})
        self.assertEqual(results[5], {"ok": False, "error": "The resource id 99 is invalid."})
        self.assertEqual(results[6], {"ok": False, "error": "Command plugin:window|title not found"})
        self.assertTrue(results[7]["ok"])
        self.assertRegex(out, r"\[webview\]\[ERROR\] local page error line\n")
        self.assertRegex(out, r"\[webview:fn@x\.js:1:2\]\[WARN\] located\n")
        self.assertNotIn("dropped debug line", out)


if __name__ == "__main__":
    unittest.main()
