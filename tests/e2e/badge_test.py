"""The live site's badge as the desktop shows it: navigator.setAppBadge,
clearAppBadge and a count in the title reach the dock's launcher entry (its
Update signals read with a bus monitor), the shell tray icon (its file and
pixels read through the tests' tray watcher) and the window's urgency hint
(read from its X properties while another window has the focus). A frame,
or a document of the live site whose origin is opaque, sets nothing."""

import os
import re
import subprocess
import tempfile
import shutil
import unittest

from harness import (DESKTOP_ENTRY, FOREIGN_HTTP_PORT, SITE, LocalRunner, Shell, ShellTestCase, TestSite,
                     active_window, run, wait_for)
from sni_watcher import TrayIcon, Watcher

URI = f"application://{DESKTOP_ENTRY}.desktop"
IFACE = "com.canonical.Unity.LauncherEntry"

# The tray icon: 32 pixels, the badge in the top right corner, its red.
RED = (0xE0, 0x1B, 0x24)
ONE_DIGIT = (16, 0, 16, 16)
THREE_CHARACTERS = (4, 0, 28, 16)
DOT = (20, 0, 12, 12)


def entry(count, visible, urgent):
    return {"count": count, "count-visible": visible, "urgent": urgent}


class LauncherMonitor:
    """dbus-monitor watching the launcher entry's signals on the bus."""

    def __enter__(self):
        fd, self.path = tempfile.mkstemp(prefix="orvane-launcher-monitor-")
        os.close(fd)
        # Appended to by the monitor and read through a file of our own: a
        # shared file offset would let a read's seek put the monitor's next
        # write over what it wrote before.
        with open(self.path, "ab") as out:
            self.proc = subprocess.Popen(["dbus-monitor", "--session", f"type='signal',interface='{IFACE}'"],
                                         stdout=out, stderr=subprocess.DEVNULL)
        # Once it is a monitor the bus takes its name away and tells it so.
        wait_for(lambda: "member=NameLost" in self.text(), 30, 0.05, "dbus-monitor to become a monitor")
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(5)
        os.unlink(self.path)

    def text(self):
        with open(self.path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def signals(self):
        """(sender, path, uri, properties) of each Update seen, in order."""
        found = []
        for block in re.split(r"^(?=signal )", self.text(), flags=re.M):
            head = re.match(r"signal .*sender=(\S+) .*path=([^;]+); interface=" + re.escape(IFACE) +
                            r"; member=Update\n", block)
            # A signal still being written has no end of its array yet.
            if not head or not re.search(r"^\s*\]$", block, re.M):
                continue
            uri = re.search(r'^\s+string "([^"]*)"', block, re.M).group(1)
            properties = {}
            for key, kind, value in re.findall(r'string "([^"]+)"\s+variant\s+(int64|boolean) (\S+)', block):
                properties[key] = int(value) if kind == "int64" else value == "true"
            found.append((head.group(1), head.group(2), uri, properties))
        return found

    def updates(self):
        return [properties for _, _, uri, properties in self.signals() if uri == URI]

    def wait(self, count, what):
        """The updates for our launcher once there are `count` of them or more."""
        try:
            return wait_for(lambda: len(u := self.updates()) >= count and u, 20, 0.1, what)
        except AssertionError as e:
            raise AssertionError(f"{e}\nthe dock's updates so far: {self.updates()}") from None


class OtherWindow:
    """Another program's window, which takes the focus."""

    def __enter__(self):
        self.proc = subprocess.Popen(["xmessage", "-title", "orvane-elsewhere", "-geometry", "+0+0", "elsewhere"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.wid = wait_for(lambda: run("xdotool", "search", "--onlyvisible", "--name",
                                        "^orvane-elsewhere$").stdout.split(), 20, 0.1, "the other window")[0]
        run("xdotool", "windowactivate", "--sync", self.wid)
        wait_for(lambda: active_window() == self.wid, 10, what="the focus on the other window")
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(10)


def urgent(wid):
    return "The urgency hint bit is set" in run("xprop", "-id", str(wid), "WM_HINTS").stdout


def wm_class(wid):
    return re.findall(r'"([^"]*)"', run("xprop", "-id", str(wid), "WM_CLASS").stdout)


class BadgeTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.assertIsNotNone(DESKTOP_ENTRY, "packaging/ holds one launcher")
        self.tmp = tempfile.mkdtemp(prefix="orvane-badge-e2e-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def wait_icon(self, tray, different_from, what):
        """The icon once its file is another than `different_from`."""
        return wait_for(lambda: (icon := tray.read())[0] != different_from and icon, 20, 0.1, what)

    def assert_marked(self, icon, plain, box, number):
        """The badge in `box` on the brand mark: red inside its ring, the
        number in white, and every pixel outside it the plain mark's."""
        pixbuf = icon[1]
        bx, by, bw, bh = box
        self.assertEqual((pixbuf.get_width(), pixbuf.get_height()), (plain.get_width(), plain.get_height()))
        white = 0
        for y in range(pixbuf.get_height()):
            for x in range(pixbuf.get_width()):
                inside = bx <= x < bx + bw and by <= y < by + bh
                if not inside:
                    self.assertEqual(TrayIcon.pixel(pixbuf, x, y), TrayIcon.pixel(plain, x, y), (x, y, icon[0]))
                elif TrayIcon.pixel(pixbuf, x, y)[:3] >= (0xF0, 0xF0, 0xF0):
                    white += 1
        self.assertEqual(TrayIcon.pixel(pixbuf, bx + 2, by + bh // 2), RED + (255,), icon[0])
        if number:
            self.assertGreater(white, bh, icon[0])

    def test_the_badge_on_the_dock_the_tray_and_the_window(self):
        with Watcher(), LauncherMonitor() as monitor, TestSite() as live:
            runner = LocalRunner(live, live=True)
            with Shell(env={"XDG_RUNTIME_DIR": self.tmp}) as shell:
                wid = shell.window()
                ev = runner.evaluate

                tray = TrayIcon(shell.proc.pid)
                plain_path, plain = tray.read()
                # The window's class names the launcher the dock shows the badge on.
                self.assertEqual(wm_class(wid), [DESKTOP_ENTRY, DESKTOP_ENTRY])
                # The web's interface, on the live site's top-level document.
                self.assertEqual(ev("return [typeof navigator.setAppBadge, navigator.setAppBadge.length,"
                                    " typeof navigator.clearAppBadge, 'setAppBadge' in Navigator.prototype]"),
                                 ["function", 0, "function", True])
                wait_for(lambda: active_window() == wid, 10, what="the focus on the main window")

                # In front of the user: a count, and no asking for attention.
                self.assertEqual(ev("return navigator.setAppBadge(3).then(v => v === undefined)"), True)
                self.assertEqual(monitor.wait(1, "the count on the dock"), [entry(3, True, False)])
                sender, path = monitor.signals()[0][:2]
                icon = self.wait_icon(tray, plain_path, "the count on the tray icon")
                self.assert_marked(icon, plain, ONE_DIGIT, True)
                self.assertFalse(urgent(wid))

                with OtherWindow():
                    # The same count again is no news and sends nothing; a
                    # rise while the focus is elsewhere asks for attention.
                    ev("navigator.setAppBadge(3); navigator.setAppBadge('5'); return true")
                    self.assertEqual(monitor.wait(2, "the rise on the dock")[1:], [entry(5, True, True)])
                    wait_for(lambda: urgent(wid), 10, 0.1, "the window's urgency hint")
                    five = self.wait_icon(tray, icon[0], "5 on the tray icon")
                    self.assert_marked(five, plain, ONE_DIGIT, True)
                    self.assertNotEqual(five[1].get_pixels(), icon[1].get_pixels())

                    # More than 99: "99+" on the tray, the count itself on the dock.
                    ev("navigator.setAppBadge(120.7); return true")
                    self.assertEqual(monitor.wait(3, "120 on the dock")[2:], [entry(120, True, True)])
                    many = self.wait_icon(tray, five[0], "99+ on the tray icon")
                    self.assert_marked(many, plain, THREE_CHARACTERS, True)

                    # No number: a dot on the tray; the dock's interface has no
                    # badge without a count.
                    ev("navigator.setAppBadge(); return true")
                    self.assertEqual(monitor.wait(4, "the flag on the dock")[3:], [entry(0, False, True)])
                    dot = self.wait_icon(tray, many[0], "a dot on the tray icon")
                    self.assert_marked(dot, plain, DOT, False)

                    # Values the web's interface refuses change nothing.
                    self.assertEqual(ev(
                        "var r = await Promise.allSettled([navigator.setAppBadge(-1), navigator.setAppBadge(NaN),"
                        " navigator.setAppBadge(Infinity), navigator.setAppBadge(2 ** 53), navigator.setAppBadge(1n),"
                        " navigator.setAppBadge(Symbol())]);"
                        " return r.map(x => x.status + ' ' + (x.reason && x.reason.name))"),
                        ["rejected TypeError"] * 6)

                    # Cleared: the plain mark again, and nothing for the dock,
                    # which showed no count.
                    ev("return navigator.clearAppBadge()")
                    cleared = self.wait_icon(tray, dot[0], "the plain tray icon")
                    self.assertEqual(cleared[1].get_pixels(), plain.get_pixels())
                    self.assertTrue(urgent(wid))
                    # A dock that starts now asks for the entry.
                    reply = run("gdbus", "call", "--session", "--dest", sender, "--object-path", path, "--method",
                                IFACE + ".Query")
                    self.assertEqual(reply.stdout.strip(), f"('{URI}', {{'count': <int64 0>, 'count-visible': "
                                                           "<false>, 'urgent': <true>})", reply.stderr)

                # The focus back: the window asks no more.
                run("xdotool", "windowactivate", "--sync", wid)
                wait_for(lambda: not urgent(wid), 10, 0.1, "the urgency hint cleared")
                monitor.wait(5, "the dock told")
                ev("navigator.setAppBadge(0); return navigator.clearAppBadge()")
                ev("return navigator.setAppBadge(8)")
                # Every change once, and nothing when nothing changed.
                self.assertEqual(monitor.wait(6, "8 on the dock"), [entry(3, True, False), entry(5, True, True),
                                                     entry(120, True, True), entry(0, False, True),
                                                     entry(0, False, False), entry(8, True, False)])
                self.assertEqual({(s, p) for s, p, _, _ in monitor.signals()}, {(sender, path)})
                self.assertIsNone(shell.proc.poll())

    def test_a_count_at_the_start_of_the_title(self):
        with LauncherMonitor() as monitor, TestSite() as live:
            live.page("/mail", "<!doctype html><meta charset=utf-8><title>(6) Mail</title><p>mail")
            runner = LocalRunner(live, live=True)
            with Shell() as shell:
                wid = shell.window()

                def title(text):
                    self.assertEqual(runner.evaluate(f"document.title = {text!r}; return document.title"), text)

                expected = []

                def step(text, *properties):
                    title(text)
                    expected.extend(properties)
                    if properties:
                        self.assertEqual(monitor.wait(len(expected), f"the title {text!r}"), expected)

                step("(3) Inbox", entry(3, True, False))
                step("(99+) Inbox", entry(100, True, False))
                step("(abc) Inbox", entry(0, False, False))
                # No count at the start: nothing to send; the next count shows
                # that these sent nothing.
                step("Inbox (3)")
                step("(0) Inbox")
                step("(2) Inbox", entry(2, True, False))
                # A document that calls the interface decides alone.
                self.assertTrue(runner.evaluate("return navigator.setAppBadge(7).then(() => true)"))
                expected.append(entry(7, True, False))
                self.assertEqual(monitor.wait(len(expected), "7 from the interface"), expected)
                step("(4) Inbox")
                step("Inbox")
                # The next document of the site counts by its title again.
                runner.send([{"eval": "setTimeout(() => location.assign('/mail'), 0); return 1"}])
                expected.append(entry(6, True, False))
                self.assertEqual(monitor.wait(len(expected), "6 from the next document"), expected)
                # The window keeps its own title.
                self.assertEqual(shell.window(), wid)

    def test_no_frame_and_no_opaque_document_sets_a_badge(self):
        foreign_origin = f"http://127.0.0.1:{FOREIGN_HTTP_PORT}"
        # A document tries the interface, the relay's event, the title and
        # the top document's interface.
        attempt = """<!doctype html><meta charset=utf-8><title>(4) frame</title><script>
var r = { where: REPORT_AS, type: typeof navigator.setAppBadge };
try { navigator.setAppBadge(4); r.called = true; } catch (e) { r.called = e.name; }
document.dispatchEvent(new CustomEvent('__orvaneBadge', { detail: '4' }));
document.title = '(4) frame';
try { top.navigator.setAppBadge(4); r.top = 'reached'; } catch (e) { r.top = e.name; }
fetch(REPORT_TO + '/report', { method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: JSON.stringify(r) })
  .then(() => { AFTER; });
</script>"""

        def page(where, after=""):
            return attempt.replace("REPORT_AS", repr(where)).replace("REPORT_TO", repr(SITE)).replace("AFTER", after)

        with LauncherMonitor() as monitor, TestSite() as live, TestSite(FOREIGN_HTTP_PORT) as foreign:
            foreign.page("/frame", page("foreign"))
            # The live site's own document under a sandbox: its origin is opaque.
            live.routes["/sandboxed"] = (200, {"Content-Type": "text/html; charset=utf-8",
                                               "Content-Security-Policy": "sandbox allow-scripts",
                                               "Cache-Control": "no-store"},
                                         page("sandboxed", "location.replace('/marker')"))
            live.page("/marker", "<!doctype html><meta charset=utf-8><title>(1) marker</title>")
            runner = LocalRunner(live, live=True)
            with Shell() as shell:
                shell.window()
                runner.evaluate(f"""
const f = document.createElement('iframe'); f.src = '{foreign_origin}/frame'; document.body.appendChild(f);""")
                report = live.report(30, lambda r: r.get("where") == "foreign")
                self.assertEqual(report, {"where": "foreign", "type": "undefined", "called": "TypeError",
                                          "top": "SecurityError"})
                # A frame of the live site itself has no interface of its own either.
                self.assertEqual(runner.evaluate("""
const f = document.createElement('iframe'); f.srcdoc = '<title>(4) x</title>'; document.body.appendChild(f);
await new Promise(resolve => f.onload = resolve);
return [f.contentWindow.origin === self.origin, typeof f.contentWindow.navigator.setAppBadge]"""),
                                 [True, "undefined"])
                # The frames' calls, events and titles did nothing: the first
                # badge is the page's own.
                self.assertTrue(runner.evaluate("return navigator.setAppBadge(9).then(() => true)"))
                self.assertEqual(monitor.wait(1, "the page's badge"), [entry(9, True, False)])

                runner.send([{"eval": "navigator.clearAppBadge(); setTimeout(() => location.assign('/sandboxed'), 0);"
                                      " return 1"}])
                report = live.report(30, lambda r: r.get("where") == "sandboxed")
                self.assertEqual(report, {"where": "sandboxed", "type": "undefined", "called": "TypeError",
                                          "top": "TypeError"})
                # The page after it counts, and is the first thing after the clear.
                self.assertEqual(monitor.wait(3, "the marker's badge"), [entry(9, True, False), entry(0, False, False),
                                                                         entry(1, True, False)])


if __name__ == "__main__":
    unittest.main()
