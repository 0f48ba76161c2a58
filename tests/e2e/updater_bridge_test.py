"""The updater through the real page bridge: from a local page, check ->
download (events in order) -> install over an AppImage target; a signed
older release replayed as the newer one is refused and replaces nothing, and
a package address of another scheme than http(s) is never offered; from the
live site, all four commands refused by the capability check.

The AppImage cases run a copy of the test binary whose package kind marker
has been rewritten to APP, as the packaging step does."""

import base64
import hashlib
import json
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

from harness import BIN, SITE, SOURCE_DIR, LocalRunner, Shell, ShellTestCase, TestSite

MARKER_DEB = b"ORVANE-DESKTOP-PKG-KIND:DEB"
MARKER_APP = b"ORVANE-DESKTOP-PKG-KIND:APP"
# What every build of the program carries, and an update's version is read from.
VERSION_MARKER = b"ORVANE-DESKTOP-VERSION:"
TEST_KEY = os.path.join(SOURCE_DIR, "tests", "fixtures", "minisign", "test.key")


def patched_binary(directory):
    with open(BIN, "rb") as f:
        data = f.read()
    assert data.count(MARKER_DEB) == 1, "the package kind marker must appear exactly once"
    path = os.path.join(directory, "orvane-desktop-appimage")
    with open(path, "wb") as f:
        f.write(data.replace(MARKER_DEB, MARKER_APP))
    os.chmod(path, 0o755)
    return path


