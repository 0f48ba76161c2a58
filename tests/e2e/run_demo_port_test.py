"""The demo's port is taken: the demo server takes a free one and
scripts/run.sh builds the shell for that origin (the origin is compiled in),
so the window still shows the demo home."""

import os
import re
import signal
import socket
import subprocess
import tempfile
import unittest
import urllib.request

from harness import SOURCE_DIR, DemoRun, E2ETestCase, ShellTestCase, close_window, run, wait_for


def cached_port(build):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        return int(re.search(r"^ORVANE_DEMO_PORT:STRING=(\d+)$", f.read(), re.M).group(1))


class TakenPortTest(ShellTestCase):
    def test_the_shell_is_built_for_the_port_the_server_took(self):
        build = os.environ.get("ORVANE_BUILD_DIR")
        if not build:
            self.fail("ORVANE_BUILD_DIR does not name the test build")
        port = cached_port(build)
        try:
            with socket.socket() as taken:
                taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                taken.bind(("127.0.0.1", port))
                taken.listen()
                with DemoRun() as demo:
                    origin = demo.origin()
                    chosen = int(origin.rsplit(":", 1)[1])
                    self.assertNotEqual(chosen, port)
                    self.assertIn(f"demo: port {port} is taken, using {chosen}", demo.stdout())
                    wid = demo.window(240)
                    # The page reports to the server it was loaded from.
                    self.assertEqual(demo.event("home", 120)["text"], "home page shown")
                    self.assertEqual(cached_port(build), chosen)
                    close_window(wid)
                    demo.expect_exit(0, 30)
                    self.assertEqual(demo.left_running(), [])
        finally:
            # The test build goes back to the port it had.
            if cached_port(build) != port:
                run("cmake", "-S", SOURCE_DIR, "-B", build, f"-DORVANE_DEMO_PORT={port}", timeout=120)
                run("cmake", "--build", build, "--target", "orvane-desktop-demo", timeout=240)
        self.assertEqual(cached_port(build), port)


class DemoServerTest(E2ETestCase):
    def test_a_taken_port_gives_way_to_a_free_one(self):
        with socket.socket() as taken, tempfile.TemporaryDirectory() as tmp:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            port_file = os.path.join(tmp, "port")
            server = subprocess.Popen(["/usr/bin/python3", os.path.join(SOURCE_DIR, "demo", "server.py"),
                                       "--port", str(port), "--port-file", port_file],
                                      stdout=subprocess.PIPE, text=True)
            try:
                wait_for(lambda: os.path.exists(port_file), 30, what="the port file")
                with open(port_file) as f:
                    chosen = int(f.read())
                self.assertNotEqual(chosen, port)
                with urllib.request.urlopen(f"http://127.0.0.1:{chosen}/home", timeout=10) as r:
                    home = r.read().decode()
                self.assertIn("<title>Orvane demo</title>", home)
                foreign = re.search(r'href="(http://127\.0\.0\.1:(\d+))/outside"', home)
                self.assertIsNotNone(foreign)
                self.assertNotIn(int(foreign.group(2)), (port, chosen))
                with urllib.request.urlopen(foreign.group(1) + "/outside", timeout=10) as r:
                    self.assertIn(f"http://127.0.0.1:{chosen}/home", r.read().decode())
            finally:
                server.send_signal(signal.SIGTERM)
                out, _ = server.communicate(timeout=15)
            self.assertEqual(server.returncode, 0)
            self.assertIn(f"demo: port {port} is taken, using {chosen}", out)
            self.assertIn("demo: stopped", out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
