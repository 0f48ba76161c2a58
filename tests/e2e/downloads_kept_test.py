"""Downloads are never lost and never left half-way: a finished download in a
folder whose file system has no no-replace rename and no hard links (a FUSE
pass-through, as VirtualBox shared folders and sshfs are) is kept under its
name; a download still streaming when the shell is told to end (SIGTERM, as
at logout) leaves nothing behind; and leftovers of earlier runs that were
killed are swept at start once they are a day old."""

import json
import os
import queue
import shutil
import signal
import tempfile
import threading
import time
import unittest

from download_pages import HOME, attachment
from fuse_folder import FuseFolder
from harness import APP_ID, Shell, ShellTestCase, TestSite, run, stop_process_group, wait_for
from stand_ins import notification_server, notify_calls

OLD_REPORT = b"the user's own report\n" * 50
NEW_REPORT = b"the site's new report\n" * 7000


def stepper(steps):
    """The /next route of downloads_test's HOME: hands out queued steps."""
    def next_step(_record):
        try:
            step = steps.get_nowait()
        except queue.Empty:
            return (204, {"Cache-Control": "no-store"}, b"")
        return (200, {"Content-Type": "application/json", "Cache-Control": "no-store"}, json.dumps(step))
    return next_step


def name_owned(name):
    r = run("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
            "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name)
    return "true" in r.stdout


def streaming(site, path, stop):
    """Makes `path` of the site an attachment that announces 50 MB and sends
    64 KiB every 0.1 s until `stop` is set."""
    base = site.server.RequestHandlerClass

    class Streaming(base):
        def do_GET(self):
            if self.path.split("?")[0] != path:
                return base.do_GET(self)
            site.requests.append({"method": "GET", "path": self.path, "headers": dict(self.headers), "body": b"",
                                  "time": time.monotonic()})
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Disposition", 'attachment; filename="big.bin"')
            self.send_header("Content-Length", str(50 * 1024 * 1024))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            try:
                while not stop.wait(0.1):
                    self.wfile.write(b"z" * 65536)
                    self.wfile.flush()
            except OSError:
                pass
            self.close_connection = True
    site.server.RequestHandlerClass = Streaming


class DownloadsKeptTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.home = tempfile.mkdtemp(prefix="orvane-home-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.downloads = os.path.join(self.home, "Downloads")
        os.makedirs(self.downloads)

    def test_a_folder_without_no_replace_renames_or_links_keeps_the_download(self):
        backing = os.path.join(self.home, "backing")
        os.makedirs(backing)
        with open(os.path.join(backing, "report.txt"), "wb") as f:
            f.write(OLD_REPORT)
        server = notification_server()
        steps = queue.Queue()
        try:
            with FuseFolder(backing, self.downloads), TestSite() as site, Shell(home=self.home) as shell:
                # The file system refuses both ways the shell tries first.
                probe = os.path.join(self.downloads, ".probe")
                open(probe, "w").close()
                with self.assertRaises(OSError):
                    os.link(probe, probe + "-link")
                os.unlink(probe)

                site.page("/home", HOME)
                site.routes["/next"] = stepper(steps)
                site.routes["/files/report"] = attachment("report.txt", NEW_REPORT, "text/plain")
                site.report(30, lambda r: r.get("page") == "home")
                steps.put({"go": "/files/report"})

                def saved():
                    try:
                        with open(os.path.join(backing, "report (1).txt"), "rb") as f:
                            return f.read() == NEW_REPORT
                    except FileNotFoundError:
                        return False
                wait_for(saved, 60, what=f"report (1).txt in the folder; log:\n{shell.log_file()}")
                wait_for(lambda: sorted(os.listdir(backing)) == ["report (1).txt", "report.txt"], 15,
                         what="no temporary or placeholder file left")
                with open(os.path.join(backing, "report.txt"), "rb") as f:
                    self.assertEqual(f.read(), OLD_REPORT)
                wait_for(lambda: "'report (1).txt'" in notify_calls(), 15, what="the notification naming it")
                self.assertIn("'Download complete'", notify_calls())
                log = shell.log_file()
                self.assertIn(f"downloaded {self.downloads}/report (1).txt", log)
                self.assertNotIn("could not be given its name", log)
        finally:
            stop_process_group(server)

    def test_sigterm_while_a_download_streams_ends_cleanly_and_leaves_nothing(self):
        steps = queue.Queue()
        stop = threading.Event()
        try:
            with TestSite() as site, Shell(home=self.home) as shell:
                streaming(site, "/files/big", stop)
                site.page("/home", HOME)
                site.routes["/next"] = stepper(steps)
                shell.window()
                site.report(30, lambda r: r.get("page") == "home")
                self.assertTrue(name_owned(APP_ID + ".SingleInstance"))
                steps.put({"go": "/files/big"})

                def partial():
                    names = [n for n in os.listdir(self.downloads) if n.startswith(".orvane-")]
                    sizes = [os.path.getsize(os.path.join(self.downloads, n)) for n in names]
                    return names if sizes and max(sizes) > 0 else None
                wait_for(partial, 60, what=f"the partial download on disk; log:\n{shell.log_file()}")

                os.kill(shell.proc.pid, signal.SIGTERM)
                sent = time.monotonic()
                status = shell.proc.wait(30)
                took = time.monotonic() - sent
                self.assertEqual(status, 0, shell.stderr()[-2000:])
                self.assertLess(took, 5.0)
                self.assertEqual(os.listdir(self.downloads), [])
                self.assertFalse(name_owned(APP_ID + ".SingleInstance"))
                self.assertIn("asked to end by a signal; exiting", shell.log_file())
        finally:
            stop.set()

    def test_leftovers_older_than_a_day_are_swept_at_start(self):
        tmp = os.path.join(self.home, "tmp")
        cache = os.path.join(self.home, ".cache")
        apps = os.path.join(self.home, "Applications")
        for d in (tmp, cache, apps):
            os.makedirs(d)
        appimage = os.path.join(apps, "Orvane.AppImage")
        shutil.copy(os.environ["ORVANE_BIN"], appimage)
        two_days = time.time() - 2 * 86400

        def make(path, directory=False, old=True):
            if directory:
                os.makedirs(path)
                open(os.path.join(path, "package.deb"), "w").close()
            else:
                with open(path, "w") as f:
                    f.write("left")
            if old:
                os.utime(path, (two_days, two_days))
            return path
        gone = [make(os.path.join(self.downloads, ".orvane-0123456789abcdef.part")),
                make(os.path.join(self.downloads, ".orvane-0123456789abcdee.part.wkdownload")),
                make(os.path.join(tmp, "orvane-update-deb-AbC123"), directory=True),
                make(os.path.join(cache, "orvane-current-app-backup-XyZ789"), directory=True),
                make(os.path.join(apps, ".Orvane.AppImage.update-Qw3rty"))]
        kept = [make(os.path.join(self.downloads, ".orvane-fedcba9876543210.part"), old=False),  # may be running
                make(os.path.join(self.downloads, ".orvane-notes.part")),  # not a name of ours
                make(os.path.join(self.downloads, "report.part")),
                make(os.path.join(tmp, "orvane-update-deb-young1"), directory=True, old=False),
                make(os.path.join(tmp, "orvane-update-deb-AbC123.keep")),
                make(os.path.join(apps, ".Other.AppImage.update-Qw3rty"))]
        env = {"TMPDIR": tmp, "APPIMAGE": appimage}
        with TestSite() as site, Shell(home=self.home, env=env) as shell:
            site.page("/home", HOME)
            shell.window()
            for path in gone:
                wait_for(lambda: f"removed {path}, left by an earlier run" in shell.log_file(), 30,
                         what=f"{path} swept; log:\n{shell.log_file()}")
                self.assertFalse(os.path.exists(path), path)
            for path in kept:
                self.assertTrue(os.path.exists(path), path)
            self.assertEqual(shell.log_file().count("left by an earlier run"), len(gone))


if __name__ == "__main__":
    unittest.main(verbosity=2)
