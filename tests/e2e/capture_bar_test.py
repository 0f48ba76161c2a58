"""The bar over the view while the live site captures: the page takes the
microphone (the engine's stand-in device of the test builds), allowed through
the prompt; the bar names it, read over the accessibility bus; its Mute,
Unmute and Stop, clicked as a user clicks, reach the page as a muted, an
unmuted and an ended track; and the bar goes when capture ends. Meanwhile the
shell tray icon, read through the tests' tray watcher, carries a red dot."""

import shutil
import tempfile
import unittest

import page_a11y
from harness import SITE, LocalRunner, Shell, ShellTestCase, TestSite, run, wait_for
from sni_watcher import TrayIcon, Watcher

# The capture dot of the 32-pixel tray icon, in its bottom right corner.
CAPTURE_DOT = (22, 22, 10, 10)
RED = (0xE0, 0x1B, 0x24, 0xFF)

# The page keeps its stream and tells the site what happens to its track.
TAKE_MICROPHONE = """
var stream = await navigator.mediaDevices.getUserMedia({audio: true});
var track = stream.getAudioTracks()[0];
window.kept = stream;
function tell(what) {
  fetch('/report', {method: 'POST', headers: {'Content-Type': 'text/plain'},
                    body: JSON.stringify({track: what, muted: track.muted, state: track.readyState})});
}
track.addEventListener('mute', function () { tell('mute'); });
track.addEventListener('unmute', function () { tell('unmute'); });
track.addEventListener('ended', function () { tell('ended'); });
return [track.kind, track.readyState];"""


def bar(pid):
    """The bar's text and buttons as they show now: (labels, {button: widget})."""
    widgets = page_a11y.shell_widgets(pid)
    labels = [w.text or w.name for w in widgets if w.role == "label"]
    return labels, {w.name: w for w in widgets if w.role == "button"}


class CaptureBar(ShellTestCase):
    def click(self, pid, name):
        widget = wait_for(lambda: bar(pid)[1].get(name), 15, what=f"the bar's {name} button")
        x, y = widget.center()
        run("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")

    def assert_capture_dot(self, icon, plain):
        """The red dot in the bottom right corner, and the plain mark elsewhere."""
        x0, y0, w, h = CAPTURE_DOT
        pixbuf = icon[1]
        for y in range(pixbuf.get_height()):
            for x in range(pixbuf.get_width()):
                if not (x0 <= x < x0 + w and y0 <= y < y0 + h):
                    self.assertEqual(TrayIcon.pixel(pixbuf, x, y), TrayIcon.pixel(plain, x, y), (x, y, icon[0]))
        self.assertEqual(TrayIcon.pixel(pixbuf, x0 + w // 2, y0 + h // 2), RED, icon[0])

    def test_the_bar_mutes_and_stops_the_microphone(self):
        runtime = tempfile.mkdtemp(prefix="orvane-capture-e2e-")
        self.addCleanup(shutil.rmtree, runtime, True)
        with Watcher(), TestSite() as site:
            runner = LocalRunner(site, live=True)
            with Shell(env={"XDG_RUNTIME_DIR": runtime}) as shell:
                self.addCleanup(lambda: self._outcome.success or print(shell.log_file()[-3000:]))
                pid = shell.proc.pid
                shell.window()
                tray = TrayIcon(pid)
                plain_path, plain = tray.read()
                self.assertFalse(any(label.startswith("Using your") for label in bar(pid)[0]))
                seq = runner.send([{"eval": TAKE_MICROPHONE}])
                prompt = shell.window(30, f"^Microphone for {SITE}$")
                run("xdotool", "windowactivate", "--sync", prompt)
                run("xdotool", "key", "--clearmodifiers", "alt+a")
                self.assertEqual(runner.collect(seq, 1), [{"ok": True, "value": ["audio", "live"]}])

                labels, buttons = wait_for(lambda: (b := bar(pid)) and "Using your microphone" in b[0] and b, 15,
                                           what="the capture bar")
                self.assertEqual(sorted(buttons), ["Mute", "Stop"])
                wait_for(lambda: "started using the camera, microphone or screen" in shell.log_file(), 10,
                         what="capture noted as on")
                dotted = wait_for(lambda: (icon := tray.read())[0] != plain_path and icon, 20, 0.1,
                                  "the capture dot on the tray icon")
                self.assert_capture_dot(dotted, plain)

                self.click(pid, "Mute")
                self.assertEqual(site.report(15, lambda r: "track" in r),
                                 {"track": "mute", "muted": True, "state": "live"})
                self.click(pid, "Unmute")
                self.assertEqual(site.report(15, lambda r: "track" in r),
                                 {"track": "unmute", "muted": False, "state": "live"})
                self.click(pid, "Stop")
                self.assertEqual(site.report(15, lambda r: "track" in r and r["track"] == "ended")["state"], "ended")
                wait_for(lambda: not any(label.startswith("Using your") for label in bar(pid)[0]), 15,
                         what="the bar to go")
                wait_for(lambda: "stopped capturing" in shell.log_file(), 10, what="capture noted as off")
                cleared = wait_for(lambda: (icon := tray.read())[0] != dotted[0] and icon, 20, 0.1,
                                   "the tray icon without its capture dot")
                self.assertEqual(cleared[1].get_pixels(), plain.get_pixels())


if __name__ == "__main__":
    unittest.main(verbosity=2)
