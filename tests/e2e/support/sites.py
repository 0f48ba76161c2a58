"""The loopback test sites standing in for the live web application, and
the runner page that makes page calls from the app origin."""

import json
import os
import queue
import socket
import subprocess
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from basics import PORT, SITE, SOURCE_DIR, Journal, ceiling
from processes import Shell
from certificates import TestCA


# --- loopback test site ------------------------------------------------------

def sockets_on(port):
    """What holds a port, with the owning processes where the system says."""
    try:
        out = subprocess.run(["ss", "-tanpH", f"( sport = :{port} or dport = :{port} )"],
                             capture_output=True, text=True, timeout=10).stdout
    except (OSError, subprocess.SubprocessError) as e:
        return f"(ss did not run: {e})"
    return out.strip() or "(none listed)"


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
        try:
            self.server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
        except OSError as e:
            raise OSError(e.errno, f"the test site cannot listen on port {port}: {e.strerror}; "
                          f"sockets on that port now:\n{sockets_on(port)}") from e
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


class ServerThread:
    """Serves self.server (an http.server instance set by the subclass) from
    a thread for the life of a with-block."""

    def __enter__(self):
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()



# --- calls from a local page ---------------------------------------------------

class LocalRunner:
    """Runs page calls from a page with the app origin and returns the answers.

    The test binary embeds tests/site/local/runner.html at
    orvane://localhost/e2e/runner.html. Creating a LocalRunner installs two
    routes on the test site: /home (where the splash page hands over after
    900 ms) replaces itself with the runner page, which the shell then loads
    in a fresh web process (a page of the shell after the live site), and
    /e2e/plan hands the runner its next plan. The runner calls window.orvane.invoke for each call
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

    def evaluate(self, code, timeout=30.0):
        """What the code, the body of an async function run in the page,
        returns; a throw fails the test with what was thrown."""
        result = self.run([{"eval": code}], timeout)[0]
        if not result["ok"]:
            raise AssertionError(f"the page threw {result['error']!r} running {code[:200]!r}")
        return result["value"]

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
