"""The programs a test starts: the shell with a private HOME (and, where
asked, a private mount namespace), scripts/run.sh with the demo site, a bus
without a keyring; and finding and ending processes with what they
started."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.request

from basics import APP_ID, BIN, SOURCE_DIR, Journal, ceiling, run, wait_for
from certificates import SYSTEM_CA_BUNDLE, TestCA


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


def processes_of(program):
    """(pid, argv) of every running process of the program file, also once
    that file was replaced or removed. A child between its fork and its exec
    is still a copy of the program, though it is about to become another one:
    a process whose parent is also of the program is not counted."""
    target = os.path.realpath(program)
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{entry}/exe")
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")[:-1]
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        if exe in (target, target + " (deleted)"):
            found[int(entry)] = (parent, [a.decode() for a in argv])
    return [(pid, argv) for pid, (parent, argv) in found.items() if parent not in found]


def alive(pid):
    """Running, and not a zombie waiting to be reaped."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def descendants(pids):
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
    for child in descendants([pid]):
        try:
            with open(f"/proc/{child}/cmdline", "rb") as f:
                program = f.read().split(b"\0")[0]
        except OSError:
            continue
        if program.endswith(b"WebKitWebProcess") and alive(child):
            found.append(child)
    return found


def terminate(pids, timeout=15.0):
    """Ends processes that are not our children (a restarted shell) with the
    engine's processes they started, and waits until they are gone, so that
    none of them outlives its test and fetches from the next test's site:
    politely first, then by force."""
    pids = descendants(list(pids))
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and any(alive(p) for p in pids):
            time.sleep(0.05)
        if not any(alive(p) for p in pids):
            return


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
        of a Docker container (/.dockerenv), as on a desktop; the root is a
        tmpfs holding a bind of every other entry of /."""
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


# --- what crosses the session bus --------------------------------------------------

class BusMonitor:
    """dbus-monitor watching the session bus's messages that match a rule,
    each with the time the monitor saw it, for a with-block."""

    def __init__(self, rule):
        self.rule = rule

    def __enter__(self):
        self.out = tempfile.TemporaryFile(mode="w+")
        self.proc = subprocess.Popen(["dbus-monitor", "--session", self.rule], stdout=self.out,
                                     stderr=subprocess.DEVNULL)
        # Once it is a monitor the bus takes its name away and tells it so:
        # from then on every matching message is seen.
        wait_for(lambda: "member=NameLost" in self.text(), 30, 0.05, "dbus-monitor to become a monitor")
        return self

    def text(self):
        self.out.seek(0)
        return self.out.read()

    def calls(self, member):
        """The times (time.time()'s clock) of the method calls of this member, in order."""
        return [float(t) for t in re.findall(r"^method call time=([0-9.]+) .*member=" + member + r"$", self.text(),
                                             re.M)]

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(5)
        self.out.close()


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
    """A private session bus on which no keyring runs, nor any other service
    the bus could start (a second accessibility bus among them, which would
    take the session's socket); `address` is its DBUS_SESSION_BUS_ADDRESS.
    It listens at socket, or in a directory of its own."""

    def __init__(self, socket=None):
        self.socket = socket

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="orvane-bus-")
        socket = self.socket or os.path.join(self.dir, "bus")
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

