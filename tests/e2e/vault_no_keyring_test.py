"""With no keyring on the session bus, saving fails with the keychain's
message after the step's prefix, and the shell goes on."""

import unittest

from harness import NO_KEYRING_SAVE_ERROR, BusWithoutKeyring, LocalRunner, Shell, ShellTestCase, TestSite


class NoKeyring(ShellTestCase):
    def test_save_fails_with_secret_service_message(self):
        with BusWithoutKeyring() as bus, TestSite() as site:
            runner = LocalRunner(site, live=True)
            with Shell(env={"DBUS_SESSION_BUS_ADDRESS": bus.address}) as shell:
                results = runner.run([
                    {"cmd": "orvane_token_save", "args": {"tenantId": "t", "partyId": "p", "refreshToken": "NOKEYRING-SECRET"}},
                    {"cmd": "orvane_token_load", "args": {"tenantId": "t", "partyId": "p"}},
                    {"cmd": "orvane_token_clear", "args": {"tenantId": "t", "partyId": "p"}},
                    {"cmd": "orvane_app_info"},
                ], timeout=60)
                self.assertIsNone(shell.proc.poll(), "the shell must keep running")
                output = shell.stdout() + shell.stderr() + shell.log_file()
        save, load, clear, info = results
        self.assertFalse(save["ok"])
        self.assertRegex(save["error"], "^" + NO_KEYRING_SAVE_ERROR)
        self.assertRegex(load["error"], r"^keychain (read|entry): ")
        self.assertRegex(clear["error"], r"^keychain (delete|entry): ")
        self.assertTrue(info["ok"])
        self.assertNotIn("NOKEYRING-SECRET", output)


if __name__ == "__main__":
    unittest.main()
