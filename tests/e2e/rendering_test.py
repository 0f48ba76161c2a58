"""How the engine draws, decided before it starts: with NVIDIA's proprietary
driver loaded (a fake /sys/module/nvidia in a private mount namespace) the
web process starts with the DMA-BUF renderer off, unless the user set the
variable; the decision is logged once."""

import os
import unittest

from harness import Shell, ShellTestCase, TestSite, descendants, wait_for

FAKE_NVIDIA = ["mount -t tmpfs orvane-fake-modules /sys/module", "mkdir /sys/module/nvidia"]
HOME = "<!doctype html><meta charset=utf-8><title>home</title><p>home</p>"


def web_process_environment(shell):
    """The environment of the shell's web process, once it runs."""
    def find():
        for pid in descendants([shell.proc.pid]):
            try:
                with open(f"/proc/{pid}/comm") as f:
                    if f.read().strip() != "WebKitWebProces":
                        continue
                with open(f"/proc/{pid}/environ", "rb") as f:
                    pairs = [item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item]
                return {k.decode(): v.decode("utf-8", "replace") for k, v in pairs}
            except OSError:
                continue
        return None
    return wait_for(find, 60, 0.2, "the web process")


class Rendering(ShellTestCase):
    def run_with(self, env):
        with TestSite() as site, Shell(mounts=FAKE_NVIDIA, env=env) as shell:
            site.page("/home", HOME)
            wait_for(lambda: site.hits("/home"), 60, what="the live site's page")
            environment = web_process_environment(shell)
            line = "the DMA-BUF renderer is off: NVIDIA's proprietary driver is loaded (/sys/module/nvidia)"
            return environment, shell.log_file(), line

    def test_nvidia_driver_turns_the_dmabuf_renderer_off(self):
        # The test session's own choice of compositing would count as the
        # user's, so it is left out here.
        environment, log, line = self.run_with({"WEBKIT_DISABLE_COMPOSITING_MODE": None})
        self.assertEqual(environment.get("WEBKIT_DISABLE_DMABUF_RENDERER"), "1")
        self.assertEqual(log.count(line), 1, log)

    def test_the_users_own_setting_wins(self):
        environment, log, line = self.run_with(
            {"WEBKIT_DISABLE_COMPOSITING_MODE": None, "WEBKIT_DISABLE_DMABUF_RENDERER": "0"})
        self.assertEqual(environment.get("WEBKIT_DISABLE_DMABUF_RENDERER"), "0")
        self.assertNotIn(line, log)
        self.assertEqual(log.count("rendering as the environment says: WEBKIT_DISABLE_DMABUF_RENDERER=0"), 1, log)


if __name__ == "__main__":
    unittest.main(verbosity=2)
