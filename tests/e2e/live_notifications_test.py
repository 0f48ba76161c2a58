"""The live site's web notifications reach the desktop: the TLS test binary
with its https live site, and python3-dbusmock's notification server on the
test session's bus. Permission, delivery with the body shown as text, a
click, a close from the page, signals from anyone but the server ignored, the
flood limit, a foreign frame the user clicks that gets nothing, and no server
at all."""

import os
import re
import subprocess
import time
import unittest

from harness import (DESKTOP_ENTRY, FOREIGN_TLS_PORT, TLS_BIN, TLS_PORT, TLS_SITE, LocalRunner, Shell, ShellTestCase,
                     TestSite, active_window, geometry, is_minimized, run, wait_for)
from desktop import window_property

FOREIGN = f"https://localhost:{FOREIGN_TLS_PORT}"
BUS = ["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
       "/org/freedesktop/Notifications"]

# A frame of another origin on the live site's page; the user clicks it.
FOREIGN_FRAME = """<!doctype html><meta charset=utf-8><title>foreign</title>
<button id=b style="position:fixed;left:0;top:0;width:100%;height:100%">ask</button><script>
document.getElementById('b').onclick = async function () {
  var r = { before: Notification.permission };
  r.requested = await Notification.requestPermission();
  try { new Notification('foreign title', { body: 'foreign body' }); r.made = true; } catch (e) { r.made = String(e); }
  r.after = Notification.permission;
  await fetch('/report', { method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: JSON.stringify(r) });
};
fetch('/report', { method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: '{"ready": true}' });
</script>"""


def name_owned():
    r = run("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
            "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.Notifications")
    return "true" in r.stdout


