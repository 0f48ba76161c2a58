"""Drives the demo for scripts/demo-screenshot.sh: waits for the demo home,
saves a token with a click and captures the window into the given file."""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e", "support"))

from harness import DemoRun, close_window, geometry, run  # noqa: E402


def main(out):
    os.makedirs(os.path.dirname(out), exist_ok=True)
    # The first run builds the demo shell: allow for it.
    with DemoRun(build_dir=os.environ["ORVANE_RUN_BUILD_DIR"]) as demo:
        demo.origin(1800)
        wid = demo.window(1800)
        controls = demo.event("home", 120)["data"]["controls"]
        x, y, _, _ = geometry(wid)
        left, top, width, height = controls["save-token"]
        run("xdotool", "mousemove", "--sync", str(x + left + width // 2), str(y + top + height // 2), "click", "1")
        demo.event("orvane_token_save", 30)
        run("xdotool", "mousemove", "0", "0")
        # The page lists what the server saw once a second.
        time.sleep(2)
        r = run("import", "-window", wid, out, timeout=60)
        if r.returncode != 0:
            raise SystemExit(f"import failed: {r.stderr}")
        close_window(wid)
        code = demo.wait_exit(30)
        if code != 0:
            raise SystemExit(f"scripts/run.sh exited with {code}: {demo.stderr()[-2000:]}")
    run("secret-tool", "clear", "service", "example.orvane.desktopdemo", "username", "demo-tenant:demo-party")
    print(out)


if __name__ == "__main__":
    main(sys.argv[1])
