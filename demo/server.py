#!/usr/bin/env python3
"""A local demo of the live site, on loopback, for scripts/run.sh.

It serves /home, a page that calls what the shell gives the web application,
and a second, foreign origin (another port) that gets no bridge. Everything
the page reports and every request worth seeing is printed as one "demo:"
line and kept for the page's own log (/demo/events). The server ends on
SIGTERM or SIGINT, and by itself when the process that started it is gone.

    demo/server.py [--port N] [--port-file FILE] [--parent PID]

--port is the port to try first; when it is taken the system picks a free
one. The port in use is written to --port-file once both origins listen.
"""

import argparse
import json
import os
import signal
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SITE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "site")
DOWNLOAD_NAME = "orvane-demo.txt"
DOWNLOAD_BODY = (b"Orvane demo download\n"
                 b"The demo server sent this file; the shell decides where it is saved.\n")
MAX_EVENTS = 200
# Longest text a page report may carry into the terminal.
MAX_REPORT = 600


class Events:
    """What happened, in order, for the terminal and for the page."""

    def __init__(self):
        self.lock = threading.Lock()
        self.items = []
        self.seq = 0

    def add(self, source, kind, text, data=None):
        with self.lock:
            self.seq += 1
            item = {"seq": self.seq, "time": time.strftime("%H:%M:%S"), "source": source,
                    "kind": kind, "text": text}
            if data is not None:
                item["data"] = data
            self.items.append(item)
            del self.items[:-MAX_EVENTS]
            print(f"demo: {text}", flush=True)

    def after(self, seq):
        with self.lock:
            return [i for i in self.items if i["seq"] > seq]


def page(name, values):
    with open(os.path.join(SITE_DIR, name), encoding="utf-8") as f:
        text = f.read()
    for key, value in values.items():
        text = text.replace("{{" + key + "}}", value)
    return text.encode()


def clean(text):
    """A page's text as one printable line of bounded length."""
    text = "".join(c if c.isprintable() else " " for c in str(text))
    return text[:MAX_REPORT]


def make_handler(events, routes, reports):
    """Serves routes; reports: whether pages may POST /demo/events here."""
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "OrvaneDemo"
        sys_version = ""

        def log_message(self, *args):
            pass

        def send(self, status, body, content_type="text/plain; charset=utf-8", headers=None):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            for k, v in (headers or {}).items():
                self.send_header(k, v)
            self.end_headers()
            if self.command != "HEAD" and body:
                self.wfile.write(body)

        def do_GET(self):
            path, _, query = self.path.partition("?")
            route = routes.get(path)
            if route is None:
                self.send(404, b"not found")
                return
            route(self, query)

        do_HEAD = do_GET

        def do_POST(self):
            if not reports or self.path != "/demo/events":
                self.send(404, b"not found")
                return
            try:
                length = int(self.headers.get("Content-Length") or 0)
                if length > 64 * 1024:
                    raise ValueError("too long")
                report = json.loads(self.rfile.read(length) or b"{}")
                if not isinstance(report, dict):
                    raise ValueError("not an object")
            except ValueError:
                self.send(400, b"bad report")
                return
            events.add("page", clean(report.get("kind", "page")), clean(report.get("text", "")),
                       report.get("data"))
            self.send(204, b"")

    return Handler


def routes_for(events, values, foreign):
    """The demo's own origin, or (foreign) the other origin."""

    def html(name, content_type="text/html; charset=utf-8"):
        def serve(handler, _query):
            handler.send(200, page(name, values), content_type)
        return serve

    if foreign:
        return {"/outside": html("outside.html"), "/frame": html("frame.html"),
                "/foreign.js": html("foreign.js", "text/javascript; charset=utf-8")}

    def home_redirect(handler, _query):
        handler.send(302, b"", headers={"Location": "/home"})

    def about(handler, _query):
        agent = clean(handler.headers.get("User-Agent", "an unnamed browser"))
        events.add("server", "about", f"/about opened by {agent}")
        handler.send(200, page("about.html", values), "text/html; charset=utf-8")

    def download(handler, _query):
        if handler.command == "GET":
            events.add("server", "download", f"sent {DOWNLOAD_NAME} ({len(DOWNLOAD_BODY)} bytes)")
        handler.send(200, DOWNLOAD_BODY, "text/plain; charset=utf-8",
                     {"Content-Disposition": f'attachment; filename="{DOWNLOAD_NAME}"'})

    def event_list(handler, query):
        after = 0
        for part in query.split("&"):
            if part.startswith("after="):
                try:
                    after = int(part[6:])
                except ValueError:
                    pass
        handler.send(200, json.dumps(events.after(after)).encode(), "application/json")

    def asset(name, content_type):
        def serve(handler, _query):
            with open(os.path.join(SITE_DIR, name), "rb") as f:
                handler.send(200, f.read(), content_type)
        return serve

    return {"/": home_redirect, "/home": html("home.html"), "/about": about,
            "/home.js": asset("home.js", "text/javascript; charset=utf-8"),
            "/demo.css": asset("demo.css", "text/css; charset=utf-8"),
            f"/files/{DOWNLOAD_NAME}": download, "/demo/events": event_list}


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A page that navigates away drops its pending requests: not worth a
        # traceback in the terminal.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


def listen(port, handler):
    """A server on 127.0.0.1:port, or on a free port when that one is taken."""
    try:
        return Server(("127.0.0.1", port), handler)
    except OSError:
        return Server(("127.0.0.1", 0), handler)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--parent", type=int, default=0)
    args = parser.parse_args()

    # Signals are taken in the main thread below, not by the server threads.
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
    events = Events()
    values = {}
    home = listen(args.port, make_handler(events, routes_for(events, values, False), True))
    outside = listen(0, make_handler(events, routes_for(events, values, True), False))
    home_port, outside_port = home.server_address[1], outside.server_address[1]
    values.update({"HOME": f"http://127.0.0.1:{home_port}", "FOREIGN": f"http://127.0.0.1:{outside_port}"})
    for server in (home, outside):
        threading.Thread(target=server.serve_forever, daemon=True).start()

    if args.port and home_port != args.port:
        print(f"demo: port {args.port} is taken, using {home_port}", flush=True)
    print(f"demo: site at {values['HOME']}/home, foreign origin at {values['FOREIGN']}", flush=True)
    if args.port_file:
        with open(args.port_file + ".part", "w") as f:
            f.write(f"{home_port}\n")
        os.rename(args.port_file + ".part", args.port_file)

    while True:
        got = signal.sigtimedwait({signal.SIGINT, signal.SIGTERM}, 1.0)
        if got is not None:
            break
        if args.parent and os.getppid() != args.parent:
            break
    for server in (home, outside):
        server.shutdown()
        server.server_close()
    print("demo: stopped", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
