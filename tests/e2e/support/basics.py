"""What every end-to-end helper shares: where the binaries and test sites
are, the ceiling of every wait, and the journal of events a failing test
prints."""

import collections
import os
import subprocess
import time

BIN = os.environ.get("ORVANE_BIN", "")
RELEASE_BIN = os.environ.get("ORVANE_RELEASE_BIN", "")
SOURCE_DIR = os.environ.get("ORVANE_SOURCE_DIR",
                            os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))))


def _port(name):
    """A test port as the build gives it to ctest; CMakeLists.txt defines each one once. 0 when unset."""
    value = os.environ.get(name, "")
    return int(value) if value.isdigit() else 0


def _desktop_entry():
    """The name of the launcher the packages install (packaging/<name>.desktop),
    by which the program names itself to the desktop."""
    names = [n[:-len(".desktop")] for n in os.listdir(os.path.join(SOURCE_DIR, "packaging")) if n.endswith(".desktop")]
    return names[0] if len(names) == 1 else None


DESKTOP_ENTRY = _desktop_entry()
PORT = _port("ORVANE_TEST_PORT")
SITE = f"http://127.0.0.1:{PORT}"
APP_ID = "example.orvane.desktoptest"
# The TLS test binary: the same program whose production origin is https.
TLS_BIN = os.environ.get("ORVANE_TLS_BIN", "")
TLS_PORT = _port("ORVANE_TLS_TEST_PORT")
TLS_SITE = f"https://localhost:{TLS_PORT}"
# Beside the TLS site: a foreign https origin, a foreign http one, and the
# sign-in provider the test builds' windows may show.
FOREIGN_TLS_PORT = _port("ORVANE_TEST_FOREIGN_TLS_PORT")
FOREIGN_HTTP_PORT = _port("ORVANE_TEST_FOREIGN_HTTP_PORT")
SIGNIN_PORT = _port("ORVANE_TEST_SIGNIN_PORT")
PORTS = {"ORVANE_TEST_PORT": PORT, "ORVANE_TLS_TEST_PORT": TLS_PORT, "ORVANE_TEST_FOREIGN_TLS_PORT": FOREIGN_TLS_PORT,
         "ORVANE_TEST_FOREIGN_HTTP_PORT": FOREIGN_HTTP_PORT, "ORVANE_TEST_SIGNIN_PORT": SIGNIN_PORT}


def require_session(test):
    """A GUI test that cannot run fails; it never skips."""
    for name in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
        if not os.environ.get(name):
            test.fail(f"{name} is not set: run the tests through scripts/test.sh")
    if not BIN or not os.path.exists(BIN):
        test.fail("ORVANE_BIN does not name the test binary")
    for name, port in PORTS.items():
        if not port:
            test.fail(f"{name} is not set: run the tests through ctest")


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


def run(*args, **kw):
    kw.setdefault("capture_output", True)
    kw.setdefault("text", True)
    kw.setdefault("timeout", 30)
    return subprocess.run(list(args), **kw)

