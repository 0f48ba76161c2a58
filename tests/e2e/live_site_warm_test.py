"""The live site is warmed while the splash page holds: its https connection
is open before the window hands over to it, and the hand-over's own load
travels on that connection. A site that cannot be reached still gets the
offline page from the hand-over's own attempt, with nothing waited for in
between. Order is read from the shell's log line of the hand-over, which it
writes before anything of that load is sent, against the https site's record
of each TLS handshake."""

import unittest

from harness import TLS_SITE, wait_for
from live_pages import HOME, LiveSiteTestCase, is_home, offline_page

HAND_OVER = f"opening the live site at {TLS_SITE}/home"


class LiveSiteWarmTest(LiveSiteTestCase):
    tls = True

    def test_the_connection_is_open_before_the_hand_over_and_carries_the_live_home(self):
        with self.site() as site:
            site.page("/home", HOME)
            shell = self.shell()
            # Asked in the site's own thread at each handshake: had the
            # shell handed over yet?
            site.handshake_witness = lambda: HAND_OVER in shell.log_file()
            with shell:
                report = site.report(60, is_home)
                self.assertEqual(report["href"], TLS_SITE + "/home")
                self.assertEqual(report["history"], 1)  # the splash page is not in the history
                log = shell.log_file()
                self.assertEqual(log.count(HAND_OVER), 1, log)
                warm = [port for _, port, handed_over in site.handshakes if not handed_over]
                self.assertTrue(warm, f"no TLS handshake came before the hand-over: {site.handshakes}")
                home = site.hits("/home")
                self.assertEqual(len(home), 1)
                # The live home came on a connection opened before the hand-over.
                self.assertIn(home[0]["peer"], warm, f"handshakes {site.handshakes}")

    def test_an_unreachable_site_gets_the_offline_page_from_the_hand_overs_own_attempt(self):
        # Nothing listens on the port: the early connection is refused, and
        # so is the hand-over's load, at once.
        with self.shell() as shell:
            shell.window()
            page = offline_page(shell, "Orvane cannot reach its server")
            self.assertIn("reason=unreachable", page.attributes()["URI"])
            failed = f"could not load {TLS_SITE}/home: "
            wait_for(lambda: failed in shell.log_file(), 10, what="the failed load logged")
            log = shell.log_file()
            lines = [line for line in log.splitlines() if HAND_OVER in line or failed in line]
            # The first failure is the hand-over's own load, refused, not a
            # wait for an answer that never came.
            self.assertIn(HAND_OVER, lines[0], log)
            self.assertIn(failed, lines[1], log)
            self.assertNotIn("no answer within", lines[1], log)
            self.assertIn("refused", lines[1].lower(), log)


if __name__ == "__main__":
    unittest.main(verbosity=2)
