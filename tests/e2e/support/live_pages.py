"""The live site's pages as the recovery tests meet them: a home page that
reports itself, the shell's offline page read over the accessibility bus, a
watcher of every document the window shows, and a test case that runs
against the plain loopback site or, with tls = True, the https one."""

import os
import signal
import threading
import time

import page_a11y
from harness import SITE, TLS_BIN, TLS_PORT, TLS_SITE, Shell, ShellTestCase, TestSite, wait_for, web_processes_of

OFFLINE_PAGE = "orvane://localhost/offline.html"
BACKGROUND = (0xF8, 0xF4, 0xEC)
MARK = ((0x25, 0x63, 0xEB), (0x14, 0xB8, 0xA6), (0xF5, 0x9E, 0x0B))

HOME = """<!doctype html><html><head><title>Live</title></head>
<body style="background:#123456"><p>Live home</p>
<script>
fetch('/report', {method: 'POST', body: JSON.stringify({page: 'home', history: history.length,
  href: location.href})});
</script></body></html>"""


def is_home(report):
    return report.get("page") == "home"


class PageWatcher(threading.Thread):
    """Records every document the window shows, a few times a second, until
    stopped: (time, URI, text)."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.seen = []
        self._done = threading.Event()

    def run(self):
        while not self._done.is_set():
            page = page_a11y.page(self.pid)
            if page is not None:
                uri = page.attributes().get("URI", "")
                entry = (uri, page.text)
                if not self.seen or self.seen[-1][1:] != entry:
                    self.seen.append((time.monotonic(),) + entry)
            self._done.wait(0.2)

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self._done.set()
        self.join(10)

    def engine_pages(self):
        """Documents that were neither ours nor the live site's."""
        return [s for s in self.seen if s[1] == "about:blank" or "Could not connect" in s[2]]


def shown_page(shell, timeout=30.0):
    """The document the window shows, once the accessibility tree has one:
    a single lookup can come back empty while the desktop's list of
    applications is being rebuilt."""
    return wait_for(lambda: page_a11y.page(shell.proc.pid), timeout, 0.2, "the window's document over AT-SPI")


def offline_page(shell, reason_text, timeout=30.0, button="Retry"):
    """Waits until the window shows the offline page saying reason_text,
    with this button."""
    last = []

    def shown():
        page = page_a11y.page(shell.proc.pid)
        if page is None:
            return None
        last[:] = [page.attributes().get("URI", ""), page.text]
        if last[0].startswith(OFFLINE_PAGE + "?") and reason_text in page.text and button in page.buttons:
            return page
        return None
    try:
        return wait_for(shown, timeout, 0.2, f"the offline page saying {reason_text!r}")
    except AssertionError as e:
        raise AssertionError(f"{e}; the window shows {last}; log:\n{shell.log_file()}") from None


def kill_web_process(shell):
    pids = web_processes_of(shell.proc.pid)
    if not pids:
        raise AssertionError("no web process to kill")
    for pid in pids:
        os.kill(pid, signal.SIGKILL)


class LiveSiteTestCase(ShellTestCase):
    """Runs against the plain loopback site, or with tls = True against the
    https one, whose test CA the shell trusts."""

    tls = False

    def setUp(self):
        super().setUp()
        if self.tls and not os.path.exists(TLS_BIN):
            self.fail("ORVANE_TLS_BIN does not name the https test binary")
        self.origin = TLS_SITE if self.tls else SITE

    def site(self):
        return TestSite(port=TLS_PORT, tls=True) if self.tls else TestSite()

    def shell(self):
        return Shell(binary=TLS_BIN, trust_test_ca=True) if self.tls else Shell()
