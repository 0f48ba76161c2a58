"""Time-to-live-site benchmark: from exec until the live site's `load` event,
for the shell (splash page, 900 ms hold, hand-over) beside the bare WebKitGTK
program of bench/ opening the live URL directly, as a browser would from
scratch. The live site is https on loopback (the end-to-end tests' test CA
and site, trusted inside a private mount namespace, so this runs as root)
behind a latency proxy that delays every chunk by a fixed time in each
direction, and the first bytes of each connection by one round trip more,
standing for TCP's own handshake. Runs inside scripts/headless.sh (see
bench/live.sh).

  live.py SHELL BARE PROXY_PORT

The shell's figure is from its hand-over (its log line, written before the
live site's load is sent) to the load event; the bare program's from its
own navigation start. The load event's time is the page's own clock
(performance.timeOrigin + performance.now(), the wall clock), sent to the
site in a report. BENCH_LIVE_RUNS (default 7) and BENCH_LIVE_DELAY_MS (one
way, default 50) scale it."""

import asyncio
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e", "support"))
from harness import Shell, TestSite, stop_process_group  # noqa: E402

TARGET = 0.6

# A small live application: a document with a stylesheet and a script of its
# own origin, which reports its load event.
STYLE = "body { font-family: sans-serif; background: #123456; color: #fff; }\n" + ".row { padding: 2px; }\n" * 400
SCRIPT = "window.appReady = true;\n" + "".join(f"function f{i}(x) {{ return x + {i}; }}\n" for i in range(1500))
HOME = """<!doctype html><html><head><meta charset="utf-8"><title>Live</title>
<link rel="stylesheet" href="/app.css"><script src="/app.js"></script></head>
<body><p>Live home</p>""" + "".join(f'<div class="row">row {i}</div>' for i in range(200)) + """
<script>
addEventListener('load', function () {
  var loaded = performance.timeOrigin + performance.now();
  fetch('/report', {method: 'POST', body: JSON.stringify({loaded: loaded, history: history.length})});
});
</script></body></html>"""


class LatencyProxy:
    """Forwards each connection to the site, every chunk delayed by
    `one_way` seconds in its direction; the client's first bytes wait one
    round trip more, as they would behind a TCP handshake."""

    def __init__(self, port, backend, one_way):
        self.port, self.backend, self.one_way = port, backend, one_way
        self.loop = asyncio.new_event_loop()
        self.ready = threading.Event()

    def __enter__(self):
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        if not self.ready.wait(10):
            raise SystemExit("the latency proxy did not start")
        return self

    def __exit__(self, *exc):
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(10)

    def _run(self):
        asyncio.set_event_loop(self.loop)
        server = self.loop.run_until_complete(asyncio.start_server(self._connection, "127.0.0.1", self.port))
        self.ready.set()
        self.loop.run_forever()
        server.close()
        pending = asyncio.all_tasks(self.loop)
        for task in pending:
            task.cancel()
        self.loop.run_until_complete(asyncio.gather(*pending, return_exceptions=True))
        self.loop.close()

    async def _connection(self, client_in, client_out):
        opened = self.loop.time()
        try:
            site_in, site_out = await asyncio.open_connection("127.0.0.1", self.backend)
        except OSError:
            client_out.close()
            return
        await asyncio.gather(self._pipe(client_in, site_out, opened + 2 * self.one_way),
                             self._pipe(site_in, client_out, 0.0))

    async def _pipe(self, reader, writer, not_before):
        chunks = asyncio.Queue()

        async def deliver():
            while True:
                due, data = await chunks.get()
                wait = due - self.loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                if not data:
                    writer.close()
                    return
                writer.write(data)
                try:
                    await writer.drain()
                except OSError:
                    return
        sender = asyncio.ensure_future(deliver())
        while True:
            try:
                data = await reader.read(65536)
            except OSError:
                data = b""
            chunks.put_nowait((max(self.loop.time(), not_before) + self.one_way, data))
            if not data:
                break
        await sender


def read_lines(stream, into):
    """(monotonic time of arrival, line) of each line of stream."""
    for raw in iter(stream.readline, b""):
        into.append((time.monotonic(), raw.decode("utf-8", "replace")))


