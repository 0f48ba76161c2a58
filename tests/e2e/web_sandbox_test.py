"""The web process's sandbox, tried from inside it: a probe joins the web
process's own namespaces, drops every capability (a desktop user's web
process has none) and looks around as a compromised renderer would.

The shell runs as CI runs it, in this container (/.dockerenv is there) and as
root, and asks for the sandbox because bubblewrap works here; the log says
what the engine then did. Under X11, with the DMA-BUF renderer on and off:
of the user's cache folder only the web processes' own cache folder is
there (another program's cached session is not, nor the shared font cache,
and what the probe writes there lands nowhere else), ~/.ssh is not there.
Under Wayland, with an X display in the environment as a desktop with
XWayland has: the X server's socket and its authority file are not there,
and its abstract socket is out of reach."""

import json
import os
import socket
import subprocess
import sys
import tempfile
import unittest

from harness import APP_ID, LocalRunner, Shell, ShellTestCase, TestSite, wait_for, web_processes_of
from wayland_session import Weston

PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "support", "sandbox_probe.py")


def inside(pid, probes):
    """The outcome of each probe, tried in the namespaces of process pid
    without capabilities."""
    r = subprocess.run([sys.executable, PROBE, str(pid), json.dumps(probes)], capture_output=True, text=True,
                       timeout=60)
    if r.returncode != 0:
        raise AssertionError(f"the probe failed: {r.stderr}")
    return json.loads(r.stdout)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


class Browser:
    """A stand-in xdg-open first on PATH that records the environment it was
    started with."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="orvane-browser-")
        self.log = os.path.join(self.dir, "environment.json")
        path = os.path.join(self.dir, "xdg-open")
        with open(path, "w") as f:
            f.write("#!/usr/bin/python3\nimport json, os\n"
                    f"with open({self.log!r} + '.part', 'w') as out:\n"
                    "    json.dump({k: os.environ.get(k) for k in ('DISPLAY', 'XDG_CACHE_HOME', 'XAUTHORITY')}, out)\n"
                    f"os.rename({self.log!r} + '.part', {self.log!r})\n")
        os.chmod(path, 0o755)

    def env(self):
        return {"PATH": self.dir + ":" + os.environ["PATH"]}


def launched_environment(runner, shell, browser):
    """The environment of a program the shell starts: the browser, asked
    for by a local page."""
    results = runner.run([{"cmd": "plugin:opener|open_url", "args": {"url": "https://example.test/"}}], timeout=60)
    if results[0] != {"ok": True, "value": None}:
        raise AssertionError(f"open_url failed: {results}")
    wait_for(lambda: os.path.exists(browser.log), 30, what="the browser to start")
    with open(browser.log) as f:
        return json.load(f)


class UserFiles:
    """What other programs keep in the user's home, for the probe to look for."""

    def __init__(self, home):
        self.cache = os.path.join(home, ".cache")
        self.session = os.path.join(self.cache, "otherapp", "session")
        self.fonts = os.path.join(self.cache, "fontconfig", "cache-1")
        self.key = os.path.join(home, ".ssh", "id_ed25519")
        self.xauthority = os.path.join(home, ".Xauthority")
        write(self.session, "another program's session")
        write(self.fonts, "the desktop's font cache")
        write(self.key, "the user's key")
        write(self.xauthority, "the X server's cookie")
        self.own = os.path.join(self.cache, APP_ID, "web-process")


