"""Camera and microphone on the live site, with the user's consent, in the
TLS test binary (whose engine has its stand-in capture devices): a request
from the live site's page prompts on the main window, naming the origin and
what it asks for; Allow gives the page a stream with tracks, Deny a
NotAllowedError; "Remember this decision" holds across a restart, an answer
for the session alone does not. A frame of another origin, even one the
page lets use the camera, is refused without a prompt and noted once in the
log."""

import os
import tempfile
import unittest

from harness import (APP_ID, FOREIGN_TLS_PORT, TLS_BIN, TLS_PORT, TLS_SITE, LocalRunner, Shell, ShellTestCase, TestSite,
                     run, wait_for)

FOREIGN = f"https://localhost:{FOREIGN_TLS_PORT}"

# The page asks for capture and answers the kinds of the tracks it got, or
# the name of the error.
CAPTURE = """
try {
  var stream = await navigator.mediaDevices.getUserMedia(%s);
  var kinds = stream.getTracks().map(function (t) { return t.kind; }).sort();
  stream.getTracks().forEach(function (t) { t.stop(); });
  return kinds;
} catch (e) {
  return e.name;
}"""

FRAME = """<!doctype html><meta charset=utf-8><title>frame</title><script>
navigator.mediaDevices.getUserMedia({audio: true, video: true}).then(
  function () { return 'granted'; }, function (e) { return e.name; }).then(function (answer) {
  fetch('/report', {method: 'POST', headers: {'Content-Type': 'text/plain'},
                    body: JSON.stringify({frame: answer, origin: self.origin})});
});
</script>"""


def capture(kinds):
    return CAPTURE % ("{" + ", ".join(f"{k}: true" for k in kinds) + "}")


class MediaPermissions(ShellTestCase):
    def setUp(self):
        super().setUp()
        if not TLS_BIN or not os.path.exists(TLS_BIN):
            self.fail("ORVANE_TLS_BIN does not name the TLS test binary")

    def answer(self, shell, wid, keys):
        """Answers the prompt as a user does, from the keyboard: alt+r ticks
        "Remember this decision", alt+a allows, alt+d denies. Returns once
        the shell has noted the answer."""
        answered = shell.log_file().count("] allowed ") + shell.log_file().count("] denied ")
        run("xdotool", "windowactivate", "--sync", wid)
        wait_for(lambda: run("xdotool", "getactivewindow").stdout.strip() == wid, 10, what="the prompt to take focus")
        run("xdotool", "key", "--clearmodifiers", "--delay", "100", *keys)
        try:
            wait_for(lambda: shell.log_file().count("] allowed ") + shell.log_file().count("] denied ") > answered,
                     30, what="the shell to note the answer")
        except AssertionError:
            windows = run("xdotool", "search", "--onlyvisible", "--pid", str(shell.proc.pid)).stdout
            raise AssertionError(f"the answer {keys} was not noted; the shell's windows: {windows.split()}, "
                                 f"the active one: {run('xdotool', 'getactivewindow').stdout.strip()}; "
                                 f"log: {shell.log_file()[-2000:]}")

    def ask(self, runner, shell, kinds, title, keys):
        seq = runner.send([{"eval": capture(kinds)}])
        self.answer(shell, shell.window(30, f"^{title}$"), keys)
        return runner.collect(seq, 1)[0]

    def test_the_user_decides_and_other_origins_are_refused(self):
        home = tempfile.mkdtemp(prefix="orvane-home-")
        self.addCleanup(lambda: run("rm", "-rf", home))
        with TestSite(TLS_PORT, tls=True) as live, TestSite(FOREIGN_TLS_PORT, tls=True) as foreign:
            foreign.page("/frame", FRAME)
            runner = LocalRunner(live, site_origin=TLS_SITE, live=True)
            with Shell(home=home, binary=TLS_BIN, trust_test_ca=True) as shell:
                self.addCleanup(lambda: self._outcome.success or print(shell.log_file()[-4000:]))
                shell.window()
                # Deny, for this session only: the page gets NotAllowedError.
                self.assertEqual(self.ask(runner, shell, ["video"], f"Camera for {TLS_SITE}", ["alt+d"]),
                                 {"ok": True, "value": "NotAllowedError"})
                # Allow, remembered.
                self.assertEqual(
                    self.ask(runner, shell, ["audio"], f"Microphone for {TLS_SITE}", ["alt+r", "alt+a"]),
                    {"ok": True, "value": ["audio"]})
                # Both answers hold for the session without asking again.
                self.assertEqual(runner.run([{"eval": capture(["audio"])}, {"eval": capture(["video"])},
                                             {"eval": capture(["audio", "video"])}]),
                                 [{"ok": True, "value": ["audio"]}, {"ok": True, "value": "NotAllowedError"},
                                  {"ok": True, "value": "NotAllowedError"}])
                # A frame of another origin that the page lets use camera and
                # microphone: refused, no prompt.
                runner.run([{"eval": "var f = document.createElement('iframe'); f.allow = 'camera; microphone';"
                                     f" f.src = '{FOREIGN}/frame'; document.body.appendChild(f); return true;"}])
                self.assertEqual(foreign.report(30), {"frame": "NotAllowedError", "origin": FOREIGN})
                refused = f"refused camera, microphone to {FOREIGN} (a document or frame of another origin)"
                wait_for(lambda: refused in shell.log_file(), 15, what="the refusal in the log")
                # A second try is refused as well, and not noted again.
                runner.run([{"eval": "document.querySelector('iframe').src += '?again'; return true;"}])
                self.assertEqual(foreign.report(30)["frame"], "NotAllowedError")
                log = shell.log_file()
                self.assertEqual(log.count(refused), 1, log)
                self.assertEqual(log.count("asking the user:"), 2, log)
                saved = os.path.join(home, ".local/share", APP_ID, "permissions.json")
                self.assertEqual(os.stat(saved).st_mode & 0o777, 0o600)

            # The next run: the remembered answer holds without a prompt, the
            # answer for the session alone is asked again.
            runner = LocalRunner(live, site_origin=TLS_SITE, live=True)
            with Shell(home=home, binary=TLS_BIN, trust_test_ca=True) as shell:
                self.addCleanup(lambda: self._outcome.success or print(shell.log_file()[-4000:]))
                shell.window()
                self.assertEqual(runner.run([{"eval": capture(["audio"])}]), [{"ok": True, "value": ["audio"]}])
                self.assertEqual(self.ask(runner, shell, ["video"], f"Camera for {TLS_SITE}", ["alt+a"]),
                                 {"ok": True, "value": ["video"]})
                self.assertEqual(shell.log_file().count("asking the user:"), 3)  # one more, in this run


if __name__ == "__main__":
    unittest.main(verbosity=2)
