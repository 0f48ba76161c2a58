"""Exit and restart of the real shell through the process service."""

import json
import os
import shutil
import tempfile
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from harness import (BIN, LocalRunner, ServerThread, Shell, ShellTestCase, TestSite, ceiling, close_window, processes_of,
                     session_engine_processes, terminate, wait_for)


def sanitizer_reports(text):
    return [line for line in text.splitlines() if "Sanitizer" in line or "runtime error:" in line]


class EndlessDownload(ServerThread):
    """A download that never ends: 16 KiB every 20 ms under a large
    Content-Length, until the client goes away. Counts what it sent."""

    def __init__(self):
        self.chunks_sent = 0
        self.client_gone = threading.Event()
        owner = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(1 << 34))
                self.end_headers()
                try:
                    while True:
                        self.wfile.write(b"s" * 16384)
                        self.wfile.flush()
                        owner.chunks_sent += 1
                        time.sleep(0.02)
                except OSError:
                    owner.client_gone.set()

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/package"


class ProcessServiceTest(ShellTestCase):
    def test_exit_with_code_3(self):
        with TestSite() as site:
            runner = LocalRunner(site)
            with Shell() as shell:
                runner.plans.put({"seq": 1, "calls": [{"cmd": "plugin:process|exit", "args": {"code": 3}}]})
                runner.seq = 1
                shell.expect_exit(3, 20)
                # No answer reached the page: the process ended first. An
                # answer would have been reported by a web process of the
                # shell, over a connection the site still held open.
                wait_for(lambda: not session_engine_processes(), 30, 0.1, "the shell's web processes to end")
                wait_for(lambda: not site.connections, 30, 0.1, "the page's connections to close")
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
                # The page is up and answering before the restart is asked for.
                self.assertEqual(runner.run([{"cmd": "plugin:os|platform"}], timeout=60)[0]["ok"], True)
                runner.seq += 1
                runner.plans.put({"seq": runner.seq, "calls": [{"cmd": "plugin:process|restart"}]})
                shell.expect_exit(0, 30)

                def successor():
                    return [p for p in processes_of(BIN) if p[0] not in before and p[0] != shell.proc.pid]
                new = wait_for(successor, 20, 0.1, "the restarted shell")
                try:
                    self.assertEqual(len(new), 1, new)
                    self.assertEqual(new[0][1][1:], ["--first", "second arg"])
                    # The new process is a working shell: it reaches the runner again.
                    self.assertEqual(runner.run([{"cmd": "plugin:os|platform"}], timeout=30),
                                     [{"ok": True, "value": "linux"}])
                finally:
                    terminate(pid for pid, _ in new)

    def quit_while_a_download_streams(self, expected_status, quit_call=None, quit_from_outside=None):
        """Starts an endless download from the page and quits once the page
        has received three of its events, while it still streams: by a page
        call made then, or from outside. The shell must end with
        expected_status."""
        with EndlessDownload() as stream, TestSite() as site:
            manifest = {"version": "0.2.0", "url": stream.url, "signature": "c2lnbmF0dXJl"}
            site.routes["/desktop/latest.json"] = (200, {"Content-Type": "application/json"}, json.dumps(manifest))
            runner = LocalRunner(site)
            with Shell() as shell:
                checked = runner.run([{"cmd": "plugin:updater|check", "args": {}}], timeout=60)
                self.assertTrue(checked[0]["ok"], checked)
                calls = [{"cmd": "plugin:updater|download",
                          "args": {"rid": checked[0]["value"]["rid"], "onEvent": {"$channel": "stream"}}}]
                if quit_call:
                    calls.append({**quit_call, "after": {"channel": "stream", "count": 3}})
                runner.seq += 1
                runner.plans.put({"seq": runner.seq, "concurrent": True, "calls": calls})
                if quit_from_outside:
                    for _ in range(3):
                        site.report(60, lambda item: isinstance(item, dict) and item.get("channel") == "stream",
                                    "an event of the download's channel")
                    quit_from_outside(shell)
                shell.expect_exit(expected_status, 60)
                self.assertGreaterEqual(stream.chunks_sent, 3)
                # The download ended with the process, not before it.
                self.assertTrue(stream.client_gone.wait(ceiling(30)))
                self.assertEqual(sanitizer_reports(shell.stderr()), [])

    def test_exit_with_code_5_while_a_download_streams_its_events(self):
        self.quit_while_a_download_streams(5, {"cmd": "plugin:process|exit", "args": {"code": 5}})

    def test_closing_the_window_while_a_download_streams_ends_with_0(self):
        self.quit_while_a_download_streams(0, quit_from_outside=lambda shell: close_window(shell.window()))

    def test_restart_while_a_download_streams_ends_with_0_and_starts_anew(self):
        before = {pid for pid, _ in processes_of(BIN)}
        try:
            self.quit_while_a_download_streams(0, {"cmd": "plugin:process|restart"})
            wait_for(lambda: [p for p, _ in processes_of(BIN) if p not in before], 30, 0.1, "the restarted shell")
        finally:
            terminate(p for p, _ in processes_of(BIN) if p not in before)

    def test_restart_runs_the_file_now_at_the_started_path(self):
        # A package tool renames the new program over the running one; the
        # old process's own image is then a deleted file.
        work = tempfile.mkdtemp(prefix="orvane-restart-")
        before = {pid for pid, _ in processes_of(BIN)}
        new = []
        try:
            program = os.path.join(work, "orvane-desktop")
            shutil.copy(BIN, program)
            os.chmod(program, 0o755)
            marker = os.path.join(work, "started-new")
            replacement = program + ".dpkg-new"
            with open(replacement, "w") as f:
                f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" > '{marker}'\nexec '{BIN}' \"$@\"\n")
            os.chmod(replacement, 0o755)
            with TestSite() as site:
                runner = LocalRunner(site)
                with Shell(binary=program, args=["--first", "second arg"]) as shell:
                    self.assertEqual(runner.run([{"cmd": "plugin:os|platform"}], timeout=60)[0]["ok"], True)
                    os.rename(replacement, program)
                    self.assertTrue(os.readlink(f"/proc/{shell.proc.pid}/exe").endswith(" (deleted)"))
                    runner.seq += 1
                    runner.plans.put({"seq": runner.seq, "calls": [{"cmd": "plugin:process|restart"}]})
                    shell.expect_exit(0, 30)
                    new = wait_for(lambda: [p for p in processes_of(BIN) if p[0] not in before], 30, 0.1,
                                   "the restarted shell")
                    with open(marker) as f:
                        self.assertEqual(f.read(), "--first\nsecond arg\n")
                    self.assertEqual(runner.run([{"cmd": "plugin:os|platform"}], timeout=60),
                                     [{"ok": True, "value": "linux"}])
        finally:
            terminate(pid for pid, _ in new)
            shutil.rmtree(work, ignore_errors=True)

    def test_a_restart_that_cannot_start_the_program_fails_with_a_message(self):
        work = tempfile.mkdtemp(prefix="orvane-restart-")
        before = {pid for pid, _ in processes_of(BIN)}
        try:
            program = os.path.join(work, "orvane-desktop")
            shutil.copy(BIN, program)
            os.chmod(program, 0o755)
            with TestSite() as site:
                runner = LocalRunner(site)
                with Shell(binary=program) as shell:
                    self.assertEqual(runner.run([{"cmd": "plugin:os|platform"}], timeout=60)[0]["ok"], True)
                    os.unlink(program)  # removed, nothing put in its place
                    runner.seq += 1
                    runner.plans.put({"seq": runner.seq, "calls": [{"cmd": "plugin:process|restart"}]})
                    shell.expect_exit(1, 30)
                    self.assertIn("failed to restart the application: " + program, shell.stdout())
                    self.assertEqual([p for p in processes_of(BIN) if p[0] not in before], [])
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