class NotificationServer:
    """dbusmock's notification server; its CloseNotification takes the id as
    the freedesktop interface has it (an unsigned number)."""

    def __enter__(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        wait_for(name_owned, 15, 0.1, "the notification server")
        r = run(*BUS, "--method", "org.freedesktop.DBus.Mock.AddMethod", "org.freedesktop.Notifications",
                "CloseNotification", "u", "", "self.EmitSignal('', 'NotificationClosed', 'uu', [args[0], 2])")
        assert r.returncode == 0, r.stderr
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(10)
        wait_for(lambda: not name_owned(), 15, 0.1, "the notification server to leave")

    def calls(self, method):
        """The arguments of each call of the method, as gdbus prints them."""
        r = run(*BUS, "--method", "org.freedesktop.DBus.Mock.GetMethodCalls", method)
        return re.findall(r"\((?:uint64 )?\d+, \[(.*?)\]\)", r.stdout) if r.returncode == 0 else []

    def summaries(self):
        return [re.findall(r"'((?:[^'\\]|\\.)*)'", args)[2] for args in self.calls("Notify")]

    def emit(self, signal, signature, args):
        r = run(*BUS, "--method", "org.freedesktop.DBus.Mock.EmitSignal", "org.freedesktop.Notifications", signal,
                signature, args)
        assert r.returncode == 0, r.stderr


class LiveNotifications(ShellTestCase):
    def setUp(self):
        super().setUp()
        if not TLS_BIN or not os.path.exists(TLS_BIN):
            self.fail("ORVANE_TLS_BIN does not name the TLS test binary")

    def test_the_live_sites_notifications_reach_the_desktop(self):
        with NotificationServer() as server, TestSite(TLS_PORT, tls=True) as live, \
                TestSite(FOREIGN_TLS_PORT, tls=True) as foreign:
            foreign.page("/frame", FOREIGN_FRAME)
            runner = LocalRunner(live, site_origin=TLS_SITE, live=True)
            with Shell(binary=TLS_BIN, trust_test_ca=True) as shell:
                wid = shell.window()
                ev = runner.evaluate

                # Permission, as on the shell's own pages.
                self.assertEqual(ev("return [Notification.permission, await Notification.requestPermission()]"),
                                 ["granted", "granted"])

                # Delivery: the app's name and icon, the title as given, the
                # body as text that no server reads as markup.
                ev("window.clicks = 0; window.first = new Notification('Live title',"
                   " {body: 'live <b>body</b> & <a href=\\'https://x.example/\\'>link</a>'});"
                   " first.onclick = function () { clicks++; }; return true")
                wait_for(lambda: server.summaries() == ["Live title"], 20, what="the first notification")
                args = server.calls("Notify")[0]
                self.assertIn("'live &lt;b&gt;body&lt;/b&gt; &amp; &lt;a href=&apos;https://x.example/&apos;&gt;"
                              "link&lt;/a&gt;'", args)
                self.assertEqual(re.findall(r"'([^']*)'", args)[:2], ["orvane-desktop-tls-test"] * 2)
                self.assertIn("'default'", args)

                # A click brings the window forward and reaches onclick.
                run("xdotool", "windowminimize", "--sync", wid)
                wait_for(lambda: is_minimized(wid), 10, what="the window minimised")
                # A signal that claims to be the server's but comes from
                # another client on the bus changes nothing; the server's own,
                # sent after it, is the one that counts.
                forged = run("gdbus", "emit", "--session", "--object-path", "/org/freedesktop/Notifications",
                             "--signal", "org.freedesktop.Notifications.ActionInvoked", "1", "default")
                self.assertEqual(forged.returncode, 0, forged.stderr)
                server.emit("ActionInvoked", "us", "[<uint32 1>, <'default'>]")
                wait_for(lambda: ev("return clicks") == 1, 20, 0.2, "the page's onclick")
                wait_for(lambda: not is_minimized(wid) and active_window() == wid, 15, what="the window in front")
                self.assertEqual(ev("return clicks"), 1)

                # close() in the page closes it on the desktop.
                ev("window.second = new Notification('Second'); return true")
                wait_for(lambda: len(server.calls("Notify")) == 2, 20, what="the second notification")
                ev("second.close(); return true")
                wait_for(lambda: server.calls("CloseNotification") == ["<uint32 2>"], 20,
                         what="CloseNotification of the second")
                # Closed on the desktop: the page hears of it.
                ev("window.closedFirst = false; first.onclose = function () { closedFirst = true; }; return true")
                server.emit("NotificationClosed", "uu", "[<uint32 1>, <uint32 2>]")
                wait_for(lambda: ev("return closedFirst"), 20, 0.2, "the page's onclose")

                # A frame of another origin that the user clicks gets no
                # permission and shows nothing.
                ev(f"document.body.insertAdjacentHTML('beforeend', '<iframe src=\"{FOREIGN}/frame\" style=\""
                   "position:fixed;left:0;top:0;width:400px;height:200px;border:0\"></iframe>'); return true")
                foreign.report(60, lambda r: r.get("ready"))
                x, y, _, _ = geometry(wid)
                run("xdotool", "mousemove", "--sync", str(x + 200), str(y + 100), "click", "1")
                report = foreign.report(60, lambda r: "requested" in r)
                self.assertEqual(report, {"before": "default", "requested": "denied", "made": True, "after": "default"})
                ev("document.querySelector('iframe').remove(); new Notification('after the frame'); return true")
                wait_for(lambda: "after the frame" in server.summaries(), 20, what="the notification after the frame")
                self.assertNotIn("foreign title", server.summaries())

                # A flood: 20 in any ten seconds reach the desktop. The window
                # of the first ones has passed before the flood starts, and
                # the flood's own before the last one is sent after it.
                time.sleep(10.5)
                ev("for (var i = 0; i < 50; i++) new Notification('flood ' + i); return true")
                wait_for(lambda: "further ones are dropped" in shell.log_file(), 20, what="the flood warning")
                time.sleep(10.5)
                ev("new Notification('after the flood'); return true")
                wait_for(lambda: "after the flood" in server.summaries(), 20, what="the notification after the flood")
                summaries = server.summaries()
                self.assertEqual([s for s in summaries if s.startswith("flood ")], [f"flood {i}" for i in range(20)])
                self.assertNotIn("foreign title", summaries)
                self.assertEqual(shell.log_file().count("further ones are dropped"), 1)

                # Over-long texts are cut; any value becomes text, as the page's own API makes it.
                ev("new Notification('t'.repeat(5000), {body: 'b'.repeat(100000)}); new Notification(12345);"
                   " return true")
                wait_for(lambda: "12345" in server.summaries(), 20, what="the number's notification")
                long_args = [a for a in server.calls("Notify") if "ttt" in a][0]
                self.assertIn("'" + "t" * 253 + "\u2026'", long_args)
                self.assertNotIn("t" * 254, long_args)
                self.assertIsNone(shell.proc.poll())

    def test_a_tag_replaces_the_desktop_groups_and_a_click_raises_with_the_servers_token(self):
        with NotificationServer() as server, TestSite(TLS_PORT, tls=True) as live:
            runner = LocalRunner(live, site_origin=TLS_SITE, live=True)
            with Shell(binary=TLS_BIN, trust_test_ca=True) as shell:
                wid = shell.window()
                ev = runner.evaluate

                def notify_args(count):
                    calls = wait_for(lambda: len(c := server.calls("Notify")) >= count and c, 20,
                                     what=f"{count} notifications")
                    self.assertEqual(len(calls), count, calls)
                    return calls

                def replaces(args):
                    return int(re.match(r"<'[^']*'>, <uint32 (\d+)>", args).group(1))

                # Every notification names the launcher, so the desktop
                # groups it under the app and applies its rules.
                ev("window.events = []; window.one = new Notification('One', {tag: 'chat', body: 'first'});"
                   " one.onclick = () => events.push('one'); return 1")
                first = notify_args(1)[0]
                self.assertIn(f"{{'desktop-entry': <'{DESKTOP_ENTRY}'>}}", first)
                self.assertEqual(replaces(first), 0)
                # The same tag again: the one on the desktop is replaced in
                # place (the engine closes the page's old one first).
                ev("window.two = new Notification('Two', {tag: 'chat', body: 'second'});"
                   " two.onclick = () => events.push('two'); return 1")
                second = notify_args(2)[1]
                self.assertEqual(replaces(second), 1)
                self.assertIn("'Two'", second)
                # Two of one tag at once: the second waits for the first's id.
                ev("new Notification('Three', {tag: 'mail'}); new Notification('Four', {tag: 'mail'});"
                   " new Notification('Five'); return 1")
                calls = notify_args(5)
                by_summary = {re.findall(r"'((?:[^'\\]|\\.)*)'", a)[2]: a for a in calls[2:]}
                self.assertEqual(replaces(by_summary["Three"]), 0)
                self.assertEqual(replaces(by_summary["Five"]), 0)
                self.assertEqual(replaces(by_summary["Four"]), 2)
                self.assertEqual(server.calls("CloseNotification"), [])

                # A notification while the focus is elsewhere asks for attention.
                run("xdotool", "windowminimize", "--sync", wid)
                wait_for(lambda: is_minimized(wid), 10, what="the window minimised")
                ev("window.six = new Notification('Six', {tag: 'chat'}); six.onclick = () => events.push('six');"
                   " return 1")
                self.assertEqual(replaces(notify_args(6)[5]), 1)
                wait_for(lambda: "urgency hint bit is set" in run("xprop", "-id", wid, "WM_HINTS").stdout, 10,
                         what="the window's urgency hint")

                # The server's activation token comes before the click: the
                # window is presented with it.
                server.emit("ActivationToken", "us", "[<uint32 1>, <'orvane-note_TIME4242'>]")
                server.emit("ActionInvoked", "us", "[<uint32 1>, <'default'>]")
                wait_for(lambda: window_property(wid, "_NET_STARTUP_ID") == '"orvane-note_TIME4242"', 15,
                         what="the window presented with the server's token")
                wait_for(lambda: not is_minimized(wid) and active_window() == wid, 15, what="the window in front")
                wait_for(lambda: ev("return events") == ["six"], 20, 0.2, "the page's onclick")
                wait_for(lambda: "urgency hint bit is set" not in run("xprop", "-id", wid, "WM_HINTS").stdout, 10,
                         what="the urgency hint cleared by the focus")
                self.assertIsNone(shell.proc.poll())

    def test_no_notification_server(self):
        self.assertFalse(name_owned())
        with TestSite(TLS_PORT, tls=True) as live:
            runner = LocalRunner(live, site_origin=TLS_SITE, live=True)
            with Shell(binary=TLS_BIN, trust_test_ca=True) as shell:
                result = runner.run([{"eval": "window.errors = [];"
                                              " window.addEventListener('error', function (e) { errors.push(String(e.message)); });"
                                              " window.addEventListener('unhandledrejection', function (e) { errors.push(String(e.reason)); });"
                                              " new Notification('nobody listens'); new Notification('again'); return true"}])
                self.assertEqual(result, [{"ok": True, "value": True}])
                wait_for(lambda: "could not be shown" in shell.log_file(), 20, what="the warning")
                result = runner.run([{"eval": "return errors"}])
                self.assertEqual(result, [{"ok": True, "value": []}])
                self.assertEqual(shell.log_file().count("could not be shown"), 1)
                self.assertIsNone(shell.proc.poll())


if __name__ == "__main__":
    unittest.main()
