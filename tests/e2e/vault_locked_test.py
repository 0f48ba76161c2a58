"""The keychain never freezes the window: with the login collection locked
(as on a session that logged in without a password), the live site's token
load raises the keyring's unlock prompt; until the user answers it, the
window still comes forward on a second start and other page calls are
answered; once the prompt is answered the load settles with the token. Two
calls for one entry made at once keep their order."""

import os
import secrets
import subprocess
import threading
import time
import unittest

from harness import APP_ID, BIN, LocalRunner, Shell, ShellTestCase, TestSite, active_window, run, wait_for
from handoff import brought_forward

KEYRING_PASSWORD = "orvane-test"  # scripts/headless.sh unlocks the login keyring with it
LOGIN = "/org/freedesktop/secrets/collection/login"
PROMPT_TITLE = "Unlock Login Keyring"


def secret_service(method, *args):
    return run("gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
               "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service." + method, *args)


def prompt_window():
    ids = run("xdotool", "search", "--onlyvisible", "--name", "^" + PROMPT_TITLE + "$").stdout.split()
    return ids[-1] if ids else None


def answer_prompt(window):
    run("xdotool", "windowactivate", "--sync", window)
    run("xdotool", "type", "--delay", "20", KEYRING_PASSWORD)
    run("xdotool", "key", "Return")


def unlock_login():
    """Unlocks the login collection as the user would: a look-up raises the
    prompt, which is answered."""
    lookup = subprocess.Popen(["secret-tool", "lookup", "service", "orvane-unlock", "username", "x"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = wait_for(prompt_window, 30, 0.2, "the unlock prompt")
        answer_prompt(window)
        lookup.wait(30)
    finally:
        if lookup.poll() is None:
            lookup.kill()
            lookup.wait(5)


class LockedKeyringTest(ShellTestCase):
    def test_a_locked_keyring_never_freezes_the_window(self):
        tenant, party = "tenant-" + secrets.token_hex(4), "party-" + secrets.token_hex(4)
        token = "rt-" + secrets.token_urlsafe(16)
        ids = {"tenantId": tenant, "partyId": party}
        stored = subprocess.run(["secret-tool", "store", "--label=locked test", "service", APP_ID, "username",
                                 f"{tenant}:{party}"], input=token, capture_output=True, text=True, timeout=30)
        self.assertEqual(stored.returncode, 0, stored.stderr)
        locked = secret_service("Lock", f"['{LOGIN}']")
        self.assertEqual(locked.returncode, 0, locked.stderr)
        answered = []
        try:
            with TestSite() as site:
                runner = LocalRunner(site, live=True)
                with Shell() as shell:
                    wid = shell.window()
                    results = []
                    calls = threading.Thread(target=lambda: results.extend(runner.run(
                        [{"cmd": "orvane_token_load", "args": ids}, {"cmd": "orvane_app_info"}],
                        timeout=120, concurrent=True)), daemon=True)
                    calls.start()
                    prompt = wait_for(prompt_window, 60, 0.2, f"the keyring's unlock prompt; log:\n{shell.log_file()}")

                    # Meanwhile the window answers: a second start brings it
                    # forward over the prompt, and the page's other call is
                    # answered.
                    wait_for(lambda: active_window() == prompt, 15, what="the prompt in front")
                    second = subprocess.run([BIN], capture_output=True, text=True, timeout=30,
                                            env=dict(os.environ), start_new_session=True)
                    self.assertEqual(second.returncode, 0, second.stderr)
                    brought_forward(wid)
                    wait_for(lambda: any(b'"index":1' in r["body"] and b'"ok":true' in r["body"]
                                         for r in site.requests if r["path"] == "/report"), 30,
                             what="the answer to orvane_app_info")
                    self.assertTrue(calls.is_alive(), "the load answered without the unlock")
                    self.assertIsNotNone(prompt_window(), "the prompt went away by itself")

                    # The user answers the prompt: the load settles.
                    answer_prompt(prompt)
                    answered.append(time.monotonic())
                    calls.join(90)
                    self.assertFalse(calls.is_alive(), "the load did not settle after the unlock")
                    self.assertEqual(results[0], {"ok": True, "value": token})
                    self.assertTrue(results[1]["ok"])
                    self.assertEqual(results[1]["value"]["name"], "orvane-desktop")

                    # Calls for one entry made at once keep their order.
                    results = runner.run([
                        {"cmd": "orvane_token_save", "args": dict(ids, refreshToken="first")},
                        {"cmd": "orvane_token_save", "args": dict(ids, refreshToken="second")},
                        {"cmd": "orvane_token_load", "args": ids},
                        {"cmd": "orvane_token_clear", "args": ids},
                        {"cmd": "orvane_token_load", "args": ids},
                    ], concurrent=True)
                    self.assertEqual([r["ok"] for r in results], [True] * 5, results)
                    self.assertEqual([r["value"] for r in results], [None, None, "second", None, None])
        finally:
            if not answered:
                # Never leave the session's keyring locked for the next test.
                window = prompt_window()
                if window:
                    answer_prompt(window)
                else:
                    unlock_login()
            run("secret-tool", "clear", "service", APP_ID, "username", f"{tenant}:{party}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
