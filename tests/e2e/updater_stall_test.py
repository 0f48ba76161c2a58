"""An update server that accepts the connection and never answers cannot
hold the shell: each check is given up within the default limits (no byte
for 60 s), and while eight of them hang, links still open at once: the
updater's transfers run on workers of their own."""

import os
import queue
import stat
import tempfile
import shutil
import threading
import time
import unittest

from harness import LocalRunner, Shell, ShellTestCase, TestSite, wait_for

STALLED_CHECKS = 8


class UpdaterStallTest(ShellTestCase):
    def test_a_server_that_never_answers_is_given_up_and_links_still_open(self):
        tools = tempfile.mkdtemp(prefix="orvane-launchers-")
        self.addCleanup(shutil.rmtree, tools, True)
        record = os.path.join(tools, "xdg-open.args")
        launcher = os.path.join(tools, "xdg-open")
        with open(launcher, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s' \"$1\" > '{record}.tmp'\nmv '{record}.tmp' '{record}'\n")
        os.chmod(launcher, stat.S_IRWXU)

        release = threading.Event()
        asked = []

        def never_answers(record_):
            asked.append(record_["time"])
            release.wait(300)
            return (503, {}, b"")
        try:
            with TestSite() as site:
                runner = LocalRunner(site)
                site.routes["/desktop/latest.json"] = never_answers
                with Shell(env={"PATH": tools + ":" + os.environ["PATH"], "APPIMAGE": None}) as shell:
                    self.assertEqual(runner.run([{"cmd": "plugin:os|platform"}], timeout=60)[0]["ok"], True)
                    # The checks and a link in one plan, all at once; the
                    # answers are read as they come.
                    runner.seq += 1
                    seq = runner.seq
                    calls = [{"cmd": "plugin:updater|check"} for _ in range(STALLED_CHECKS)]
                    calls.append({"cmd": "plugin:opener|open_url", "args": {"url": "https://example.org/docs"}})
                    runner.plans.put({"seq": seq, "concurrent": True, "calls": calls})
                    answers = {}

                    def collect(until, timeout, what):
                        deadline = time.monotonic() + timeout
                        while not until():
                            left = deadline - time.monotonic()
                            if left <= 0:
                                raise AssertionError(f"timed out waiting for {what}; answers {answers}; "
                                                     f"log:\n{shell.log_file()[-3000:]}")
                            try:
                                item = site.reports.get(timeout=min(left, 1))
                            except queue.Empty:
                                continue
                            if isinstance(item, dict) and item.get("runner") == seq and "index" in item:
                                answers[item["index"]] = (time.monotonic(), item)

                    collect(lambda: len(asked) >= 4, 60, "the checks to reach the server")
                    started = time.monotonic()
                    # The link opens while the checks hang.
                    collect(lambda: STALLED_CHECKS in answers, 20, "the link's answer")
                    self.assertEqual(answers[STALLED_CHECKS][1]["ok"], True)
                    wait_for(lambda: os.path.exists(record), 10, 0.05, "the launcher")
                    with open(record) as f:
                        self.assertEqual(f.read(), "https://example.org/docs")
                    self.assertLess(answers[STALLED_CHECKS][0] - started, 20)

                    # The first checks are given up after about 60 s without a byte.
                    collect(lambda: sum(1 for i in range(STALLED_CHECKS) if i in answers) >= 1, 150,
                            "a check given up")
                    index = min(i for i in range(STALLED_CHECKS) if i in answers)
                    at, item = answers[index]
                    self.assertFalse(item["ok"])
                    self.assertIn("too slow", item["error"])
                    self.assertGreaterEqual(at - asked[0], 55)
                    self.assertLess(at - asked[0], 120)
                    self.assertIn("failed to check for updates", shell.log_file())
        finally:
            release.set()


if __name__ == "__main__":
    unittest.main(verbosity=2)
