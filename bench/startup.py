"""Start-up benchmark: time from exec until the splash page has loaded and is
on screen, and peak memory, for the shell beside a bare WebKitGTK program of
our own showing the same page from a custom scheme. Runs inside
scripts/headless.sh (see bench/run.sh)."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e", "support"))
from harness import screen_pixel, screen_size  # noqa: E402

SPLASH = (0xF8, 0xF4, 0xEC)


def tree(pid):
    """pid and all its descendants."""
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid="], capture_output=True, text=True).stdout
    children = {}
    for line in out.split("\n"):
        if line.strip():
            p, pp = (int(v) for v in line.split())
            children.setdefault(pp, []).append(p)
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def one_run(argv, env):
    sw, sh = screen_size()
    probe = (sw // 2, sh // 2 + 300)  # page background below the splash content, in both windows
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=open(env["HOME"] + "/stderr.log", "wb"), start_new_session=True)
    deadline = start + 60
    while screen_pixel(*probe) != SPLASH:
        if time.monotonic() > deadline or proc.poll() is not None:
            proc.kill()
            subprocess.run(["import", "-window", "root", "/tmp/bench-fail.png"])
            raise SystemExit(f"{argv[0]}: the splash never appeared (exit status {proc.poll()}, pixel {screen_pixel(*probe)}): " + open(env["HOME"] + "/stderr.log").read()[-3000:])
        time.sleep(0.002)
    elapsed = time.monotonic() - start
    time.sleep(1.0)  # let memory settle at its peak for the page
    ui = kib(proc.pid, "VmHWM")
    total = sum(kib(p, "VmHWM") for p in tree(proc.pid))
    os.killpg(proc.pid, 15)
    proc.wait(10)
    # The window is gone (the bare root shows) before the next run starts.
    deadline = time.monotonic() + 10
    while screen_pixel(*probe) != (0, 0, 0) and time.monotonic() < deadline:
        time.sleep(0.01)
    return elapsed, ui, total


def main():
    shell_bin, bare_bin, page_dir = sys.argv[1:4]
    runs = int(os.environ.get("BENCH_RUNS", "7"))
    programs = (("shell", [shell_bin]), ("bare", [bare_bin, page_dir]),
                ("bare+message", [bare_bin, page_dir, "--script-message"]))
    results = {name: [] for name, _ in programs}
    for i in range(runs):
        for name, argv in programs:
            home = tempfile.mkdtemp(prefix="orvane-bench-")
            env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache")
            results[name].append(one_run(argv, env))
            shutil.rmtree(home, ignore_errors=True)
    med = {k: [statistics.median(r[i] for r in v) for i in range(3)] for k, v in results.items()}
    s, b, m = med["shell"], med["bare"], med["bare+message"]
    print(f"start-up, exec -> splash loaded and on screen (median of {runs}):")
    print(f"  shell {s[0] * 1000:8.1f} ms   bare WebKitGTK {b[0] * 1000:8.1f} ms   ratio {s[0] / b[0]:.3f}  (target <= 1.10)")
    print("peak RSS of the UI process:")
    print(f"  shell {s[1] / 1024:8.1f} MB   bare WebKitGTK {b[1] / 1024:8.1f} MB   difference {(s[1] - b[1]) / 1024:+.1f} MB  (target <= +10 MB)")
    # The splash page's policy blocks the IPC scheme, so its first bridge call
    # takes the script-message road, and the engine then builds a JavaScript
    # context in the UI process; the same bare program posting one script
    # message shows what that alone costs.
    print(f"  bare WebKitGTK posting one script message {m[1] / 1024:8.1f} MB   (engine's own cost {(m[1] - b[1]) / 1024:+.1f} MB;"
          f" shell beyond it {(s[1] - m[1]) / 1024:+.1f} MB)")
    print("peak RSS of all processes (UI, web, network):")
    print(f"  shell {s[2] / 1024:8.1f} MB   bare WebKitGTK {b[2] / 1024:8.1f} MB   difference {(s[2] - b[2]) / 1024:+.1f} MB")


if __name__ == "__main__":
    main()
