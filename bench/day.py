"""A compressed working day of a chat application kept open, for the shell
beside the bare WebKitGTK program of bench/ opening the same live page,
alternating, each run from a fresh home. Runs inside scripts/headless.sh as
root (see bench/day.sh): the live site is https on loopback with the
end-to-end tests' test CA, which both programs trust in a private mount
namespace.

  day.py SHELL BARE PORT [--short]

For the day's length the live page keeps a rolling list of 2,000 messages
(about 16,000 DOM nodes); every second it fetches the next 50 messages as
JSON, adds their rows and removes as many old ones, with their authors'
avatars and five new attachment images; every minute it goes away and comes
back (restored from the page cache) or, the next minute, reloads. The page
counts what it saw in its session storage. PSS of each process is sampled
every 10 s. After the day the page is left idle and each process's CPU is
measured for a while with the window visible, minimised and covered.

BENCH_DAY_PAIRS (default 2, each pair one run of each program),
BENCH_DAY_MINUTES (default 10; 2 with --short) and BENCH_DAY_IDLE_SECONDS
(default 60; 20 with --short) scale it. BENCH_DAY_VARIANTS adds programs to
the alternation: "label=PROGRAM ARG...;label2=..." (the bare program with
the engine's memory-pressure settings, say); their figures are printed
beside the bare program's. BENCH_DAY_DESKTOP=1 runs every program as on a
desktop rather than in a container, where the engine sandboxes the shell's
web processes. BENCH_DAY_TRACE=1 prints each run's web-process samples."""

import json
import os
import random
import shlex
import statistics
import struct
import subprocess
import sys
import threading
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e", "support"))
from harness import Shell, TestSite  # noqa: E402
from processes import descendants, stop_process_group  # noqa: E402

SAMPLE_SECONDS = 10
KINDS = ("ui", "web", "network", "other")
COUNTERS = ("loads", "restores", "rows", "fetches", "images", "image_requests", "js_errors", "fetch_errors",
            "image_errors", "web_processes_ended")

HOME = """<!doctype html><html><head><meta charset="utf-8"><title>Day</title>
<style>
body { font: 13px sans-serif; margin: 0; }
.row { display: flex; gap: 6px; padding: 2px 6px; border-bottom: 1px solid #eee; }
.avatar { width: 32px; height: 32px; border-radius: 16px; }
.attachment { display: block; width: 160px; height: 120px; }
b { margin-right: 6px; } span { color: #888; } p { margin: 2px 0; }
</style></head><body><div id="list"></div>
<script>
(function () {
  var TICKS = __TICKS__, ROWS = 2000;
  var store = sessionStorage, list = document.getElementById('list');
  var c = JSON.parse(store.getItem('day') || '{"tick":0,"loads":0,"restores":0,"fetches":0,"images":0,' +
                     '"js_errors":0,"fetch_errors":0,"image_errors":0}');
  var timer = 0, next = 0, leaving = false;
  function save() { store.setItem('day', JSON.stringify(c)); }
  function report(extra) {
    var body = {tick: c.tick, rows: list.children.length};
    for (var k in c) body[k] = c[k];
    for (var e in extra || {}) body[e] = extra[e];
    fetch('/report', {method: 'POST', body: JSON.stringify(body)}).catch(function () {});
  }
  // An image's load and error events reach the document, not the window.
  document.addEventListener('error', function (e) { if (e.target.tagName === 'IMG') c.image_errors++; }, true);
  document.addEventListener('load', function (e) { if (e.target.tagName === 'IMG') c.images++; }, true);
  addEventListener('error', function () { c.js_errors++; });
  addEventListener('unhandledrejection', function () { c.js_errors++; });
  function row(m) {
    var r = document.createElement('div');
    r.className = 'row';
    var a = document.createElement('img');
    a.className = 'avatar';
    a.src = '/avatar/' + m.author + '.png';
    r.appendChild(a);
    var b = document.createElement('b');
    b.textContent = 'user ' + m.author;
    r.appendChild(b);
    var s = document.createElement('span');
    s.textContent = m.time;
    r.appendChild(s);
    var p = document.createElement('p');
    p.textContent = m.text;
    r.appendChild(p);
    if (m.attachment) {
      var i = document.createElement('img');
      i.className = 'attachment';
      i.src = m.attachment;
      p.appendChild(i);
    }
    return r;
  }
  function add(messages) {
    var f = document.createDocumentFragment();
    messages.forEach(function (m) { f.appendChild(row(m)); });
    list.appendChild(f);
    while (list.children.length > ROWS) list.removeChild(list.firstChild);
    // Scrolled to the newest, as a chat is.
    document.scrollingElement.scrollTop = document.scrollingElement.scrollHeight;
  }
  function get(url) {
    return fetch(url).then(function (r) {
      if (!r.ok) throw new Error('status ' + r.status);
      return r.json();
    }).then(function (m) { c.fetches++; return m; }, function (e) { c.fetch_errors++; return []; });
  }
  function schedule() {
    next = Math.max(next + 1000, Date.now());
    timer = setTimeout(tick, next - Date.now());
  }
  function tick() {
    timer = 0;
    if (leaving) return;
    if (c.tick >= TICKS) { save(); report({done: true}); return; }
    var t = c.tick;
    get('/messages?tick=' + t + '&count=50').then(function (m) {
      if (leaving) return;
      add(m);
      c.tick = t + 1;
      save();
      if (c.tick % 10 == 0) report();
      var minute = c.tick / 60;
      if (c.tick % 60 == 0 && c.tick < TICKS) {
        leaving = true;
        save();
        if (minute % 2) location.href = '/other';
        else location.reload();
        return;
      }
      schedule();
    });
  }
  addEventListener('pagehide', function () { save(); });
  addEventListener('pageshow', function (e) {
    leaving = false;
    if (e.persisted) {
      c.restores++;
      save();
      next = Date.now();
      schedule();
      return;
    }
    c.loads++;
    save();
    get('/messages?tick=' + c.tick + '&count=' + ROWS + '&before=1').then(function (m) {
      add(m);
      report({ready: c.loads});
      next = Date.now();
      schedule();
    });
  });
})();
</script></body></html>"""

