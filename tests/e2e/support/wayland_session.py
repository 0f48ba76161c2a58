"""A private headless Wayland compositor for the end-to-end tests.

Starts weston with its headless backend and the CPU renderer (so the output
has pixels to capture) on a socket of its own in a runtime directory of its
own, and offers what a test needs to see the shell from the compositor's side:
the toplevel surfaces with the process that owns them, and screenshots. The
debug protocol is on for exactly that; it is reachable only through the
private socket, which only this user can open.

    with Weston() as weston, Shell(env=weston.client_env()) as shell:
        view = weston.toplevel(shell.proc.pid, "Orvane")
        image = weston.screenshot()
"""

import os
import re
import shutil
import subprocess
import tempfile

from harness import stop_process_group, wait_for

SOCKET = "wayland-orvane"

# One view of the scene graph, e.g.
#   View 0 (role xdg_toplevel, PID 4242, surface ID 7, top-level window 'Orvane' of app.id, 0x5651...):
#       position: (379, 262) -> (831, 651)
#       [opaque: (405, 285) -> (805, 622)]
_VIEW = re.compile(r"^\s*View \d+ \(role (?P<role>[^,]+), PID (?P<pid>-?\d+), surface ID \d+, (?P<label>.*), 0x[0-9a-f]+\):$")
_TOPLEVEL = re.compile(r"^top-level window '(?P<title>.*)' of (?P<app_id>.*)$")
_BOX = re.compile(r"\((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)")


def _box(text):
    m = _BOX.search(text)
    if not m:
        return None
    x1, y1, x2, y2 = (int(v) for v in m.groups())
    return (x1, y1, x2 - x1, y2 - y1)


def parse_toplevels(scene_graph):
    """The xdg toplevel views of a scene-graph dump, each a dict with pid,
    title, app_id, position (x, y, width, height, shadows included) and
    opaque (the same for the opaque region, None when there is none)."""
    views = []
    current = None
    for line in scene_graph.splitlines():
        m = _VIEW.match(line)
        if m:
            current = None
            top = _TOPLEVEL.match(m.group("label"))
            if m.group("role") == "xdg_toplevel" and top:
                current = {"pid": int(m.group("pid")), "title": top.group("title"),
                           "app_id": top.group("app_id"), "position": None, "opaque": None}
                views.append(current)
            continue
        if current is None:
            continue
        stripped = line.strip()
        if stripped.startswith("position:"):
            current["position"] = _box(stripped)
        elif stripped.startswith("[opaque:"):
            current["opaque"] = _box(stripped)
        elif stripped == "[fully opaque]":
            current["opaque"] = current["position"]
    return views


class Weston:
    """weston --backend=headless-backend.so on a private socket."""

    def __init__(self, width=1440, height=900):
        self.width = width
        self.height = height
        # mkdtemp makes the directory 0700 and ours, as a runtime directory must be.
        self.runtime = tempfile.mkdtemp(prefix="orvane-wayland-")
        self.socket = os.path.join(self.runtime, SOCKET)
        self.log_path = os.path.join(self.runtime, "weston.log")
        self.proc = None

    def start(self):
        env = dict(os.environ)
        env["XDG_RUNTIME_DIR"] = self.runtime
        for name in ("WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DISPLAY"):
            env.pop(name, None)
        self._out = open(os.path.join(self.runtime, "weston.out"), "ab")
        self.proc = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", f"--socket={SOCKET}", "--use-pixman",
             f"--width={self.width}", f"--height={self.height}", "--no-config", "--idle-time=0",
             "--debug", f"--log={self.log_path}"],
            env=env, stdin=subprocess.DEVNULL, stdout=self._out, stderr=subprocess.STDOUT,
            start_new_session=True)

        def listening():
            if self.proc.poll() is not None:
                raise AssertionError(f"weston exited with {self.proc.returncode}: {self.log()[-2000:]}")
            return os.path.exists(self.socket) and self._client("weston-debug", "--list").returncode == 0
        wait_for(listening, 15, 0.1, "the compositor's socket")
        return self

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        stop_process_group(self.proc)
        if hasattr(self, "_out"):
            self._out.close()
        shutil.rmtree(self.runtime, ignore_errors=True)

    def client_env(self):
        """Environment changes for a client of this compositor only: Wayland
        forced, no X display to fall back to. The session bus and everything
        else stay as they are."""
        return {"GDK_BACKEND": "wayland", "WAYLAND_DISPLAY": SOCKET, "XDG_RUNTIME_DIR": self.runtime,
                "DISPLAY": None, "WAYLAND_SOCKET": None}

    def _client(self, *args, cwd=None, timeout=15):
        env = dict(os.environ)
        env.update({"XDG_RUNTIME_DIR": self.runtime, "WAYLAND_DISPLAY": SOCKET})
        env.pop("DISPLAY", None)
        return subprocess.run(list(args), env=env, cwd=cwd, capture_output=True, text=True, timeout=timeout,
                              stdin=subprocess.DEVNULL)

    def log(self):
        text = ""
        for name in ("weston.log", "weston.out"):
            try:
                with open(os.path.join(self.runtime, name), "rb") as f:
                    text += f.read().decode("utf-8", "replace")
            except FileNotFoundError:
                pass
        return text

    def scene_graph(self):
        """The compositor's current scene graph as text."""
        r = self._client("weston-debug", "scene-graph")
        if r.returncode != 0:
            raise AssertionError(f"weston-debug failed: {r.stderr}")
        return r.stdout

    def toplevels(self):
        return parse_toplevels(self.scene_graph())

    def toplevel(self, pid, title, timeout=30.0):
        """The mapped toplevel view of process pid titled title, once it has
        an opaque region (that is, once its client has drawn it)."""
        def find():
            for view in self.toplevels():
                if view["pid"] == pid and view["title"] == title and view["opaque"]:
                    return view
            return None
        return wait_for(find, timeout, 0.2, f"a toplevel '{title}' of process {pid}")

    def screenshot(self):
        """The whole output as a GdkPixbuf, through the compositor's
        screenshooter interface."""
        import gi
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf
        shots = tempfile.mkdtemp(dir=self.runtime, prefix="shot-")
        r = self._client("weston-screenshooter", cwd=shots)
        files = os.listdir(shots)
        if r.returncode != 0 or len(files) != 1:
            raise AssertionError(f"weston-screenshooter failed ({r.returncode}, {files}): {r.stderr}")
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(os.path.join(shots, files[0]))
        shutil.rmtree(shots, ignore_errors=True)
        return pixbuf


def area(pixbuf, box):
    """A box (x, y, width, height) of a pixbuf, clipped to it, in the form
    harness.colour_share reads."""
    x, y, w, h = box
    x, y = max(x, 0), max(y, 0)
    w, h = min(w, pixbuf.get_width() - x), min(h, pixbuf.get_height() - y)
    stride, channels = pixbuf.get_rowstride(), pixbuf.get_n_channels()
    return (w, h, stride, channels, pixbuf.get_pixels()[y * stride + x * channels:])
