"""The credential commands against the session's real Secret Service
(gnome-keyring, started by scripts/test.sh): persistence across runs, the
entry that other tools see, and no secret in any output."""

import secrets
import unittest

from harness import APP_ID, LocalRunner, Shell, ShellTestCase, TestSite, run


def lookup(account):
    r = run("secret-tool", "lookup", "service", APP_ID, "username", account)
    return r.stdout if r.returncode == 0 else None


class KeychainRoundTrip(ShellTestCase):
    def test_save_load_across_runs_then_clear(self):
        token = "rt-" + secrets.token_urlsafe(24)
        second = "rt2-" + secrets.token_urlsafe(24)
        tenant, party = "tenant-" + secrets.token_hex(4), "party:" + secrets.token_hex(4)
        ids = {"tenantId": tenant, "partyId": party}
        account = f"{tenant}:{party}"
        with TestSite() as site:
            runner = LocalRunner(site, live=True)
            with Shell() as first_run:
                results = runner.run([
                    {"cmd": "orvane_token_load", "args": ids},
                    {"cmd": "orvane_token_save", "args": dict(ids, refreshToken=token)},
                    {"cmd": "orvane_token_load", "args": ids},
                    {"cmd": "orvane_token_load", "args": {"tenantId": tenant.upper(), "partyId": party}},
                    {"cmd": "orvane_token_load", "args": {"tenantId": "", "partyId": ""}},
                    {"cmd": "orvane_token_clear", "args": {"tenantId": "nobody", "partyId": "here"}},
                ])
                first_output = first_run.stdout() + first_run.stderr() + first_run.log_file()
            self.assertEqual(results, [
                {"ok": True, "value": None},
                {"ok": True, "value": None},
                {"ok": True, "value": token},
                {"ok": True, "value": None},
                {"ok": True, "value": None},
                {"ok": True, "value": None},
            ])
            # Other tools find the same entry by service and account.
            self.assertEqual(lookup(account), token)

            runner = LocalRunner(site, live=True)
            with Shell() as second_run:
                results = runner.run([
                    {"cmd": "orvane_token_load", "args": ids},
                    {"cmd": "orvane_token_save", "args": dict(ids, refreshToken=second)},
                    {"cmd": "orvane_token_load", "args": ids},
                ])
                self.assertEqual(results[0], {"ok": True, "value": token})
                self.assertEqual(results[2], {"ok": True, "value": second})
                self.assertEqual(lookup(account), second)
                results = runner.run([
                    {"cmd": "orvane_token_clear", "args": ids},
                    {"cmd": "orvane_token_load", "args": ids},
                    {"cmd": "orvane_token_clear", "args": ids},
                ])
                second_output = second_run.stdout() + second_run.stderr() + second_run.log_file()
            self.assertEqual(results, [{"ok": True, "value": None}] * 3)
            self.assertIsNone(lookup(account))
        for text in (first_output, second_output):
            self.assertNotIn(token, text)
            self.assertNotIn(second, text)

    def test_empty_token_is_stored_and_ids_share_an_account(self):
        tag = secrets.token_hex(4)
        with TestSite() as site:
            runner = LocalRunner(site, live=True)
            with Shell():
                results = runner.run([
                    {"cmd": "orvane_token_save", "args": {"tenantId": f"a{tag}:b", "partyId": "c", "refreshToken": "one"}},
                    {"cmd": "orvane_token_load", "args": {"tenantId": f"a{tag}", "partyId": "b:c"}},
                    {"cmd": "orvane_token_save", "args": {"tenantId": f"e{tag}", "partyId": "p", "refreshToken": ""}},
                    {"cmd": "orvane_token_load", "args": {"tenantId": f"e{tag}", "partyId": "p"}},
                    {"cmd": "orvane_token_clear", "args": {"tenantId": f"a{tag}", "partyId": "b:c"}},
                    {"cmd": "orvane_token_clear", "args": {"tenantId": f"e{tag}", "partyId": "p"}},
                ])
        self.assertEqual(results[1], {"ok": True, "value": "one"})
        self.assertEqual(results[3], {"ok": True, "value": ""})
        self.assertEqual(results[4:], [{"ok": True, "value": None}] * 2)

    def test_invoke_key_never_reaches_the_output(self):
        page = """<!doctype html><script>
        orvane.invoke('orvane_app_info').then(() => fetch('/report', {method: 'POST',
          body: JSON.stringify({key: window.__orvaneBridge.invokeKey})}));
        </script>"""
        with TestSite() as site:
            site.page("/home", page)
            with Shell() as shell:
                key = site.report(20)["key"]
                text = shell.stdout() + shell.stderr() + shell.log_file()
        self.assertEqual(len(key), 20)
        self.assertNotIn(key, text)


if __name__ == "__main__":
    unittest.main()
