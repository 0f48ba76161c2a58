"""Shared pieces of the end-to-end tests.

Each test runs the real shell binary (the loopback test build) under the
headless session that scripts/test.sh provides (DISPLAY, a window manager, a
session bus, a keyring), with a private HOME per test and a loopback test
site on the port the test build was compiled with. Every wait has a timeout;
every process started here is stopped here.
"""

import collections
import json
import os
import queue
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BIN = os.environ.get("ORVANE_BIN", "")
RELEASE_BIN = os.environ.get("ORVANE_RELEASE_BIN", "")
SOURCE_DIR = os.environ.get("ORVANE_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(__file__))))
PORT = int(os.environ.get("ORVANE_TEST_PORT", "47801"))
SITE = f"http://127.0.0.1:{PORT}"
APP_ID = "example.orvane.desktoptest"
# The TLS test binary: the same program whose production origin is https.
TLS_BIN = os.environ.get("ORVANE_TLS_BIN", "")
TLS_PORT = int(os.environ.get("ORVANE_TLS_TEST_PORT", "47811"))
TLS_SITE = f"https://localhost:{TLS_PORT}"


def require_session(test):
    """A GUI test that cannot run fails; it never skips."""
    for name in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
        if not os.environ.get(name):
            test.fail(f"{name} is not set: run the tests through scripts/test.sh")
    if not BIN or not os.path.exists(BIN):
        test.fail("ORVANE_BIN does not name the test binary")


# Every wait's ceiling is stretched by this factor: a ceiling only bounds how
# long a failing test takes, so it is set for a loaded machine running the
# sanitized build, never for how fast a quiet one answers.
CEILING_SCALE = float(os.environ.get("ORVANE_TEST_CEILING_SCALE", "3"))


def ceiling(seconds):
    return seconds * CEILING_SCALE


# --- what a failing test prints ----------------------------------------------

class Journal:
    """The events the helpers of this test process saw (processes started
    and ended, requests and reports of the test sites, waits that ended),
    and the shells that ran. A wait that times out or an exit status that is
    not the expected one prints them with the shells' stderr and logs."""

    events = collections.deque(maxlen=400)
    shells = []
    started = time.monotonic()

    @classmethod
    def note(cls, text):
        cls.events.append((time.monotonic(), text))

    @classmethod
    def report(cls, last=40):
        lines = ["--- last events (seconds since the test process started) ---"]
        for when, text in list(cls.events)[-last:]:
            lines.append(f"{when - cls.started:9.2f}  {text}")
        for shell in cls.shells[-4:]:
            lines.append(shell.describe())
        return "\n".join(lines)


def wait_for(predicate, timeout=10.0, interval=0.05, what="condition"):
    """The first true value of predicate(), polled until the (stretched)
    ceiling; a timeout names what was awaited, the last value seen and the
    journal."""
    limit = ceiling(timeout)
    deadline = time.monotonic() + limit
    value = None
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            break
        time.sleep(interval)
    Journal.note(f"timed out waiting for {what}")
    raise AssertionError(f"timed out after {limit:g}s waiting for {what}; last value {value!r}\n{Journal.report()}")


def stop_process_group(proc):
    """Ends a process started in a session of its own, with all it started:
    politely first, then by force."""
    if proc is None or proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait(5)


def session_processes(sid):
    """The processes still in the session sid, as (pid, command) pairs."""
    out = run("ps", "-e", "-o", "pid=,sid=,comm=").stdout
    found = []
    for line in out.splitlines():
        parts = line.split(None, 2)
        if len(parts) >= 2 and parts[1] == str(sid):
            found.append((int(parts[0]), parts[2] if len(parts) > 2 else ""))
    return found


def run(*args, **kw):
    kw.setdefault("capture_output", True)
    kw.setdefault("text", True)
    kw.setdefault("timeout", 30)
    return subprocess.run(list(args), **kw)


# --- a test certificate authority ----------------------------------------------

class TestCA:
    """A certificate authority made with openssl for this test process, and
    server certificates it issues. The shell trusts it only where a test
    asks for that (Shell(trust_test_ca=True))."""

    _instance = None

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="orvane-ca-")
        self.ca = os.path.join(self.dir, "ca.pem")
        self._key = os.path.join(self.dir, "ca.key")
        self._issued = {}
        self._openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                      "-keyout", self._key, "-out", self.ca, "-days", "2", "-subj", "/CN=Orvane test CA")

    @classmethod
    def get(cls):
        if cls._instance is None:
            cls._instance = TestCA()
        return cls._instance

    @staticmethod
    def _openssl(*args):
        r = subprocess.run(["openssl", *args], capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            raise AssertionError(f"openssl {args[0]} failed: {r.stderr}")

    def issue(self, san="DNS:localhost,IP:127.0.0.1", self_signed=False):
        """(certificate, key) files for the names of san; self_signed makes one
        that no authority vouches for."""
        name = ("self-" if self_signed else "") + san.replace(":", "_").replace(",", "+")
        if name in self._issued:
            return self._issued[name]
        cert = os.path.join(self.dir, name + ".pem")
        key = os.path.join(self.dir, name + ".key")
        ext = os.path.join(self.dir, name + ".ext")
        with open(ext, "w") as f:
            f.write(f"subjectAltName={san}\n")
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        if self_signed:
            self._openssl("req", "-x509", *ec, "-keyout", key, "-out", cert, "-days", "2",
                          "-subj", "/CN=localhost", "-addext", f"subjectAltName={san}")
        else:
            csr = os.path.join(self.dir, name + ".csr")
            self._openssl("req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
            self._openssl("x509", "-req", "-in", csr, "-CA", self.ca, "-CAkey", self._key, "-CAcreateserial",
                          "-days", "2", "-out", cert, "-extfile", ext)
        self._issued[name] = (cert, key)
        return cert, key


# --- loopback test site ------------------------------------------------------

class TestSite:
    """A loopback HTTP site standing in for the live web application.

    routes maps a path to (status, headers, body) or to a callable taking the
    request record and returning that triple. Pages report back with
    POST /report (a JSON body), which tests read from `reports`.
    """

    def __init__(self, port=PORT, tls=False, self_signed=False):
        """tls=True serves https with a certificate of the test CA for
        localhost and 127.0.0.1; self_signed=True with one nobody vouches for."""
        self.scheme = "https" if tls else "http"
        self.port = port
        self.routes = {}
        self.requests = []
        self.reports = queue.Queue()
        self.connections = set()
        # (time, peer port, witness) of each TLS handshake the site completed,
        # in order; witness is what handshake_witness (a callable a test may
        # set) answered in the site's thread as the handshake completed.
        self.handshakes = []
        self.handshake_witness = None
        site = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def setup(self):
                super().setup()
                site.connections.add(self.connection)
                if tls:
                    # Done here rather than at the first read, so that a
                    # connection opened ahead of any request is seen as it
                    # opens; a client that refuses it fails its first read.
                    try:
                        self.connection.do_handshake()
                    except (OSError, ValueError):
                        return
                    witness = site.handshake_witness() if site.handshake_witness else None
                    site.handshakes.append((time.monotonic(), self.client_address[1], witness))
                    Journal.note(f"site :{site.port} completed a TLS handshake with port {self.client_address[1]}")

            def finish(self):
                site.connections.discard(self.connection)
                super().finish()

            def _handle(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                path = self.path.split("?")[0]
                record = {"method": self.command, "path": self.path, "headers": dict(self.headers),
                          "body": body, "time": time.monotonic(), "peer": self.client_address[1]}
                site.requests.append(record)
                Journal.note(f"site :{site.port} got {self.command} {self.path}")
                if path == "/report" and self.command == "POST":
                    try:
                        item = json.loads(body or b"null")
                    except ValueError:
                        item = {"unparsed": body.decode("utf-8", "replace")}
                    Journal.note(f"site :{site.port} report {json.dumps(item)[:300]}")
                    site.reports.put(item)
                    self._send(204, {"Access-Control-Allow-Origin": "*"}, b"")
                    return
                if self.command == "OPTIONS":
                    self._send(204, {"Access-Control-Allow-Origin": "*",
                                     "Access-Control-Allow-Methods": "POST, GET",
                                     "Access-Control-Allow-Headers": "*"}, b"")
                    return
                route = site.routes.get(path)
                if route is None:
                    self._send(404, {"Content-Type": "text/plain"}, b"not found")
                    return
                status, headers, payload = route(record) if callable(route) else route
                if isinstance(payload, str):
                    payload = payload.encode()
                self._send(status, headers, payload)

            def _send(self, status, headers, payload):
                self.send_response(status)
                for k, v in headers.items():
                    self.send_header(k, v)
                if "Content-Length" not in headers:
                    self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(payload)

            do_GET = do_POST = do_OPTIONS = do_HEAD = _handle

        ThreadingHTTPServer.allow_reuse_address = True
        self.server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.port = self.server.server_address[1]  # the one the system chose for port 0
        if tls:
            import ssl
            cert, key = TestCA.get().issue(self_signed=self_signed)
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            # The handshake happens in the handler thread, so one slow or
            # failing client does not hold up the others.
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True,
                                                     do_handshake_on_connect=False)
            # A client that refuses the certificate is part of some tests.
            self.server.handle_error = lambda *args: None
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        # A stopped site is gone for its clients too: connections they keep
        # open for more requests are cut.
        for connection in list(self.connections):
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def page(self, path, html):
        self.routes[path] = (200, {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"}, html)

    def report(self, timeout=15.0, predicate=None, what="a report from the page"):
        """The next report (that satisfies predicate)."""
        limit = ceiling(timeout)
        deadline = time.monotonic() + limit
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                Journal.note(f"timed out waiting for {what}")
                raise AssertionError(f"timed out after {limit:g}s waiting for {what}\n{Journal.report()}")
            try:
                item = self.reports.get(timeout=left)
            except queue.Empty:
                continue
            if predicate is None or predicate(item):
                return item

    def hits(self, path):
        return [r for r in self.requests if r["path"].split("?")[0] == path]


def processes_of(program):
    """(pid, argv) of every running process of the program file, also once
    that file was replaced or removed."""
    target = os.path.realpath(program)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{entry}/exe")
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")[:-1]
        except OSError:
            continue
        if exe in (target, target + " (deleted)"):
            found.append((int(entry), [a.decode() for a in argv]))
    return found


def _alive(pid):
    """Running, and not a zombie waiting to be reaped."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def _descendants(pids):
    """The pids with every process they started, and those started in turn."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], list(pids)
    while todo:
        pid = todo.pop()
        if pid not in found:
            found.append(pid)
            todo.extend(children.get(pid, []))
    return found


def web_processes_of(pid):
    """The pids of the web content processes the process started."""
    found = []
    for child in _descendants([pid]):
        try:
            with open(f"/proc/{child}/cmdline", "rb") as f:
                program = f.read().split(b"\0")[0]
        except OSError:
            continue
        if program.endswith(b"WebKitWebProcess") and _alive(child):
            found.append(child)
    return found


def terminate(pids, timeout=15.0):
    """Ends processes that are not our children (a restarted shell) with the
    engine's processes they started, and waits until they are gone, so that
    none of them outlives its test and fetches from the next test's site:
    politely first, then by force."""
    pids = _descendants(list(pids))
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and any(_alive(p) for p in pids):
            time.sleep(0.05)
        if not any(_alive(p) for p in pids):
            return


class ServerThread:
    """Serves self.server (an http.server instance set by the subclass) from
    a thread for the life of a with-block."""

    def __enter__(self):
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


# --- the shell process -------------------------------------------------------

# Where the TLS library of the web engine reads the system's trusted
# certificates on Debian.
SYSTEM_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"

class Shell:
    """One run of the shell binary with a private HOME."""

    def __init__(self, home=None, binary=None, args=(), env=None, cwd=None, trust_test_ca=False, mounts=(),
                 outside_container=False, download_folder_size=None):
        """trust_test_ca=True runs the shell in a private mount namespace in
        which the system's trusted certificates include the test CA (needs
        root, as CI has); nothing outside that namespace changes. mounts are
        more shell commands run in that namespace before the shell starts
        (e.g. a fake /sys/module). download_folder_size, e.g. "64m", gives
        the shell a download folder of that size (a tmpfs there).
        outside_container=True leaves out of that namespace's root the marker
        of a Docker container (/.dockerenv), as on a desktop, where the web
        engine then sandboxes its processes; the root is a tmpfs holding a
        bind of every other entry of /."""
        self.own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="orvane-home-")
        self.binary = binary or BIN
        self.args = list(args)
        setup = list(mounts)
        if trust_test_ca:
            bundle = os.path.join(self.home, "trusted.crt")
            with open(bundle, "wb") as out:
                for path in (SYSTEM_CA_BUNDLE, TestCA.get().ca):
                    with open(path, "rb") as f:
                        out.write(f.read())
            setup.append(f'mount --bind "{bundle}" {SYSTEM_CA_BUNDLE}')
        if download_folder_size:
            folder = os.path.join(self.home, "Downloads")
            setup.append(f'mkdir -p "{folder}" && mount -t tmpfs -o size={download_folder_size} downloads "{folder}"')
        if outside_container:
            setup.append(f'here=$(pwd) && root="{self.home}/root" && mkdir "$root" && mount -t tmpfs root "$root" && '
                         'for e in /* /.[!.]*; do n=${e#/}; [ "$n" = .dockerenv ] && continue; '
                         'if [ -L "$e" ]; then cp -P "$e" "$root/$n"; '
                         'elif [ -d "$e" ]; then mkdir "$root/$n" && mount --rbind "$e" "$root/$n"; '
                         'elif [ -e "$e" ]; then touch "$root/$n" && mount --bind "$e" "$root/$n"; fi || exit 1; '
                         'done && mkdir "$root/.old" && cd "$root" && pivot_root . .old && umount -l /.old && '
                         'rmdir /.old && cd "$here"')
        if setup:
            if os.geteuid() != 0:
                raise AssertionError("a private mount namespace needs root")
            script = " && ".join(setup + ['exec "$0" "$@"'])
            self.args = ["--mount", "--propagation", "private", "sh", "-c", script, self.binary] + self.args
            self.binary = "unshare"
        e = dict(os.environ)
        e.update({"HOME": self.home, "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
                  "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
                  "XDG_CONFIG_HOME": os.path.join(self.home, ".config")})
        # Software rendering keeps the web process quiet on a headless server.
        e.setdefault("WEBKIT_DISABLE_COMPOSITING_MODE", "1")
        e.setdefault("LIBGL_ALWAYS_SOFTWARE", "1")
        if env:
            for k, v in env.items():
                if v is None:
                    e.pop(k, None)
                else:
                    e[k] = v
        self.env = e
        self.cwd = cwd
        self.proc = None
        self.stdout_path = os.path.join(self.home, "stdout.log")
        self.stderr_path = os.path.join(self.home, "stderr.log")

    def start(self):
        self._out = open(self.stdout_path, "ab")
        self._err = open(self.stderr_path, "ab")
        self.proc = subprocess.Popen([self.binary] + self.args, env=self.env, cwd=self.cwd,
                                     stdout=self._out, stderr=self._err, stdin=subprocess.DEVNULL,
                                     start_new_session=True)
        self.started_at = time.monotonic()
        self._stderr_tail = ""
        self._log_tail = ""
        Journal.shells.append(self)
        Journal.note(f"started {os.path.basename(self.binary)} {' '.join(self.args)[:200]} as pid {self.proc.pid}")
        return self

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        if self.own_home:
            shutil.rmtree(self.home, ignore_errors=True)

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            Journal.note(f"stopping pid {self.proc.pid}")
        stop_process_group(self.proc)
        for f in ("_out", "_err"):
            if hasattr(self, f):
                getattr(self, f).close()
        if self.proc is not None:
            # Kept for the failure report: the home goes with the test.
            self._stderr_tail = self._read_tail(self.stderr_path)
            self._log_tail = self.log_file()[-3000:]

    def wait_exit(self, timeout=15.0):
        """The exit status; a process still running after the (stretched)
        ceiling fails the test with the journal."""
        limit = ceiling(timeout)
        try:
            status = self.proc.wait(limit)
        except subprocess.TimeoutExpired:
            Journal.note(f"pid {self.proc.pid} still running after {limit:g}s")
            raise AssertionError(f"pid {self.proc.pid} did not end within {limit:g}s\n{Journal.report()}") from None
        Journal.note(f"pid {self.proc.pid} ended with status {status}")
        return status

    def expect_exit(self, expected, timeout=15.0):
        """Waits for the end and fails with the journal, the program's stderr
        and log included, unless the status is the expected one."""
        status = self.wait_exit(timeout)
        if status != expected:
            raise AssertionError(f"pid {self.proc.pid} ended with status {status}, not {expected}\n"
                                 f"{Journal.report()}")
        return status

    @staticmethod
    def _read_tail(path, size=4000):
        try:
            with open(path, "rb") as f:
                f.seek(0, os.SEEK_END)
                f.seek(max(0, f.tell() - size))
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def describe(self):
        """The process's state, and the tails of its stderr and log file."""
        if self.proc is None:
            return f"--- {self.binary}: not started ---"
        status = self.proc.poll()
        state = "running" if status is None else f"ended with status {status}"
        err = self._read_tail(self.stderr_path) or self._stderr_tail
        log = self.log_file()[-3000:] if os.path.exists(self.home) else self._log_tail
        return (f"--- pid {self.proc.pid} ({os.path.basename(self.binary)}) {state}; stderr tail ---\n{err}"
                f"\n--- its log tail ---\n{log}")

    def stdout(self):
        try:
            with open(self.stdout_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def stderr(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return self._stderr_tail

    def log_file(self):
        path = os.path.join(self.home, ".local/share", APP_ID, "logs", "Orvane.log")
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def window(self, timeout=20.0, name="^Orvane$"):
        """The id of this process's visible window titled Orvane, or of its
        window whose title matches the pattern name (a dialog)."""
        def find():
            if self.proc.poll() is not None:
                Journal.note(f"pid {self.proc.pid} ended with status {self.proc.returncode}")
                raise AssertionError(f"shell exited with {self.proc.returncode} before its window showed\n"
                                     f"{Journal.report()}")
            r = run("xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.proc.pid), "--name", name)
            ids = r.stdout.split()
            return ids[-1] if ids else None
        return wait_for(find, timeout, 0.1, "the main window" if name == "^Orvane$" else f"a window named {name}")


# --- scripts/run.sh with the local demo site ------------------------------------

class DemoRun(Shell):
    """One run of scripts/run.sh (the shell against demo/server.py) in a
    session of its own, by default reusing the already built tree of the
    tests: the build step is a check, not a build. The demo server's "demo:"
    lines are read from the script's output, its event list over HTTP."""

    def __init__(self, args=(), env=None, build_dir=None):
        env = dict(env or {})
        env["ORVANE_RUN_BUILD_DIR"] = build_dir or os.environ.get("ORVANE_BUILD_DIR", "")
        super().__init__(binary=os.path.join(SOURCE_DIR, "scripts", "run.sh"), args=args, env=env)

    def stop(self):
        super().stop()
        if self.proc is not None:
            for pid, _ in session_processes(self.proc.pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass

    def _running(self):
        if self.proc.poll() is not None:
            raise AssertionError(f"run.sh exited with {self.proc.returncode}: {self.stderr()[-2000:]}")

    def origin(self, timeout=120.0):
        """The demo site's origin, once the server listens."""
        def find():
            m = re.search(r"^demo: site at (http://127\.0\.0\.1:\d+)/home", self.stdout(), re.M)
            if not m:
                self._running()
            return m and m.group(1)
        return wait_for(find, timeout, 0.1, "the demo server")

    def events(self):
        with urllib.request.urlopen(self.origin() + "/demo/events", timeout=10) as r:
            return json.loads(r.read())

    def event(self, kind, timeout=60.0):
        """The first event of this kind that the demo server recorded."""
        def find():
            self._running()
            return next((e for e in self.events() if e["kind"] == kind), None)
        return wait_for(find, timeout, 0.2, f"a {kind} event from the demo")

    def window(self, timeout=120.0):
        """The id of the shell's visible main window (a child of run.sh):
        only a window of a process this run started counts, never one left
        by another test."""
        def find():
            self._running()
            ours = {pid for pid, _ in session_processes(self.proc.pid)}
            for wid in reversed(run("xdotool", "search", "--onlyvisible", "--name", "^Orvane$").stdout.split()):
                owner = run("xdotool", "getwindowpid", wid).stdout.strip()
                if owner.isdigit() and int(owner) in ours:
                    return wid
            return None
        return wait_for(find, timeout, 0.2, "the main window")

    def shell_pid(self, timeout=30.0):
        """The pid of the shell that run.sh started."""
        def find():
            self._running()
            return next((pid for pid, comm in session_processes(self.proc.pid)
                         if comm.startswith("orvane-desktop")), None)
        return wait_for(find, timeout, 0.2, "the shell process")

    def left_running(self, timeout=15.0):
        """What is still running in the script's session once the children
        that outlive their parent for a moment have had time to go."""
        try:
            wait_for(lambda: not session_processes(self.proc.pid), timeout, 0.2, "the session to empty")
        except AssertionError:
            pass
        return session_processes(self.proc.pid)


# --- a session bus without a keyring ---------------------------------------------

# A bus that activates nothing: no service directories, so no keyring daemon
# can be started on it.
_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={path}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


# What saving answers when no keyring runs on the bus: the step's prefix and
# the keychain's message, which names the missing service.
NO_KEYRING_SAVE_ERROR = (r"keychain (write|entry): (Platform secure storage failure|"
                         r"Couldn't access platform secure storage): .*org\.freedesktop\.secrets")


class BusWithoutKeyring:
    """A private session bus on which no keyring runs; `address` is its
    DBUS_SESSION_BUS_ADDRESS."""

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="orvane-bus-")
        socket = os.path.join(self.dir, "bus")
        config = os.path.join(self.dir, "bus.conf")
        with open(config, "w") as f:
            f.write(_BUS_CONFIG.format(path=socket))
        self.proc = subprocess.Popen(["dbus-daemon", "--config-file", config, "--nofork"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(socket), 10, what="the private bus")
        self.address = f"unix:path={socket}"
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(5)
        shutil.rmtree(self.dir, ignore_errors=True)


# --- X helpers ---------------------------------------------------------------

def geometry(wid):
    """(x, y, width, height) of the client area in root coordinates."""
    out = run("xwininfo", "-id", str(wid)).stdout
    vals = {}
    for line in out.splitlines():
        line = line.strip()
        for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            if line.startswith(key + ":"):
                vals[key] = int(line.split(":")[1])
    return (vals["Absolute upper-left X"], vals["Absolute upper-left Y"], vals["Width"], vals["Height"])


def frame_extents(wid):
    """(left, right, top, bottom) of the window manager's frame."""
    out = run("xprop", "-id", str(wid), "_NET_FRAME_EXTENTS").stdout
    if "=" not in out:
        return (0, 0, 0, 0)
    return tuple(int(v) for v in out.split("=")[1].split(","))


def screen_size():
    out = run("xdpyinfo").stdout
    for line in out.splitlines():
        if "dimensions:" in line:
            w, h = line.split()[1].split("x")
            return int(w), int(h)
    raise AssertionError("no screen size")


def active_window():
    r = run("xdotool", "getactivewindow")
    return r.stdout.strip() if r.returncode == 0 else None


def window_state(wid):
    return run("xprop", "-id", str(wid), "_NET_WM_STATE", "WM_STATE").stdout


def is_minimized(wid):
    return "_NET_WM_STATE_HIDDEN" in window_state(wid)


def screenshot(path):
    run("import", "-window", "root", path, timeout=30)
    return path


def pixel(path, x, y):
    """The colour at (x, y) of an image file as an (r, g, b) tuple."""
    out = run("convert", path, "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-").stdout
    for line in out.splitlines():
        if line.startswith("#"):
            continue
        hexpart = line.split("#")[1][:6]
        return tuple(int(hexpart[i:i + 2], 16) for i in (0, 2, 4))
    raise AssertionError("no pixel")


_root = None


def screen_pixel(x, y):
    """The colour on screen at root coordinates (x, y), read directly from the
    X server (fast enough to catch a page that shows for under a second)."""
    global _root
    if _root is None:
        import gi
        gi.require_version("Gdk", "3.0")
        from gi.repository import Gdk
        _root = (Gdk, Gdk.get_default_root_window())
    gdk, root = _root
    pb = gdk.pixbuf_get_from_window(root, x, y, 1, 1)
    return tuple(pb.get_pixels()[:3])


def capture(x, y, w, h):
    """The screen area as (width, height, rowstride, rgb bytes)."""
    screen_pixel(0, 0)
    gdk, root = _root
    pb = gdk.pixbuf_get_from_window(root, x, y, w, h)
    return pb.get_width(), pb.get_height(), pb.get_rowstride(), pb.get_n_channels(), pb.get_pixels()


def colour_share(area, rgb, tolerance=24, step=3):
    """The share of sampled pixels of a captured area within tolerance of rgb."""
    w, h, stride, channels, data = area
    hits = total = 0
    for yy in range(0, h, step):
        row = yy * stride
        for xx in range(0, w, step):
            i = row + xx * channels
            total += 1
            if (abs(data[i] - rgb[0]) <= tolerance and abs(data[i + 1] - rgb[1]) <= tolerance
                    and abs(data[i + 2] - rgb[2]) <= tolerance):
                hits += 1
    return hits / max(total, 1)


def close_window(wid):
    """A close request as a taskbar or the title-bar button makes it: the
    window manager is asked to close the window and tells the client."""
    run("wmctrl", "-i", "-c", str(wid))


# --- a clean session for every test file ---------------------------------------

# What a test file may start and must have ended by the time it is done:
# programs by file name, and Python helpers by a word of their command line.
_LEFTOVER_PROGRAMS = ("orvane-desktop", "WebKitWebProcess", "WebKitNetworkProcess", "WebKitGPUProcess",
                      "dbus-monitor", "dbus-daemon", "weston", "Xvfb", "bwrap", "unshare", "run.sh", "secret-tool")
_LEFTOVER_SCRIPTS = ("sni_watcher.py", "dbusmock", "server.py")
# Bus names that only a test's own peers or the shell own.
_LEFTOVER_NAMES = (APP_ID + ".SingleInstance", "example.orvane.desktopdemo.SingleInstance",
                   "org.kde.StatusNotifierWatcher", "org.freedesktop.Notifications", "org.freedesktop.FileManager1")
_KEYRING_SERVICES = (APP_ID, "example.orvane.desktopdemo")


def _ancestors():
    pids, pid = set(), os.getpid()
    while pid > 1:
        pids.add(pid)
        try:
            with open(f"/proc/{pid}/stat") as f:
                pid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            break
    return pids


def _session_leftovers():
    """Processes of this test session (they carry its marker in their
    environment) that a test started and did not end."""
    marker = ("ORVANE_TEST_SESSION=" + os.environ.get("ORVANE_TEST_SESSION", "")).encode()
    if marker.endswith(b"="):
        return []
    ours = _ancestors()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in ours or not _alive(int(entry)):
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if marker not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = [a.decode("utf-8", "replace") for a in f.read().split(b"\0") if a]
        except OSError:
            continue
        if not argv:
            continue
        name = os.path.basename(argv[0])
        if name.startswith(_LEFTOVER_PROGRAMS) or any(w in a for a in argv[1:3] for w in _LEFTOVER_SCRIPTS):
            found.append((int(entry), " ".join(argv)[:200]))
    return found


def _owned_names():
    r = run("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
            "--method", "org.freedesktop.DBus.ListNames")
    return [n for n in _LEFTOVER_NAMES if f"'{n}'" in r.stdout]


def _keyring_items():
    items = []
    for service in _KEYRING_SERVICES:
        r = run("secret-tool", "search", "--all", "service", service)
        items += [f"{service}: {line.strip()}" for line in r.stdout.splitlines() if line.startswith("[")]
    return items


def session_engine_processes():
    """The web engine's processes still running in this test session."""
    return [(pid, argv) for pid, argv in _session_leftovers() if argv.split(" ")[0].endswith(
        ("WebKitWebProcess", "WebKitNetworkProcess", "WebKitGPUProcess"))]


def session_leftovers():
    """What a test file left behind in the session, described line by line."""
    out = [f"process {pid}: {argv}" for pid, argv in _session_leftovers()]
    out += [f"bus name {name} still owned" for name in _owned_names()]
    out += [f"keyring item {item}" for item in _keyring_items()]
    return out


def check_clean_session(when, settle=20.0):
    """Fails loudly when the session holds something of a test file: a
    shell, a web process, a peer, a bus name or a keyring item. Processes
    that are already ending get a while to go. What is found is then
    cleared, so that one file's leftovers fail that check alone."""
    if not os.environ.get("ORVANE_TEST_SESSION"):
        return
    try:
        wait_for(lambda: not session_leftovers(), settle, 0.2, "the session to be clean")
        return
    except AssertionError:
        pass
    left = session_leftovers()
    if not left:
        return
    pids = [pid for pid, _ in _session_leftovers()]
    terminate(pids, timeout=10)
    for service in _KEYRING_SERVICES:
        run("secret-tool", "clear", "service", service)
    raise AssertionError(f"{when}, the test session still holds:\n  " + "\n  ".join(left))


_checked_at_start = False


class E2ETestCase(unittest.TestCase):
    """Base of every end-to-end test class: the file starts from a clean
    session and leaves one behind."""

    def __init_subclass__(cls, **kw):
        super().__init_subclass__(**kw)
        module = sys.modules.get(cls.__module__)
        if module is not None and not hasattr(module, "tearDownModule"):
            module.tearDownModule = lambda: check_clean_session("At the end of this test file")

    @classmethod
    def setUpClass(cls):
        global _checked_at_start
        super().setUpClass()
        if not _checked_at_start:
            _checked_at_start = True
            check_clean_session("Before this test file started (left by the file run before it)", settle=10.0)


class ShellTestCase(E2ETestCase):
    def setUp(self):
        require_session(self)


# --- calls from a local page ---------------------------------------------------

class LocalRunner:
    """Runs page calls from a page with the app origin and returns the answers.

    The test binary embeds tests/site/local/runner.html at
    orvane://localhost/e2e/runner.html. Creating a LocalRunner installs two
    routes on the test site: /home (where the splash page hands over after
    900 ms) replaces itself with the runner page, and /e2e/plan hands the
    runner its next plan. The runner calls window.orvane.invoke for each call
    and POSTs each answer to the site's /report.

        with TestSite() as site, Shell() as shell:
            runner = LocalRunner(site)
            results = runner.run([
                {"cmd": "plugin:os|platform"},
                {"cmd": "plugin:log|log", "args": {"level": 3, "message": "hi"}},
                {"cmd": "plugin:updater|download",
                 "args": {"rid": 1, "onEvent": {"$channel": "progress"}}},
            ])
            # results[0] == {"ok": True, "value": "linux"}
            # results[1] == {"ok": False, "error": "..."} for a rejection
            # runner.channels["progress"]: channel messages in delivery order

    Create the runner before the shell starts (or before the page reaches
    /home). run() may be called many times in one shell run. In args,
    {"$channel": "name"} becomes an orvane.Channel and {"$bytes": [..]} a
    Uint8Array; an ArrayBuffer answer comes back as {"$bytes": [..]}.
    Reports the runner does not own are kept in `unclaimed`.
    """

    def __init__(self, site, site_origin=None, live=False, csp=None):
        """live=True serves the runner page as the live site's /home instead
        (a remote origin), optionally under a Content-Security-Policy."""
        self.site = site
        self.origin = site_origin or SITE
        self.plans = queue.Queue()
        self.seq = 0
        self.channels = {}
        self._channel_items = {}
        self.unclaimed = []
        if live:
            local = os.path.join(SOURCE_DIR, "tests", "site", "local")
            with open(os.path.join(local, "runner.html"), encoding="utf-8") as f:
                html = f.read()
            with open(os.path.join(local, "runner.js"), encoding="utf-8") as f:
                script = f.read()
            headers = {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"}
            if csp:
                headers["Content-Security-Policy"] = csp
            site.routes["/home"] = (200, headers, html)
            site.routes["/runner.js"] = (200, {"Content-Type": "text/javascript", "Cache-Control": "no-store"}, script)
        else:
            target = "orvane://localhost/e2e/runner.html?site=" + self.origin
            site.page("/home", "<!doctype html><meta charset=utf-8><title>handover</title>"
                               f"<script>location.replace({json.dumps(target)});</script>")

        def plan(_record):
            try:
                body = json.dumps(self.plans.get_nowait())
            except queue.Empty:
                return (204, {"Access-Control-Allow-Origin": "*", "Cache-Control": "no-store"}, b"")
            return (200, {"Content-Type": "application/json", "Access-Control-Allow-Origin": "*",
                          "Cache-Control": "no-store"}, body)
        site.routes["/e2e/plan"] = plan

    def run(self, calls, timeout=30.0, concurrent=False):
        """The answers of the calls, in plan order."""
        return self.collect(self.send(calls, concurrent), len(calls), timeout)

    def send(self, calls, concurrent=False):
        """Hands the page its next plan and returns at once, with the plan's
        number for collect(): for calls that wait on the test (a prompt it
        answers)."""
        self.seq += 1
        self.plans.put({"seq": self.seq, "concurrent": concurrent, "calls": calls})
        Journal.note(f"runner plan {self.seq}: {json.dumps(calls)[:300]}")
        return self.seq

    def collect(self, seq, count, timeout=30.0):
        """The answers of plan seq of count calls, in plan order."""
        results = [None] * count
        limit = ceiling(timeout)
        deadline = time.monotonic() + limit
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                Journal.note(f"runner plan {seq} timed out")
                raise AssertionError(f"runner plan {seq} got no full answer within {limit:g}s; answers so far: "
                                     f"{results}\n{Journal.report()}")
            try:
                item = self.site.reports.get(timeout=left)
            except queue.Empty:
                continue
            if not isinstance(item, dict) or item.get("runner") != seq:
                if isinstance(item, dict) and item.get("runner") == "error":
                    raise AssertionError(f"runner page failed: {item.get('error')}")
                self.unclaimed.append(item)
                continue
            if "channel" in item:
                self._channel_items.setdefault(item["channel"], []).append(item)
                ordered = sorted(self._channel_items[item["channel"]], key=lambda i: i["n"])
                self.channels[item["channel"]] = [i["message"] for i in ordered]
            elif item.get("done"):
                return results
            elif "index" in item:
                entry = {"ok": item["ok"]}
                if item["ok"]:
                    entry["value"] = item.get("value")
                else:
                    entry["error"] = item.get("error")
                results[item["index"]] = entry


def run_local_calls(site, calls, timeout=60.0, shell=None, **shell_args):
    """Starts the shell (unless one is given), runs the calls from the local
    runner page and returns their answers; see LocalRunner."""
    runner = LocalRunner(site)
    if shell is not None:
        return runner.run(calls, timeout)
    with Shell(**shell_args):
        return runner.run(calls, timeout)
