"""Hand-off benchmark: how long a second start takes to hand its command line
to the running instance and exit, beside how long a first start takes until
its window is on screen, in the same run. Each round: a first start from a
fresh home to its visible window; a pause so it is idle; its window
minimised; a second start timed from exec to exit (status 0 required), and
the first window confirmed restored. Target: second / first <= 0.25.
Runs inside scripts/headless.sh (see bench/handoff.sh).
    handoff.py BINARY [ROUNDS]"""

import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

TARGET = 0.25


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=10)


def visible_window(pid):
    ids = xdotool("search", "--onlyvisible", "--pid", str(pid), "--name", "^Orvane$").stdout.split()
    return ids[-1] if ids else None


def wait(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.005)
    raise SystemExit(f"timed out waiting for {what}")


def minimised(wid):
    out = subprocess.run(["xprop", "-id", wid, "_NET_WM_STATE"], capture_output=True, text=True).stdout
    return "_NET_WM_STATE_HIDDEN" in out


def environment(home):
    env = dict(os.environ)
    env.update({"HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"),
                "XDG_CACHE_HOME": os.path.join(home, "cache"), "TMPDIR": home,
                "WEBKIT_DISABLE_COMPOSITING_MODE": "1", "LIBGL_ALWAYS_SOFTWARE": "1"})
    return env


def round_trip(binary):
    home = tempfile.mkdtemp(prefix="orvane-bench-")
    env = environment(home)
    first = None
    try:
        started = time.monotonic()
        first = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 start_new_session=True)
        wid = wait(lambda: first.poll() is None and visible_window(first.pid), 30, "the first window")
        first_start = time.monotonic() - started

        time.sleep(2.0)
        xdotool("windowminimize", "--sync", wid)
        wait(lambda: minimised(wid), 5, "the window minimised")

        started = time.monotonic()
        second = subprocess.run([binary, "--from-bench", home], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, timeout=30)
        hand_off = time.monotonic() - started
        if second.returncode != 0:
            raise SystemExit(f"the second start ended with {second.returncode}")
        wait(lambda: not minimised(wid), 5, "the first window restored")
        brought_forward = time.monotonic() - started
        if first.poll() is not None:
            raise SystemExit("the first instance ended")
        return first_start, hand_off, brought_forward
    finally:
        if first and first.poll() is None:
            os.killpg(first.pid, signal.SIGTERM)
            first.wait(10)
        shutil.rmtree(home, ignore_errors=True)


def main():
    binary = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    round_trip(binary)  # warms the page cache; not counted
    firsts, hand_offs, forwards = [], [], []
    for i in range(rounds):
        f, h, b = round_trip(binary)
        firsts.append(f)
        hand_offs.append(h)
        forwards.append(b)
        print(f"round {i + 1}: first start to window {f * 1000:7.1f} ms   second start to exit {h * 1000:7.1f} ms"
              f"   to first window restored {b * 1000:7.1f} ms", flush=True)
    f, h, b = statistics.median(firsts), statistics.median(hand_offs), statistics.median(forwards)
    ratio = h / f
    print(f"median: first start to window {f * 1000:.1f} ms; second start to exit {h * 1000:.1f} ms "
          f"(window restored after {b * 1000:.1f} ms)")
    print(f"ratio second/first {ratio:.3f} (target <= {TARGET}): {'met' if ratio <= TARGET else 'NOT met'}")
    print(f"load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} cores")


if __name__ == "__main__":
    main()
