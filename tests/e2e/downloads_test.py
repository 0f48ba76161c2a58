"""Files the live site offers: saved in the user's download folder under a
clean name, never over an existing file, nothing left of a download that was
cut off, and a desktop notification that names each saved file (at
python3-dbusmock's notification server). A frame of another origin saves
nothing by itself."""

import json
import os
import queue
import shutil
import tempfile
import unittest

from harness import PORT, Shell, ShellTestCase, TestSite, stop_process_group, wait_for
from download_pages import HOME, attachment
from stand_ins import notification_server, notify_calls

OLD_REPORT = b"the user's own report\n" * 50
NEW_REPORT = b"the site's new report\n" * 70
SCRIPT = b"#!/bin/sh\necho from the site\n"
NOTES = b"plain notes\n"
BLOB = bytes(range(256)) * 40


class DownloadsTest(ShellTestCase):
    def test_downloads_are_saved_cleanly_and_lose_nothing(self):
        server = notification_server()
        home = tempfile.mkdtemp(prefix="orvane-home-")
        downloads = os.path.join(home, "Downloads")
        os.makedirs(downloads)
        with open(os.path.join(downloads, "report.txt"), "wb") as f:
            f.write(OLD_REPORT)
        outside = [os.path.join(home, "x.sh"), os.path.join(os.path.dirname(home), "x.sh")]
        outside_before = [os.path.exists(p) for p in outside]
        steps = queue.Queue()

        def next_step(_record):
            try:
                step = steps.get_nowait()
            except queue.Empty:
                return (204, {"Cache-Control": "no-store"}, b"")
            return (200, {"Content-Type": "application/json", "Cache-Control": "no-store"}, json.dumps(step))

        def saved(name, content):
            def check():
                try:
                    with open(os.path.join(downloads, name), "rb") as f:
                        return f.read() == content
                except FileNotFoundError:
                    return False
            return check

        try:
            with TestSite() as site, Shell(home=home) as shell:
                site.page("/home", HOME)
                site.routes["/next"] = next_step
                site.routes["/files/report"] = attachment("report.txt", NEW_REPORT, "text/plain")
                site.routes["/files/script"] = attachment("../../x.sh", SCRIPT)
                site.routes["/files/notes"] = (200, {"Content-Type": "text/plain", "Cache-Control": "no-store"}, NOTES)
                site.routes["/files/blob.bin"] = (200, {"Content-Type": "application/x-orvane-test",
                                                        "Cache-Control": "no-store"}, BLOB)
                # Announces 100000 bytes, sends 1000 and closes the connection.
                site.routes["/files/cut"] = (200, {"Content-Type": "application/octet-stream",
                                                   "Content-Disposition": 'attachment; filename="cut.bin"',
                                                   "Content-Length": "100000", "Connection": "close"},
                                             b"x" * 1000)
                site.report(30, lambda r: r.get("page") == "home")

                # An attachment named like a file already there.
                steps.put({"go": "/files/report"})
                wait_for(saved("report (1).txt", NEW_REPORT), 30, what="report (1).txt")
                # A name that tries to climb out of the folder.
                steps.put({"go": "/files/script"})
                wait_for(saved("x.sh", SCRIPT), 30, what="x.sh in the download folder")
                # A link with a download attribute.
                steps.put({"link": "/files/notes", "name": "notes.txt"})
                wait_for(saved("notes.txt", NOTES), 30, what="notes.txt")
                # A type the view cannot show.
                steps.put({"go": "/files/blob.bin"})
                wait_for(saved("blob.bin", BLOB), 30, what="blob.bin")
                # A frame of another origin (the same server under another
                # name) offers an attachment nobody asked for: refused.
                site.routes["/files/framed"] = attachment("framed.bin", b"planted by a frame\n")
                framed = f"http://localhost:{PORT}/files/framed"
                steps.put({"frame": framed})
                wait_for(lambda: f"refused a download from {framed}" in shell.log_file(), 30,
                         what="the frame's download refused")
                self.assertEqual(len(site.hits("/files/framed")), 1)
                # A body cut off half-way.
                steps.put({"go": "/files/cut"})
                wait_for(lambda: "the download of cut.bin failed" in shell.log_file(), 30, what="the cut-off download")
                wanted = {"report.txt", "report (1).txt", "x.sh", "notes.txt", "blob.bin"}
                wait_for(lambda: set(os.listdir(downloads)) == wanted, 10,
                         what=f"exactly {sorted(wanted)} in the folder")

                with open(os.path.join(downloads, "report.txt"), "rb") as f:
                    self.assertEqual(f.read(), OLD_REPORT)  # byte for byte
                self.assertEqual([os.path.exists(p) for p in outside], outside_before)
                self.assertEqual(set(os.listdir(home)) & {"x.sh", ".x.sh"}, set())

                # Each saved file was named in a notification.
                for name in ("report (1).txt", "x.sh", "notes.txt", "blob.bin"):
                    wait_for(lambda: f"'{name}'" in notify_calls(), 15, what=f"a notification naming {name}")
                calls = notify_calls()
                self.assertIn("'Download complete'", calls)
                self.assertNotIn("cut.bin", calls)
                # The page stayed where it was throughout.
                self.assertEqual(len(site.hits("/home")), 1)
        finally:
            stop_process_group(server)
            shutil.rmtree(home, ignore_errors=True)


    def test_nothing_is_saved_while_less_than_a_gibibyte_would_stay_free(self):
        # A download folder of 64 MiB (a file system of its own) never has
        # 1 GiB to spare: the live site's own file is refused, nothing stays.
        with TestSite() as site, Shell(download_folder_size="64m") as shell:
            site.page("/home", HOME)
            once = queue.Queue()
            once.put({"go": "/files/report"})

            def next_step(_record):
                try:
                    return (200, {"Content-Type": "application/json", "Cache-Control": "no-store"},
                            json.dumps(once.get_nowait()))
                except queue.Empty:
                    return (204, {"Cache-Control": "no-store"}, b"")
            site.routes["/next"] = next_step
            site.routes["/files/report"] = attachment("report.txt", NEW_REPORT, "text/plain")
            wait_for(lambda: "the download of report.txt failed: less than 1 GiB would be left free" in
                     shell.log_file(), 30, what="the download refused for space")
            folder = f"/proc/{shell.proc.pid}/root{shell.home}/Downloads"
            self.assertEqual(os.listdir(folder), [])
            self.assertIsNone(shell.proc.poll())


if __name__ == "__main__":
    unittest.main(verbosity=2)
