"""The keychain against a keyring that takes its time, made for real: the
session's gnome-keyring stopped with SIGSTOP while the shell talks to it.
A token saved just before the user quits is in the keyring afterwards, for
every way of quitting (the window, SIGTERM, SIGHUP, SIGINT); a keyring that
never answers holds the exit 5 s at most and the log names what was lost; a
launch while that exit waits gets its own window. A page that floods the
keychain has 10,000 calls in flight at most and is told so at once beyond
that; when it reloads, its calls still waiting never reach the keyring, and
the new page's first call is answered as soon as the keyring is back."""

import contextlib
import json
import os
import secrets
import signal
import subprocess
import threading
import time
import unittest

from harness import (APP_ID, BusMonitor, Journal, LocalRunner, Shell, ShellTestCase, TestSite, close_window, run,
                     wait_for)
from handoff import name_owner_pid

SECRETS = "org.freedesktop.secrets"


def keyring_pid():
    r = run("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
            "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", SECRETS)
    if r.returncode != 0:
        raise AssertionError(f"no keyring on the session bus: {r.stderr}")
    return int(r.stdout.strip().strip("(),").split()[-1])


@contextlib.contextmanager
def stopped_keyring():
    """The session's keyring stopped, as a keyring that takes its time to
    answer; resumed whatever happens (resume() earlier resumes it then)."""
    pid = keyring_pid()
    os.kill(pid, signal.SIGSTOP)
    Journal.note(f"stopped the keyring (pid {pid})")
    state = {"stopped": True}

    def resume():
        if state["stopped"]:
            os.kill(pid, signal.SIGCONT)
            state["stopped"] = False
            Journal.note("resumed the keyring")
    try:
        yield resume
    finally:
        resume()


def KeyringCalls():
    """dbus-monitor watching the method calls to the keyring."""
    return BusMonitor(f"type='method_call',destination='{SECRETS}'")


# Makes `count` keychain loads at once and says how each ended once as many
# have ended as `settled` (all of them by default).
FLOOD = """
var ids = %(ids)s, count = %(count)d, settled = %(settled)d;
var outcome = {answered: 0, refused: 0, other: []};
for (var i = 0; i < count; i++) {
  window.orvane.invoke('orvane_token_load', ids).then(function () { outcome.answered++; }, function (e) {
    if (e === 'too many calls in flight') { outcome.refused++; } else { outcome.other.push(String(e)); }
  });
}
await new Promise(function (done) {
  (function check() {
    var ended = outcome.answered + outcome.refused + outcome.other.length;
    if (ended >= settled) { done(); } else { setTimeout(check, 20); }
  })();
});
outcome.other = outcome.other.slice(0, 5);
return outcome;
"""


def rss_mib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def sanitized(binary):
    """Whether the program is built with AddressSanitizer."""
    return "libasan" in run("ldd", binary).stdout


def lookup(account):
    r = run("secret-tool", "lookup", "service", APP_ID, "username", account)
    return r.stdout if r.returncode == 0 else None


class SlowKeyringTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.tenant, self.party = "tenant-" + secrets.token_hex(4), "party-" + secrets.token_hex(4)
        self.ids = {"tenantId": self.tenant, "partyId": self.party}
        self.account = f"{self.tenant}:{self.party}"
        self.addCleanup(lambda: run("secret-tool", "clear", "service", APP_ID, "username", self.account))

    def store(self, token):
        stored = subprocess.run(["secret-tool", "store", "--label=slow keyring test", "service", APP_ID, "username",
                                 self.account], input=token, capture_output=True, text=True, timeout=30)
        self.assertEqual(stored.returncode, 0, stored.stderr)

    def ready(self, site):
        """A live page whose keychain calls have been answered once, so the
        shell's connection to the keyring is open."""
        runner = LocalRunner(site, live=True)
        shell = Shell().start()
        self.addCleanup(shell.stop)
        shell.window()
        self.assertEqual(runner.run([{"cmd": "orvane_token_load", "args": self.ids}], timeout=60)[0]["ok"], True)
        return runner, shell

    def save_while_stopped(self, runner, calls, token):
        """Saves the token (and queues a load behind it) with the keyring
        stopped; returns once the save is at the keyring."""
        before = len(calls.calls("SearchItems"))
        runner.send([{"cmd": "orvane_token_save", "args": dict(self.ids, refreshToken=token)},
                     {"cmd": "orvane_token_load", "args": self.ids}], concurrent=True)
        wait_for(lambda: len(calls.calls("SearchItems")) > before, 30, 0.02, "the save at the keyring")

    def test_a_token_saved_just_before_the_quit_is_kept(self):
        def by_window(shell):
            close_window(shell.window())

        def by_signal(number):
            return lambda shell: os.kill(shell.proc.pid, number)
        ways = {"the window closed": by_window, "SIGTERM": by_signal(signal.SIGTERM),
                "SIGHUP": by_signal(signal.SIGHUP), "SIGINT": by_signal(signal.SIGINT)}
        with TestSite() as site, KeyringCalls() as calls:
            for way, end in ways.items():
                with self.subTest(way):
                    old, new = "old-" + secrets.token_urlsafe(12), "rotated-" + secrets.token_urlsafe(12)
                    self.store(old)
                    runner, shell = self.ready(site)
                    with stopped_keyring() as resume:
                        self.save_while_stopped(runner, calls, new)
                        end(shell)
                        # The keyring answers 2 s later: longer than the
                        # workers' 1.5 s, well within the 5 s.
                        time.sleep(2.0)
                        self.assertIsNone(shell.proc.poll(), f"{way}: the exit did not wait for the save")
                        resume()
                        self.assertEqual(shell.wait_exit(30), 0)
                    self.assertEqual(lookup(self.account), new, f"{way}: the rotated token was lost")
                    self.assertNotIn("exiting before the keychain finished", shell.log_file())
                    shell.stop()

    def test_a_keyring_that_never_answers_holds_the_exit_5_s_and_the_loss_is_logged(self):
        old, new = "old-" + secrets.token_urlsafe(12), "rotated-" + secrets.token_urlsafe(12)
        self.store(old)
        with TestSite() as site, KeyringCalls() as calls:
            runner, shell = self.ready(site)
            with stopped_keyring():
                self.save_while_stopped(runner, calls, new)
                ended = time.monotonic()
                os.kill(shell.proc.pid, signal.SIGTERM)
                self.assertEqual(shell.wait_exit(30), 0)
                took = time.monotonic() - ended
            self.assertGreaterEqual(took, 4.8)
            self.assertLess(took, 5.0 + 20)
            log = shell.log_file()
            self.assertEqual(log.count("exiting before the keychain finished 1 write: orvane_token_save"), 1, log)
            output = log + shell.stdout() + shell.stderr()
            self.assertNotIn(new, output)
            self.assertNotIn(old, output)

    def test_a_launch_while_the_exit_waits_for_the_keyring_gets_its_own_window(self):
        new = "rotated-" + secrets.token_urlsafe(12)
        with TestSite() as site, KeyringCalls() as calls:
            runner, first = self.ready(site)
            with stopped_keyring() as resume:
                self.save_while_stopped(runner, calls, new)
                close_window(first.window())
                # The exit lets the name go before it waits for the keyring:
                # a launch now owns it and shows a window while the first
                # still waits.
                wait_for(lambda: name_owner_pid() is None, 30, 0.02, "the name released by the exit")
                with Shell() as second:
                    second.window(60)
                    self.assertEqual(name_owner_pid(), second.proc.pid)
                    self.assertIsNone(first.proc.poll(), "the first ended before the launch had its window")
                    resume()
                    self.assertEqual(first.wait_exit(30), 0)
                    self.assertEqual(lookup(self.account), new)
                    self.assertIsNone(second.proc.poll())


    def test_a_page_that_floods_and_reloads_leaves_nothing_waiting(self):
        with TestSite() as site, KeyringCalls() as calls:
            runner, shell = self.ready(site)
            with stopped_keyring() as resume:
                # 10,000 wait for the keyring (one of them at it); the rest
                # are told so at once, with the keyring still stopped.
                flood = FLOOD % {"ids": json.dumps(self.ids), "count": 12000, "settled": 2000}
                self.assertEqual(runner.run([{"eval": flood}], timeout=120),
                                 [{"ok": True, "value": {"answered": 0, "refused": 2000, "other": []}}])
                reloaded = time.monotonic()
                runner.send([{"eval": "location.reload();"}])
                # The new page runs: it asks for its plans.
                wait_for(lambda: any(r["time"] > reloaded for r in site.hits("/runner.js")), 30, 0.05,
                         "the page reloaded")
                # A call of the new page is answered: the shell has seen it
                # commit (the engine tells it in order), however busy it was.
                self.assertTrue(runner.run([{"cmd": "orvane_app_info"}], timeout=60)[0]["ok"])
                seq = runner.send([{"cmd": "orvane_token_load", "args": self.ids}])
                resumed = time.time()
                resume()
                answer = runner.collect(seq, 1, timeout=60)
                answered = time.time()
            self.assertEqual(answer, [{"ok": True, "value": None}])
            # Between the keyring's return and the new page's answer the
            # keyring saw the call that was at it and the new page's, not the
            # 9,999 the old page left waiting.
            wait_for(lambda: [t for t in calls.calls("SearchItems") if t >= resumed], 30, 0.05,
                     "the monitor to see the new page's load")
            searched = [t for t in calls.calls("SearchItems") if resumed <= t <= answered + 1]
            self.assertLessEqual(len(searched), 5, f"{len(searched)} keyring searches after the reload")
            self.assertIsNone(shell.proc.poll())

    def test_60000_calls_at_once_are_bounded_and_their_memory_goes_back(self):
        with TestSite() as site:
            runner, shell = self.ready(site)
            pid = shell.proc.pid
            before = rss_mib(pid)
            samples = []
            sampling = threading.Event()

            def sample():
                while not sampling.is_set() and shell.proc.poll() is None:
                    samples.append(rss_mib(pid))
                    time.sleep(0.02)
            sampler = threading.Thread(target=sample, daemon=True)
            sampler.start()
            flood = FLOOD % {"ids": json.dumps(self.ids), "count": 60000, "settled": 60000}
            started = time.monotonic()
            outcome = runner.run([{"eval": flood}], timeout=300)[0]
            drained = time.monotonic()
            self.assertTrue(outcome["ok"], outcome)
            value = outcome["value"]
            # Ten seconds after the last answer.
            time.sleep(10)
            after = rss_mib(pid)
            sampling.set()
            sampler.join(5)
            peak = max(samples + [after])
            print(f"\n60000 calls at once: {value['answered']} answered, {value['refused']} refused, drained in "
                  f"{drained - started:.1f} s; UI process RSS before {before:.0f} MiB, peak {peak:.0f} MiB, "
                  f"10 s after {after:.0f} MiB", flush=True)
            Journal.note(f"RSS before {before:.0f} MiB, peak {peak:.0f} MiB, after {after:.0f} MiB")
            self.assertEqual(value["other"], [])
            self.assertEqual(value["answered"] + value["refused"], 60000)
            self.assertGreater(value["refused"], 0)
            # Back near where it was: most of what the burst took is returned.
            # A sanitized build's allocator keeps what is freed in quarantine
            # by design, so there only the bound is judged.
            if not sanitized(shell.binary):
                self.assertLess(after - before, max(60.0, (peak - before) / 2), f"peak {peak:.0f} MiB")
            self.assertIsNone(shell.proc.poll())


if __name__ == "__main__":
    unittest.main(verbosity=2)
