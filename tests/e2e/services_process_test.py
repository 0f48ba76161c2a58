"""Exit and restart of the real shell through the process service."""

import os
import signal
import time
import unittest

from harness import BIN, LocalRunner, Shell, ShellTestCase, TestSite, wait_for


def processes_of(binary):
    """(pid, argv) of every running process of the binary."""
    found = []
    target = os.path.realpath(binary)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{entry}/exe")
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")[:-1]
        except OSError:
            continue
        if exe == target:
            found.append((int(entry), [a.decode() for a in argv]))
    return found


class ProcessServiceTest(ShellTestCase):
    def test_exit_with_code_3(self):
        with TestSite() as site:
            runner = LocalRunner(site)
            with Shell() as shell:
                runner.plans.put({"seq": 1, "calls": [{"cmd": "plugin:process|exit", "args": {"code": 3}}]})
                runner.seq = 1
                self.assertEqual(shell.wait_exit(20), 3)
                # No answer reached the page: the process ended first.
                time.sleep(0.3)
                answers = []
                while not site.reports.empty():
                    item = site.reports.get()
                    if isinstance(item, dict) and item.get("runner") == 1 and "index" in item:
                        answers.append(item)
                self.assertEqual(answers, [])

    def test_restart_starts_the_same_executable_with_the_same_arguments(self):
        before = {pid for pid, _ in processes_of(BIN)}
        with TestSite() as site:
            runner = LocalRunner(site)
            with Shell(args=["--first", "second arg"]) as shell:
                runner.plans.put({"seq": 1, "calls": [{"cmd": "plugin:process|restart"}]})
                runner.seq = 1
                self.assertEqual(shell.wait_exit(20), 0)

                def successor():
                    return [p for p in processes_of(BIN) if p[0] not in before and p[0] != shell.proc.pid]
                new = wait_for(successor, 20, 0.1, "the restarted shell")
                try:
                    self.assertEqual(len(new), 1)
                    self.assertEqual(new[0][1][1:], ["--first", "second arg"])
                    # The new process is a working shell: it reaches the runner again.
                    self.assertEqual(runner.run([{"cmd": "plugin:os|platform"}], timeout=30),
                                     [{"ok": True, "value": "linux"}])
                finally:
                    for pid, _ in new:
                        try:
                            os.kill(pid, signal.SIGTERM)
                        except ProcessLookupError:
                            pass


if __name__ == "__main__":
    unittest.main()
