"""The bridge and its key reach the top-level frame only: a third-party frame
embedded by the live site can neither read a refresh token nor call any
command, and a call is judged by the frame that sent it."""

import unittest

from harness import PORT, Shell, ShellTestCase, TestSite

# The same loopback server under another host name is another origin.
FRAME_ORIGIN = f"http://localhost:{PORT}"

TOP = f"""<!doctype html><meta charset=utf-8>
<iframe id=f src="{FRAME_ORIGIN}/frame"></iframe>
<script>
const report = (o) => fetch('/report', {{method: 'POST', body: JSON.stringify(o)}});
orvane.invoke('orvane_token_save', {{tenantId: 'frame-t', partyId: 'frame-p', refreshToken: 'TOP-SECRET-TOKEN-1'}})
  .then(() => report({{top: 'saved', hasApi: typeof window.orvane}}), e => report({{top: 'save failed', error: e}}));
</script>"""

FRAME = """<!doctype html><meta charset=utf-8><script>
const report = (o) => fetch('http://127.0.0.1:%d/report', {method: 'POST', body: JSON.stringify(o)});
const pending = (p, ms) => Promise.race([p.then(v => 'answered: ' + JSON.stringify(v), e => 'failed: ' + e),
                                         new Promise(r => setTimeout(() => r('pending'), ms))]);
(async () => {
  const out = {frame: true, api: typeof window.orvane, bridge: typeof window.__orvaneBridge};
  try { out.parentBridge = typeof parent.__orvaneBridge; } catch (e) { out.parentBridge = 'blocked'; }
  try { out.parentKey = parent.__orvaneBridge.invokeKey; } catch (e) { out.parentKey = 'blocked'; }
  const headers = {'Content-Type': 'application/json', 'Orvane-Callback': '1', 'Orvane-Error': '2',
                   'Orvane-Invoke-Key': 'AAAAAAAAAAAAAAAAAAAA'};
  out.fetchLoad = await pending(fetch('ipc://localhost/orvane_token_load', {method: 'POST', headers,
    body: JSON.stringify({tenantId: 'frame-t', partyId: 'frame-p'})}).then(r => r.text()), 3000);
  const handlers = window.webkit && window.webkit.messageHandlers;
  out.messageLoad = handlers && handlers.orvaneIpc ? await pending(handlers.orvaneIpc.postMessage(
      'AAAAAAAAAAAAAAAAAAAA\\n' + JSON.stringify({cmd: 'orvane_token_load', callback: 1, error: 2,
       payload: {tenantId: 'frame-t', partyId: 'frame-p'}, options: {}})), 3000) : 'no handler';
  report(out);
})().catch(e => report({frame: true, error: String(e)}));
</script>""" % PORT


class ThirdPartyFrame(ShellTestCase):
    def test_frame_gets_no_key_no_command_and_no_token(self):
        with TestSite() as site:
            site.page("/home", TOP)
            site.page("/frame", FRAME)
            with Shell() as shell:
                top = site.report(20, lambda r: "top" in r)
                frame = site.report(20, lambda r: r.get("frame"))
                err = shell.stderr()
                out = shell.stdout()
                log = shell.log_file()
        self.assertEqual(top, {"top": "saved", "hasApi": "object"})
        self.assertNotIn("error", frame)
        self.assertEqual(frame["api"], "undefined")
        self.assertEqual(frame["bridge"], "undefined")
        self.assertEqual(frame["parentBridge"], "blocked")
        self.assertEqual(frame["parentKey"], "blocked")
        self.assertEqual(frame["fetchLoad"], "pending")
        self.assertIn(frame["messageLoad"], ("pending", "no handler"))
        self.assertNotIn("TOP-SECRET-TOKEN-1", frame["fetchLoad"] + frame["messageLoad"])
        for text in (err, out, log):
            self.assertNotIn("TOP-SECRET-TOKEN-1", text)
        # Clean up the keychain item this test wrote.
        with TestSite() as site:
            site.page("/home", "<!doctype html><script>orvane.invoke('orvane_token_clear', {tenantId: 'frame-t', "
                               "partyId: 'frame-p'}).then(v => fetch('/report', {method: 'POST', "
                               "body: JSON.stringify({cleared: v})}))</script>")
            with Shell():
                self.assertEqual(site.report(20), {"cleared": None})


if __name__ == "__main__":
    unittest.main()