def sign(path):
    subprocess.run(["minisign", "-S", "-s", TEST_KEY, "-m", path, "-x", path + ".minisig"],
                   check=True, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    with open(path + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()


def maps_libcurl(pid):
    with open(f"/proc/{pid}/maps") as maps:
        return "/libcurl.so" in maps.read()


class UpdaterThroughBridge(ShellTestCase):
    def test_check_download_install_appimage_from_local_page(self):
        work = tempfile.mkdtemp(prefix="orvane-updater-e2e-")
        try:
            binary = patched_binary(work)
            package = os.path.join(work, "Orvane-0.2.0.AppImage")
            payload = b"#!/bin/sh\necho new orvane\nexit 0\n" + os.urandom(200000) + VERSION_MARKER + b"0.2.0\0"
            with open(package, "wb") as f:
                f.write(payload)
            signature = sign(package)
            target = os.path.join(work, "installed", "Orvane.AppImage")
            os.makedirs(os.path.dirname(target))
            with open(target, "wb") as f:
                f.write(b"old application")
            os.chmod(target, 0o751)

            manifest = {"version": "v0.2.0", "notes": "Second release", "pub_date": "2024-05-01T12:30:00Z",
                        "platforms": {"linux-x86_64-appimage": {"url": SITE + "/pkg/Orvane.AppImage",
                                                                 "signature": signature}}}
            with TestSite() as site:
                site.routes["/desktop/latest.json"] = (200, {"Content-Type": "application/json"},
                                                       json.dumps(manifest))
                site.routes["/pkg/Orvane.AppImage"] = (200, {"Content-Type": "application/octet-stream"}, payload)
                runner = LocalRunner(site)
                with Shell(binary=binary, env={"APPIMAGE": target, "TMPDIR": work}) as shell:
                    # The HTTP client's library is opened by the first
                    # request, not at start: the page is up and answering
                    # without it.
                    first = runner.run([{"cmd": "plugin:os|platform"}], timeout=60)
                    self.assertEqual(first[0], {"ok": True, "value": "linux"}, first)
                    self.assertFalse(maps_libcurl(shell.proc.pid), "libcurl is loaded at start")
                    checked = runner.run([{"cmd": "plugin:updater|check", "args": {}}], timeout=60)
                    self.assertTrue(checked[0]["ok"], checked)
                    self.assertTrue(maps_libcurl(shell.proc.pid))
                    result = checked[0]["value"]
                    self.assertEqual(result["version"], "0.2.0")
                    self.assertEqual(result["currentVersion"], "0.1.0")
                    self.assertEqual(result["date"], "2024-05-01T12:30:00Z")
                    self.assertEqual(result["body"], "Second release")
                    self.assertEqual(result["rawJson"], manifest)
                    rid = result["rid"]

                    downloaded = runner.run([{"cmd": "plugin:updater|download",
                                              "args": {"rid": rid, "onEvent": {"$channel": "progress"}}}], timeout=60)
                    self.assertTrue(downloaded[0]["ok"], downloaded)
                    bytes_rid = downloaded[0]["value"]
                    self.assertIsInstance(bytes_rid, int)

                    installed = runner.run([{"cmd": "plugin:updater|install",
                                             "args": {"updateRid": rid, "bytesRid": bytes_rid}},
                                            {"cmd": "plugin:updater|install",
                                             "args": {"updateRid": rid, "bytesRid": bytes_rid}}], timeout=60)
                    self.assertEqual(installed[0], {"ok": True, "value": None})
                    # The downloaded package was released by the successful install.
                    self.assertEqual(installed[1], {"ok": False,
                                                    "error": f"The resource id {bytes_rid} is invalid."})
                    # The request carried the update client's User-Agent.
                    hits = site.hits("/desktop/latest.json")
                    self.assertTrue(hits)
                    self.assertTrue(hits[0]["headers"].get("User-Agent", "").startswith("orvane-updater/"))
                    self.assertEqual(shell.proc.poll(), None)

                events = runner.channels.get("progress", [])
                self.assertGreaterEqual(len(events), 3, events)
                self.assertEqual(events[0], {"event": "Started", "data": {"contentLength": len(payload)}})
                self.assertEqual(events[-1], {"event": "Finished"})
                middle = events[1:-1]
                self.assertTrue(all(e["event"] == "Progress" for e in middle), events)
                self.assertEqual(sum(e["data"]["chunkLength"] for e in middle), len(payload))

            with open(target, "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).hexdigest(), hashlib.sha256(payload).hexdigest())
            self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o751)
            leftovers = [n for n in os.listdir(work) if n.startswith(("orvane-current-app-backup-", "orvane-update-"))]
            self.assertEqual(leftovers, [])
        finally:
            shutil.rmtree(work, ignore_errors=True)

    def test_a_replayed_older_release_is_refused_and_replaces_nothing(self):
        """The attacker holds a release the update key signed long ago (this
        very 0.1.0 program) and a manifest that offers it as 0.2.0."""
        work = tempfile.mkdtemp(prefix="orvane-updater-e2e-")
        try:
            binary = patched_binary(work)
            with open(binary, "rb") as f:
                old_release = f.read()
            self.assertIn(VERSION_MARKER + b"0.1.0\0", old_release)
            package = os.path.join(work, "Orvane-0.1.0.AppImage")
            with open(package, "wb") as f:
                f.write(old_release)
            signature = sign(package)
            target = os.path.join(work, "installed", "Orvane.AppImage")
            os.makedirs(os.path.dirname(target))
            with open(target, "wb") as f:
                f.write(b"the running application")
            os.chmod(target, 0o751)

            def offer(url):
                return json.dumps({"version": "0.2.0", "platforms": {"linux-x86_64-appimage": {
                    "url": url, "signature": signature}}})

            with TestSite() as site:
                site.routes["/pkg/Orvane.AppImage"] = (200, {"Content-Type": "application/octet-stream"}, old_release)
                runner = LocalRunner(site)
                with Shell(binary=binary, env={"APPIMAGE": target, "TMPDIR": work}) as shell:
                    site.routes["/desktop/latest.json"] = (200, {"Content-Type": "application/json"},
                                                           offer(SITE + "/pkg/Orvane.AppImage"))
                    checked = runner.run([{"cmd": "plugin:updater|check", "args": {}}], timeout=60)
                    self.assertTrue(checked[0]["ok"], checked)
                    self.assertEqual(checked[0]["value"]["version"], "0.2.0")
                    rid = checked[0]["value"]["rid"]
                    # The signature holds: the bytes are a real release.
                    results = runner.run([
                        {"cmd": "plugin:updater|download_and_install",
                         "args": {"rid": rid, "onEvent": {"$channel": "replay"}}},
                    ], timeout=120)
                    self.assertEqual(results[0], {"ok": False, "error":
                                                  "the package is version 0.1.0, not the offered version 0.2.0"})
                    self.assertEqual(runner.channels.get("replay", [])[-1], {"event": "Finished"})
                    self.assertEqual(len(site.hits("/pkg/Orvane.AppImage")), 1)

                    # A package address of any other scheme is not offered at all.
                    site.routes["/desktop/latest.json"] = (200, {"Content-Type": "application/json"},
                                                           offer("file://" + package))
                    refused = runner.run([{"cmd": "plugin:updater|check", "args": {}}], timeout=60)
                    self.assertEqual(refused[0], {"ok": False, "error": "The update package URL must use a secure "
                                                  "protocol like `https`, not `file:`."})
                    self.assertIsNone(shell.proc.poll())

            with open(target, "rb") as f:
                self.assertEqual(f.read(), b"the running application")
            self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o751)
            self.assertEqual(os.listdir(os.path.dirname(target)), ["Orvane.AppImage"])
            leftovers = [n for n in os.listdir(work) if n.startswith(("orvane-current-app-backup-", "orvane-update-"))]
            self.assertEqual(leftovers, [])
        finally:
            shutil.rmtree(work, ignore_errors=True)

    def test_live_site_is_refused_every_command(self):
        with TestSite() as site:
            runner = LocalRunner(site, live=True)
            with Shell():
                results = runner.run([
                    {"cmd": "plugin:updater|check", "args": {}},
                    {"cmd": "plugin:updater|download", "args": {"rid": 1, "onEvent": {"$channel": "p"}}},
                    {"cmd": "plugin:updater|install", "args": {"updateRid": 1, "bytesRid": 2}},
                    {"cmd": "plugin:updater|download_and_install", "args": {"rid": 1, "onEvent": {"$channel": "q"}}},
                ], timeout=60)
            self.assertEqual(results, [
                {"ok": False, "error": f"Command plugin:updater|{name} not allowed by ACL"}
                for name in ("check", "download", "install", "download_and_install")
            ])
            # Refused before running: the update endpoint was never asked.
            self.assertEqual(site.hits("/desktop/latest.json"), [])


if __name__ == "__main__":
    unittest.main()
