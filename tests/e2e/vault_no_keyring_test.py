"""With no keyring on the session bus, saving fails with the keychain's
message after the step's prefix, and the shell goes on."""

import os
import subprocess
import tempfile
import unittest

from harness import LocalRunner, Shell, ShellTestCase, TestSite, wait_for

# A bus that activates nothing: no service directories, so no keyring daemon
# can be started on it.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={path}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class NoKeyring(ShellTestCase):
    def test_save_fails_with_secret_service_message(self):
        tmp = tempfile.mkdtemp(prefix="orvane-bus-")
        socket = os.path.join(tmp, "bus")
        config = os.path.join(tmp, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(path=socket))
        bus = subprocess.Popen(["dbus-daemon", "--config-file", config, "--nofork"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for(lambda: os.path.exists(socket), 10, what="the private bus")
            with TestSite() as site:
                runner = LocalRunner(site, live=True)
                with Shell(env={"DBUS_SESSION_BUS_ADDRESS": f"unix:path={socket}"}) as shell:
                    results = runner.run([
                        {"cmd": "orvane_token_save", "args": {"tenantId": "t", "partyId": "p", "refreshToken": "NOKEYRING-SECRET"}},
                        {"cmd": "orvane_token_load", "args": {"tenantId": "t", "partyId": "p"}},
                        {"cmd": "orvane_token_clear", "args": {"tenantId": "t", "partyId": "p"}},
                        {"cmd": "orvane_app_info"},
                    ], timeout=60)
                    self.assertIsNone(shell.proc.poll(), "the shell must keep running")
                    output = shell.stdout() + shell.stderr() + shell.log_file()
        finally:
            bus.terminate()
            bus.wait(5)
        save, load, clear, info = results
        self.assertFalse(save["ok"])
        self.assertRegex(save["error"], r"^keychain (write|entry): (Platform secure storage failure|"
                                        r"Couldn't access platform secure storage): .*org\.freedesktop\.secrets")
        self.assertRegex(load["error"], r"^keychain (read|entry): ")
        self.assertRegex(clear["error"], r"^keychain (delete|entry): ")
        self.assertTrue(info["ok"])
        self.assertNotIn("NOKEYRING-SECRET", output)


if __name__ == "__main__":
    unittest.main()
