"""The offline page over https: the start with the site down, a site that
never answers and a site that goes away, as in recovery_test, with the https
site (whose test CA the shell trusts) stopped and started; and a certificate
the shell does not trust, which is never accepted: our page says the
connection is not secure and nothing reaches the site."""

import unittest

import live_pages
import recovery_test
from harness import TLS_BIN, TLS_PORT, TLS_SITE, Shell, TestSite, wait_for


class HttpsOfflineStartTest(recovery_test.OfflineStartTest):
    tls = True


class UntrustedCertificateTest(live_pages.LiveSiteTestCase):
    tls = True

    def test_a_certificate_the_shell_does_not_trust_is_never_accepted(self):
        cases = (("a CA the system does not trust", {}, False),
                 ("a self-signed certificate", {"self_signed": True}, True))
        for label, site_args, trust_test_ca in cases:
            with self.subTest(label), TestSite(port=TLS_PORT, tls=True, **site_args) as site, \
                    Shell(binary=TLS_BIN, trust_test_ca=trust_test_ca) as shell:
                site.page("/home", live_pages.HOME)
                with live_pages.PageWatcher(shell.proc.pid) as watcher:
                    page = live_pages.offline_page(shell, "The connection is not secure")
                    self.assertIn("reason=insecure", page.attributes()["URI"])
                    self.assertIn("so it did not connect and sent nothing", page.text)
                    # Tried again later, and refused again.
                    refused = f"refused the connection to {TLS_SITE}/home: its certificate is not trusted"
                    wait_for(lambda: shell.log_file().count(refused) >= 2, 30, what="a second refused attempt")
                self.assertEqual(site.hits("/home"), [])  # no request ever reached the site
                self.assertEqual([seen for seen in watcher.seen if seen[1].startswith(TLS_SITE)], [])
                self.assertEqual(watcher.engine_pages(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