class Sandbox(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.browser = Browser()

    def web_process(self, shell):
        web = wait_for(lambda: web_processes_of(shell.proc.pid), 60, 0.1, "the web process")
        wait_for(lambda: "web pages run in the sandbox" in shell.log_file(), 30, 0.1, "the sandbox's line in the log")
        self.assertNotIn("without the sandbox", shell.log_file())
        # Namespaces of its own, as the log said.
        for kind in ("mnt", "net", "pid"):
            self.assertNotEqual(os.readlink(f"/proc/{web[0]}/ns/{kind}"), os.readlink(f"/proc/self/ns/{kind}"))
        return web[0]

    def test_the_cache_folder_holds_only_its_own_under_x11(self):
        for dmabuf_off in ("0", "1"):
            with self.subTest(WEBKIT_DISABLE_DMABUF_RENDERER=dmabuf_off), TestSite() as site:
                runner = LocalRunner(site)
                env = {"WEBKIT_DISABLE_DMABUF_RENDERER": dmabuf_off, "WEBKIT_DISABLE_COMPOSITING_MODE": None,
                       **self.browser.env()}
                with Shell(env=env) as shell:
                    files = UserFiles(shell.home)
                    results = runner.run([{"cmd": "plugin:os|platform"}], timeout=60)
                    self.assertEqual(results[0], {"ok": True, "value": "linux"})
                    pid = self.web_process(shell)
                    planted = os.path.join(os.path.dirname(files.session), "planted")
                    mine = os.path.join(files.own, "probe")
                    results = inside(pid, [
                        ["caps", ""],
                        ["list", files.cache],
                        ["list", os.path.join(files.cache, APP_ID)],
                        ["read", files.session],
                        ["read", files.fonts],
                        ["write", planted],
                        ["write", mine],
                        ["read", files.key],
                        ["list", os.path.dirname(files.key)],
                    ])
                    self.assertEqual(results[0], 0, "the probe kept capabilities")
                    self.assertEqual(results[1:3], [[APP_ID], ["web-process"]], results)
                    self.assertEqual(results[3:5], ["ENOENT", "ENOENT"], results)
                    # Whatever it writes elsewhere stays in the sandbox; its own
                    # folder is the real one.
                    self.assertFalse(os.path.exists(planted))
                    self.assertEqual(results[6], "written")
                    with open(mine) as f:
                        self.assertEqual(f.read(), "planted by the web process")
                    self.assertEqual(results[7:9], ["ENOENT", "ENOENT"], results)
                    # The engine's processes alone take the folder: the shell's
                    # own HTTP cache stays where it always was.
                    self.assertTrue(os.path.isdir(os.path.join(files.cache, APP_ID, "webview")))
                    if os.path.exists(self.browser.log):
                        os.remove(self.browser.log)
                    self.assertEqual(launched_environment(runner, shell, self.browser)["XDG_CACHE_HOME"],
                                     shell.env["XDG_CACHE_HOME"])

    def test_no_x_server_under_wayland(self):
        display = os.environ.get("DISPLAY", "")
        self.assertTrue(display.startswith(":"), "the test session has an X display")
        number = display[1:].split(".")[0]
        socket_path = f"/tmp/.X11-unix/X{number}"
        self.assertTrue(os.path.exists(socket_path))
        with TestSite() as site, Weston() as weston:
            runner = LocalRunner(site)
            env = {**weston.client_env(), **self.browser.env()}
            # A Wayland desktop with XWayland names its X server too.
            env["DISPLAY"] = display
            with Shell(env=env) as shell:
                files = UserFiles(shell.home)
                results = runner.run([{"cmd": "plugin:os|platform"}], timeout=60)
                self.assertEqual(results[0], {"ok": True, "value": "linux"})
                pid = self.web_process(shell)
                results = inside(pid, [
                    ["caps", ""],
                    ["connect", socket_path],
                    ["connect", "@" + socket_path],
                    ["list", "/tmp/.X11-unix"],
                    ["read", files.xauthority],
                    ["list", files.cache],
                ])
                self.assertEqual(results[0], 0, "the probe kept capabilities")
                self.assertEqual(results[1], "ENOENT", results)
                self.assertEqual(results[2], "ECONNREFUSED", results)
                self.assertIn(results[3], ("ENOENT", []), results)
                self.assertEqual(results[4], "ENOENT", results)
                self.assertEqual(results[5], [APP_ID], results)
                # From the test's own namespaces the same socket answers, so
                # the refusals above are the sandbox's.
                probe_socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                probe_socket.connect(socket_path)
                probe_socket.close()
                # Programs the shell starts get the user's cache folder back.
                self.assertEqual(launched_environment(runner, shell, self.browser),
                                 {"DISPLAY": display, "XDG_CACHE_HOME": shell.env["XDG_CACHE_HOME"],
                                  "XAUTHORITY": shell.env.get("XAUTHORITY")})


if __name__ == "__main__":
    unittest.main()
