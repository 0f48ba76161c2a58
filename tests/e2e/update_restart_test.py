"""An update followed by a restart, end to end, as a user runs it.

Debian: two packages made by scripts/package-deb.sh from the test binary at
0.1.0 and the same binary built at a later version (a variant of this build,
no second build); the first is installed with the real dpkg into this system
(the tests run as root on a throwaway machine; it is removed again). From a
local page of the installed program: check, then download_and_install of the
signed second package from a loopback https server, with a stand-in pkexec on
PATH that runs its command; then process|restart. dpkg renames the new program
over the running one, so the restart must start the file now at the path, and
the new process must report the new version. The old one ends with 0.

AppImage: the same over an AppImage target (APPIMAGE set): the file is
replaced by rename and the restart runs the new one.
"""

import base64
import http.server
import json
import os
import shutil
import ssl
import subprocess
import tempfile
import unittest

from harness import (BIN, SOURCE_DIR, LocalRunner, ServerThread, Shell, ShellTestCase, TestSite, processes_of, run,
                     terminate, wait_for)

NEXT_BIN = os.environ.get("ORVANE_NEXT_BIN", "")
NEXT_VERSION = os.environ.get("ORVANE_NEXT_VERSION", "")
TEST_KEY = os.path.join(SOURCE_DIR, "tests", "fixtures", "minisign", "test.key")
INSTALLED = "/usr/bin/orvane-desktop"
MARKER_DEB = b"ORVANE-DESKTOP-PKG-KIND:DEB"
MARKER_APP = b"ORVANE-DESKTOP-PKG-KIND:APP"