def one_run(argv_of, site, marker):
    """(exec -> loaded, start mark -> loaded, whether a TLS handshake came
    before the start mark) for one run; marker picks the start line of the
    program's output."""
    site.requests.clear()
    site.handshakes.clear()
    while not site.reports.empty():
        site.reports.get()
    # The tests' Shell gives either program a private HOME and, in a private
    # mount namespace, trust in the test CA; its output is read here.
    shell = Shell(binary=argv_of[0], args=argv_of[1:], trust_test_ca=True)
    lines = []
    wall_minus_mono = time.time() - time.monotonic()
    start = time.monotonic()
    with open(shell.stderr_path, "wb") as stderr:
        proc = subprocess.Popen([shell.binary] + shell.args, env=shell.env, stdout=subprocess.PIPE, stderr=stderr,
                                stdin=subprocess.DEVNULL, start_new_session=True)
    reader = threading.Thread(target=read_lines, args=(proc.stdout, lines), daemon=True)
    reader.start()
    try:
        try:
            report = site.report(60, lambda r: "loaded" in r, "the live site's load event")
        except AssertionError:
            raise SystemExit(f"{argv_of[0]}: the live site never loaded: " + shell.stderr()[-3000:]) from None
        loaded = report["loaded"] / 1000.0 - wall_minus_mono
        marks = [t for t, line in lines if marker in line]
        if not marks:
            raise SystemExit(f"{argv_of[0]}: no {marker!r} line in its output")
        if report.get("history") != 1:
            raise SystemExit(f"{argv_of[0]}: history.length on the live site is {report.get('history')}, not 1")
        warm = bool(site.handshakes) and site.handshakes[0][0] < marks[0]
        return loaded - start, loaded - marks[0], warm
    finally:
        stop_process_group(proc)
        reader.join(5)
        proc.stdout.close()
        shell.stop()
        shutil.rmtree(shell.home, ignore_errors=True)


def main():
    shell_bin, bare_bin, proxy_port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    runs = int(os.environ.get("BENCH_LIVE_RUNS", "7"))
    one_way = float(os.environ.get("BENCH_LIVE_DELAY_MS", "50")) / 1000.0
    live = f"https://localhost:{proxy_port}/home"
    programs = (("shell", [shell_bin], "opening the live site at"),
                ("bare", [bare_bin, "--url", live], "navigation-start"))
    results = {name: [] for name, _, _ in programs}
    with TestSite(port=0, tls=True) as site, LatencyProxy(proxy_port, site.port, one_way):
        site.page("/home", HOME)
        site.routes["/app.css"] = (200, {"Content-Type": "text/css", "Cache-Control": "no-store"}, STYLE)
        site.routes["/app.js"] = (200, {"Content-Type": "text/javascript", "Cache-Control": "no-store"}, SCRIPT)
        for _ in range(runs):
            for name, argv, marker in programs:
                results[name].append(one_run(argv, site, marker))
    med = {k: [statistics.median(r[i] for r in v) for i in range(2)] for k, v in results.items()}
    s, b = med["shell"], med["bare"]
    warm = sum(1 for r in results["shell"] if r[2])
    ratio = s[1] / b[1]
    rtt = 2 * one_way * 1000
    print(f"time to the live site at {rtt:.0f} ms round trip, https, a page with a stylesheet and a script"
          f" (median of {runs}):")
    print(f"  shell hand-over -> live loaded {s[1] * 1000:8.1f} ms   bare WebKitGTK navigation start -> loaded"
          f" {b[1] * 1000:8.1f} ms   ratio {ratio:.2f}  (target <= {TARGET}) {'met' if ratio <= TARGET else 'MISSED'}")
    print(f"  exec -> live loaded: shell {s[0] * 1000:8.1f} ms (splash page held 900 ms)   bare WebKitGTK"
          f" {b[0] * 1000:8.1f} ms")
    print(f"  the site saw the shell's TLS connection open before the hand-over in {warm} of {runs} runs")


if __name__ == "__main__":
    main()