OTHER = """<!doctype html><html><head><meta charset="utf-8"><title>Elsewhere</title></head>
<body><p>Another part of the application.</p>
<script>addEventListener('load', function () { setTimeout(function () { history.back(); }, 500); });</script>
</body></html>"""


def png(width, height, seed, detail):
    """A PNG of a colour pattern that differs with seed; one block in
    detail is noise, so that it compresses about as a photo would."""
    noise = random.Random(seed)
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            n = noise.getrandbits(8) if (x // 8 + y // 8) % detail == 0 else 0
            raw += bytes((((x // 4 * 7 + seed * 31) & 255) ^ n, (y // 4 * 5 + seed * 17) & 255, (seed * 11) & 255))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b""))


AVATARS = 40
AVATAR_IMAGES = [png(64, 64, i, 8) for i in range(AVATARS)]
# About 45 kB each, as a photo's thumbnail.
ATTACHMENT_IMAGES = [png(320, 240, 100 + i, 4) for i in range(16)]
CACHEABLE = "public, max-age=86400"


def messages(tick, count, before):
    """The 50 messages of a tick, or the count messages before it; every
    tenth carries an attachment, an image never seen before."""
    first = max(0, tick * 50 - count) if before else tick * 50
    out = []
    for n in range(first, first + count):
        m = {"id": n, "author": n % AVATARS, "time": f"{(n // 3600) % 24:02}:{(n // 60) % 60:02}",
             "text": f"message {n}: " + "lorem ipsum dolor sit amet " * (1 + n % 4)}
        if n % 10 == 3:
            m["attachment"] = f"/attachment/{n}.png"
        out.append(m)
    return out


def serve(site, ticks):
    site.routes["/home"] = (200, {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-cache"},
                            HOME.replace("__TICKS__", str(ticks)))
    site.routes["/other"] = (200, {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-cache"}, OTHER)

    def on_messages(record):
        query = dict(p.split("=", 1) for p in record["path"].partition("?")[2].split("&") if "=" in p)
        body = json.dumps(messages(int(query.get("tick", 0)), int(query.get("count", 50)), "before" in query))
        return 200, {"Content-Type": "application/json", "Cache-Control": "no-store"}, body

    site.routes["/messages"] = on_messages
    for i in range(AVATARS):
        site.routes[f"/avatar/{i}.png"] = (200, {"Content-Type": "image/png", "Cache-Control": CACHEABLE},
                                           AVATAR_IMAGES[i])
    attachment = lambda record: (200, {"Content-Type": "image/png", "Cache-Control": CACHEABLE},  # noqa: E731
                                 ATTACHMENT_IMAGES[int(record["path"].split("/")[-1].split(".")[0]) % 16])

    class Prefix(dict):
        """Routes /attachment/N.png to one handler."""
        def get(self, path, default=None):
            if path.startswith("/attachment/"):
                return attachment
            return dict.get(self, path, default)
    site.routes = Prefix(site.routes)


# --- processes ---------------------------------------------------------------

def kind_of(pid, root):
    if pid == root:
        return "ui"
    try:
        with open(f"/proc/{pid}/comm") as f:
            comm = f.read().strip()
    except OSError:
        return None
    if comm.startswith("WebKitWebProces"):
        return "web"
    if comm.startswith("WebKitNetworkPr"):
        return "network"
    return "other"


def rollup(pid):
    """PSS and anonymous PSS of a process, in kB."""
    pss = anon = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
                elif line.startswith("Pss_Anon:"):
                    anon = int(line.split()[1])
    except OSError:
        pass
    return pss, anon


def thread_cpu(pid):
    """{thread id: CPU time in ns} of the threads of a process."""
    found = {}
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                    found[task] = int(f.read().split()[0])
            except OSError:
                pass
    except OSError:
        pass
    return found


def processes(root):
    """{pid: kind} of the program's process tree; a process in a sandbox's
    namespace counts by its own name."""
    found = {}
    for pid in descendants([root]):
        kind = kind_of(pid, root)
        if kind:
            found[pid] = kind
    return found


def sample(root):
    """{kind: (PSS, anonymous PSS)} in kB, and the web processes' pids."""
    out = {k: [0, 0] for k in KINDS}
    webs = set()
    for pid, kind in processes(root).items():
        pss, anon = rollup(pid)
        out[kind][0] += pss
        out[kind][1] += anon
        if kind == "web":
            webs.add(pid)
    return out, webs


def window_of(pid, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "."],
                           capture_output=True, text=True)
        ids = r.stdout.split()
        if ids:
            return ids[0]
        time.sleep(0.2)
    raise SystemExit(f"no window of pid {pid}")


def idle_cpu(root, seconds):
    """{kind: CPU ms per minute} over seconds of the page at rest."""
    # Per thread, in ns: a thread that ends on the way loses only its time
    # within the interval, not all it ever used.
    before = {pid: thread_cpu(pid) for pid in processes(root)}
    time.sleep(seconds)
    out = {k: 0.0 for k in KINDS}
    for pid, kind in processes(root).items():
        old = before.get(pid, {})
        used = sum(ns - old.get(tid, 0) for tid, ns in thread_cpu(pid).items())
        out[kind] += used / 1e6 * 60.0 / seconds
    return out


def slope(points):
    """Least-squares MB per minute of (seconds, kB) points."""
    if len(points) < 2:
        return 0.0
    xs = [t / 60.0 for t, _ in points]
    ys = [v / 1024.0 for _, v in points]
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    den = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / den if den else 0.0


def one_day(name, argv, site, ticks, idle_seconds):
    site.requests.clear()
    while not site.reports.empty():
        site.reports.get()
    # BENCH_DAY_DESKTOP=1 hides the container's marker, as on a desktop,
    # where the engine sandboxes the shell's web processes.
    shell = Shell(binary=argv[0], args=argv[1:], trust_test_ca=True,
                  outside_container=os.environ.get("BENCH_DAY_DESKTOP") == "1")
    shell.start()
    root = shell.proc.pid
    samples = []  # (seconds since ready, {kind: [pss, anon]})
    webs_seen = set()
    ended = 0
    last = {}
    try:
        deadline = time.monotonic() + 120
        while True:
            report = site.report(max(1.0, deadline - time.monotonic()), None, "the live page ready")
            last = report
            if report.get("ready"):
                break
        start = time.monotonic()
        next_sample = start
        limit = start + ticks * 4 + 300
        done = False
        while not done:
            now = time.monotonic()
            if now >= next_sample:
                values, webs = sample(root)
                samples.append((now - start, values))
                # A web process that went away while its page was still shown
                # would have ended; the program's own line says so too.
                webs_seen |= webs
                next_sample += SAMPLE_SECONDS
            if shell.proc.poll() is not None:
                raise SystemExit(f"{name} ended during the day: {shell.stderr()[-2000:]}")
            if now > limit:
                raise SystemExit(f"{name}: the day did not finish; last report {last}")
            try:
                last = site.reports.get(timeout=max(0.05, min(1.0, next_sample - time.monotonic())))
                done = bool(last.get("done"))
            except Exception:  # queue.Empty
                pass
        values, _ = sample(root)
        samples.append((time.monotonic() - start, values))
        hwm = 0
        with open(f"/proc/{root}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    hwm = int(line.split()[1])
        # At rest: the page has finished its day and does nothing more.
        time.sleep(min(15, idle_seconds))
        wid = window_of(root)
        idle = {"visible": idle_cpu(root, idle_seconds)}
        subprocess.run(["xdotool", "windowminimize", "--sync", wid], capture_output=True, timeout=30)
        time.sleep(3)
        idle["minimised"] = idle_cpu(root, idle_seconds)
        subprocess.run(["xdotool", "windowactivate", "--sync", wid], capture_output=True, timeout=30)
        time.sleep(3)  # the restored window's first frames are not rest
        cover = subprocess.Popen(["xmessage", "-geometry", "1920x1080+0+0", "covering the window"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(3)
            idle["covered"] = idle_cpu(root, idle_seconds)
        finally:
            cover.kill()
            cover.wait()
        out = shell.stdout() + shell.stderr() + shell.log_file()
        ended = out.count("web-process-terminated") + out.count("the web process of the page ended")
    finally:
        shell.stop()
        subprocess.run(["rm", "-rf", shell.home])
    counters = {k: last.get(k, 0) for k in COUNTERS}
    counters["image_requests"] = sum(1 for r in site.requests if r["path"].startswith(("/avatar/", "/attachment/")))
    counters["web_processes_ended"] = ended
    if os.environ.get("BENCH_DAY_TRACE") == "1":
        print(f"  {name} web PSS/anonymous every {SAMPLE_SECONDS} s (MB): " +
              " ".join(f"{mb(v['web'][0]):.0f}/{mb(v['web'][1]):.0f}" for _, v in samples), flush=True)
    first = {k: samples[0][1][k][0] for k in KINDS}
    end = {k: samples[-1][1][k][0] for k in KINDS}
    slopes = {k: slope([(t, v[k][0]) for t, v in samples if t >= 60]) for k in KINDS}
    anon_slopes = {k: slope([(t, v[k][1]) for t, v in samples if t >= 60]) for k in KINDS}
    total = [(t, sum(v[k][0] for k in KINDS)) for t, v in samples]
    return {"start": first, "end": end, "slope": slopes, "anon_slope": anon_slopes,
            "anon_end": samples[-1][1]["web"][1], "total_start": total[0][1], "total_end": total[-1][1],
            "total_slope": slope([p for p in total if p[0] >= 60]),
            "counters": counters, "idle": idle, "ui_hwm": hwm, "minutes": samples[-1][0] / 60.0}


def mb(kb):
    return kb / 1024.0


def main():
    args = [a for a in sys.argv[1:] if a != "--short"]
    short = "--short" in sys.argv
    shell_bin, bare_bin, port = args[0], args[1], int(args[2])
    pairs = int(os.environ.get("BENCH_DAY_PAIRS", "2"))
    minutes = float(os.environ.get("BENCH_DAY_MINUTES", "2" if short else "10"))
    idle_seconds = float(os.environ.get("BENCH_DAY_IDLE_SECONDS", "20" if short else "60"))
    live = f"https://localhost:{port}/home"
    programs = [("shell", [shell_bin]), ("bare", [bare_bin, "--url", live])]
    for item in filter(None, os.environ.get("BENCH_DAY_VARIANTS", "").split(";")):
        label, _, command = item.partition("=")
        words = shlex.split(command.replace("LIVE", live))
        programs.append((label.strip(), words))
    ticks = int(minutes * 60)
    results = {name: [] for name, _ in programs}
    load = os.getloadavg()[0]
    with TestSite(port=port, tls=True) as site:
        serve(site, ticks)
        for i in range(pairs):
            # Alternating, and each pair in the other order, so that a change
            # in the machine's load falls on both.
            order = programs if i % 2 == 0 else programs[::-1]
            for name, argv in order:
                r = one_day(name, argv, site, ticks, idle_seconds)
                results[name].append(r)
                print(f"  run {i + 1} {name}: total PSS {mb(r['total_start']):.0f} -> {mb(r['total_end']):.0f} MB,"
                      f" web slope {r['slope']['web']:+.2f} MB/min, counters {r['counters']}", flush=True)
    load = (load + os.getloadavg()[0]) / 2
    print_table(results, [n for n, _ in programs], pairs, minutes, idle_seconds, load)


def med(runs, get):
    return statistics.median(get(r) for r in runs)


def print_table(results, names, pairs, minutes, idle_seconds, load):
    bare = results["bare"]
    print(f"\nworking day of {minutes:g} min, {pairs} alternating runs of each program (medians);"
          f" machine load average about {load:.1f} on {os.cpu_count()} cores")
    print("PSS, start -> end (MB), and slope from the first minute on (MB/min):")
    header = f"  {'':10}" + "".join(f"{k:>26}" for k in KINDS) + f"{'total':>26}"
    print(header)
    for name in names:
        runs = results[name]
        cells = "".join(f"{med(runs, lambda r: mb(r['start'][k])):7.0f} ->{med(runs, lambda r: mb(r['end'][k])):5.0f}"
                        f" {med(runs, lambda r: r['slope'][k]):+7.2f}/min" for k in KINDS)
        total = (f"{med(runs, lambda r: mb(r['total_start'])):7.0f} ->{med(runs, lambda r: mb(r['total_end'])):5.0f}"
                 f" {med(runs, lambda r: r['total_slope']):+7.2f}/min")
        print(f"  {name:10}{cells}{total}")
    # A process's anonymous memory is its own; the PSS of the libraries it
    # maps moves with whatever else on the machine maps them.
    print("  anonymous PSS of the web process, end (MB) and slope (MB/min): " +
          ", ".join(f"{n} {med(results[n], lambda r: mb(r['anon_end'])):.0f}"
                    f" {med(results[n], lambda r: r['anon_slope']['web']):+.2f}/min" for n in names))
    bare_end = med(bare, lambda r: r["total_end"])
    for name in names:
        if name == "bare":
            continue
        runs = results[name]
        ratio = med(runs, lambda r: r["total_end"]) / bare_end
        pair = [a["total_end"] / b["total_end"] for a, b in zip(runs, bare)]
        web = med(runs, lambda r: r["end"]["web"]) / med(bare, lambda r: r["end"]["web"])
        print(f"  {name}/bare: total PSS at the end {ratio:.2f}x (pairs {min(pair):.2f}-{max(pair):.2f}),"
              f" web process {web:.2f}x")
    print("UI process peak RSS (MB): " + ", ".join(f"{n} {med(results[n], lambda r: mb(r['ui_hwm'])):.1f}"
                                                  for n in names))
    print("the page's counters (median; every run's in the lines above):")
    print(f"  {'':10}" + "".join(f"{k:>15}" for k in COUNTERS))
    for name in names:
        print(f"  {name:10}" + "".join(f"{med(results[name], lambda r: r['counters'][k]):>15g}" for k in COUNTERS))
    print(f"idle CPU (ms per minute, over {idle_seconds:g} s at rest after the day):")
    print(f"  {'':10}{'':11}" + "".join(f"{k:>10}" for k in KINDS) + f"{'total':>10}")
    for name in names:
        for state in ("visible", "minimised", "covered"):
            values = [med(results[name], lambda r: r["idle"][state][k]) for k in KINDS]
            print(f"  {name:10}{state:11}" + "".join(f"{v:10.1f}" for v in values) + f"{sum(values):10.1f}")
    if "shell" in results:
        shell = results["shell"]
        ratio = med(shell, lambda r: r["total_end"]) / bare_end
        pair = max(a["total_end"] / b["total_end"] for a, b in zip(shell, bare))
        web_slope = med(shell, lambda r: r["slope"]["web"])
        ui = med(shell, lambda r: r["ui_hwm"]) - med(bare, lambda r: r["ui_hwm"])
        cpu = max(med(shell, lambda r: r["idle"][s][k]) / max(1.0, med(bare, lambda r: r["idle"][s][k]))
                  for s in ("visible", "minimised", "covered") for k in ("ui", "web", "network"))
        same = all(med(shell, lambda r: r["counters"][k]) == med(bare, lambda r: r["counters"][k])
                   for k in ("loads", "restores", "fetches", "images"))
        clean = all(r["counters"][k] == 0 for r in shell for k in ("js_errors", "web_processes_ended"))

        def verdict(ok):
            return "met" if ok else "MISSED"
        print("goals:")
        print(f"  total PSS at the end {ratio:.2f}x bare (<= 0.80), worst pair {pair:.2f}x (<= 0.90)"
              f" {verdict(ratio <= 0.8 and pair <= 0.9)}")
        print(f"  web process slope {web_slope:+.2f} MB/min (<= 2) {verdict(web_slope <= 2)}")
        print(f"  idle CPU per process, worst ratio to bare {cpu:.2f}x (<= 1.10; under 1 ms/min counts as 1)"
              f" {verdict(cpu <= 1.1)}")
        print(f"  counters equal to bare's (loads, restores, fetches, images): {verdict(same)};"
              f" no JS error and no web process ended: {verdict(clean)}")
        print(f"  UI process peak RSS {ui / 1024:+.1f} MB against bare (<= +10) {verdict(ui <= 10 * 1024)}")


if __name__ == "__main__":
    main()