def sign(path):
    run("minisign", "-S", "-s", TEST_KEY, "-m", path, "-x", path + ".minisig", check=True,
        stdin=subprocess.DEVNULL, timeout=60)
    with open(path + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()


def make_ca(directory):
    """A CA and a certificate for 127.0.0.1 signed by it: (ca, cert, key)."""
    p = lambda name: os.path.join(directory, name)  # noqa: E731
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("openssl", "req", "-x509", *ec, "-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "2",
        "-subj", "/CN=Orvane update test CA", check=True)
    run("openssl", "req", *ec, "-keyout", p("server.key"), "-out", p("server.csr"), "-subj", "/CN=127.0.0.1",
        check=True)
    with open(p("server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    run("openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
        "-CAcreateserial", "-days", "2", "-out", p("server.pem"), "-extfile", p("server.ext"), check=True)
    return p("ca.pem"), p("server.pem"), p("server.key")


class PackageServer(ServerThread):
    """A loopback https server for one file."""

    def __init__(self, directory, path, payload):
        ca, cert, key = make_ca(directory)
        self.ca = ca
        self.served = 0

        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path != path:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)
                owner.served += 1

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.url = f"https://127.0.0.1:{self.server.server_address[1]}{path}"


def app_version(runner):
    info = runner.run([{"cmd": "orvane_app_info"}], timeout=90)
    if not info[0]["ok"]:
        raise AssertionError(f"orvane_app_info failed: {info}")
    return info[0]["value"]["version"]


class UpdateThenRestart(ShellTestCase):
    def setUp(self):
        super().setUp()
        if not NEXT_BIN or not os.path.exists(NEXT_BIN) or not NEXT_VERSION:
            self.fail("ORVANE_NEXT_BIN / ORVANE_NEXT_VERSION do not name the later test binary")
        self.work = tempfile.mkdtemp(prefix="orvane-update-restart-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def update_and_restart(self, program, shell_env, manifest_key, package_bytes, package_name):
        """Runs the installed program, updates it from the page and restarts
        it; returns the new process's reported version."""
        package = os.path.join(self.work, package_name)
        with open(package, "wb") as f:
            f.write(package_bytes)
        signature = sign(package)
        with PackageServer(self.work, "/" + package_name, package_bytes) as server, TestSite() as site:
            manifest = {"version": NEXT_VERSION, "platforms": {manifest_key: {"url": server.url,
                                                                              "signature": signature}}}
            site.routes["/desktop/latest.json"] = (200, {"Content-Type": "application/json"}, json.dumps(manifest))
            runner = LocalRunner(site)
            before = {pid for pid, _ in processes_of(program)}
            env = {"SSL_CERT_FILE": server.ca, **shell_env}
            successors = []
            with Shell(binary=program, env=env) as shell:
                try:
                    self.assertEqual(app_version(runner), "0.1.0")
                    checked = runner.run([{"cmd": "plugin:updater|check", "args": {}}], timeout=90)
                    self.assertTrue(checked[0]["ok"], checked)
                    self.assertEqual(checked[0]["value"]["version"], NEXT_VERSION)
                    installed = runner.run([{"cmd": "plugin:updater|download_and_install",
                                             "args": {"rid": checked[0]["value"]["rid"],
                                                      "onEvent": {"$channel": "progress"}}}], timeout=180)
                    self.assertEqual(installed, [{"ok": True, "value": None}], shell.stdout()[-3000:])
                    self.assertEqual(server.served, 1)
                    # The running program's file was replaced by a rename.
                    self.assertEqual(os.readlink(f"/proc/{shell.proc.pid}/exe"), program + " (deleted)")

                    runner.seq += 1
                    runner.plans.put({"seq": runner.seq, "calls": [{"cmd": "plugin:process|restart"}]})
                    shell.expect_exit(0, 60)
                    successors = wait_for(lambda: [p for p, _ in processes_of(program)
                                                   if p not in before and p != shell.proc.pid],
                                          60, 0.1, "the restarted program")
                    self.assertEqual(len(successors), 1, processes_of(program))
                    return app_version(runner)
                finally:
                    terminate(successors)

    def test_debian_package_update_then_restart_runs_the_new_version(self):
        if os.geteuid() != 0:
            self.fail("installs into the system with dpkg: run as root (CI does)")
        if run("dpkg-query", "-W", "orvane-desktop").returncode == 0:
            self.fail("orvane-desktop is already installed on this machine; refusing to replace it")
        debs = {}
        for version, binary in (("0.1.0", BIN), (NEXT_VERSION, NEXT_BIN)):
            out = os.path.join(self.work, version)
            r = run(os.path.join(SOURCE_DIR, "scripts", "package-deb.sh"), "--binary", binary, "--version", version,
                    "--output", out, stdin=subprocess.DEVNULL, timeout=600)
            self.assertEqual(r.returncode, 0, r.stdout[-2000:] + r.stderr[-2000:])
            debs[version] = r.stdout.splitlines()[-1]
        self.addCleanup(run, "dpkg", "--purge", "orvane-desktop", timeout=120)
        r = run("dpkg", "--install", debs["0.1.0"], timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

        # pkexec stands in for the password prompt and runs dpkg as asked.
        standin = os.path.join(self.work, "bin")
        os.makedirs(standin)
        with open(os.path.join(standin, "pkexec"), "w") as f:
            f.write("#!/bin/sh\nexec \"$@\"\n")
        os.chmod(os.path.join(standin, "pkexec"), 0o755)
        with open(debs[NEXT_VERSION], "rb") as f:
            deb_bytes = f.read()
        version = self.update_and_restart(INSTALLED, {"PATH": standin + ":" + os.environ["PATH"]},
                                          "linux-x86_64-deb", deb_bytes, "orvane-desktop.deb")
        self.assertEqual(version, NEXT_VERSION)
        status = run("dpkg-query", "-W", "-f", "${Version} ${Status}", "orvane-desktop").stdout
        self.assertEqual(status, f"{NEXT_VERSION} install ok installed")

    def test_appimage_update_then_restart_runs_the_new_file(self):
        def as_appimage(binary, path):
            with open(binary, "rb") as f:
                data = f.read()
            self.assertEqual(data.count(MARKER_DEB), 1)
            with open(path, "wb") as f:
                f.write(data.replace(MARKER_DEB, MARKER_APP))
            os.chmod(path, 0o755)

        target = os.path.join(self.work, "apps", "Orvane.AppImage")
        os.makedirs(os.path.dirname(target))
        as_appimage(BIN, target)
        as_appimage(NEXT_BIN, os.path.join(self.work, "next"))
        with open(os.path.join(self.work, "next"), "rb") as f:
            new_bytes = f.read()
        version = self.update_and_restart(target, {"APPIMAGE": target, "TMPDIR": self.work},
                                          "linux-x86_64-appimage", new_bytes, "Orvane-next.AppImage")
        self.assertEqual(version, NEXT_VERSION)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), new_bytes)
        self.assertEqual(os.stat(target).st_mode & 0o777, 0o755)
        leftovers = [n for n in os.listdir(os.path.dirname(target)) if n != "Orvane.AppImage"]
        self.assertEqual(leftovers, [])


if __name__ == "__main__":
    unittest.main()
