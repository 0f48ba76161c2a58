"""Stand-ins for the desktop's programs and peers that the shell calls: a
browser (an xdg-open first on PATH that records its calls) and a
notification server (python3-dbusmock's, on the session bus of the test
run)."""

import json
import os
import subprocess
import tempfile

from basics import run, wait_for


class Browser:
    """A stand-in xdg-open first on PATH that records each call's arguments."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="orvane-browser-")
        self.log = os.path.join(self.dir, "calls.jsonl")
        path = os.path.join(self.dir, "xdg-open")
        with open(path, "w") as f:
            f.write("#!/usr/bin/python3\nimport json, sys\n"
                    f"with open({self.log!r}, 'a') as log:\n    log.write(json.dumps(sys.argv[1:]) + '\\n')\n")
        os.chmod(path, 0o755)

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f if line.strip()]


def notification_server():
    """dbusmock's notification server on the session bus of the test run."""
    proc = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)

    def owned():
        r = run("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                "org.freedesktop.Notifications")
        return "true" in r.stdout
    wait_for(owned, 15, 0.1, "the notification server")
    return proc


def notify_calls():
    r = run("gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
            "/org/freedesktop/Notifications", "--method", "org.freedesktop.DBus.Mock.GetMethodCalls", "Notify")
    return r.stdout
