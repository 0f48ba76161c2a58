"""Each kind of page's invoke key reaches only the web processes that render
that kind of page and ask for it, found by reading the web processes' memory
as a compromised renderer could read its own.

The engine renders the window's pages in one web process whatever their
origin, so the shell ends that process when a page of the other kind comes
(a page of the shell after the live site, the live site after a page of the
shell that got its key) and loads the page in a fresh one. The tests take
the memory of every web process before the other kind of page is shown,
learn the other kind's key from a page of that kind shown afterwards, and
only then search for it in what was taken (as Latin-1 and as UTF-16 text,
the two ways the script engine keeps a string); then they look again at
every web process there is. The live site, which frames and fetches the
shell's own pages on the way and then sends its own window to one of them,
as a compromised renderer would, never holds the local key; a page of the
shell never holds the live key; and each key is found where its own page
asked for it, so the search finds what is there."""

import os
import re
import unittest

from harness import SITE, SOURCE_DIR, LocalRunner, Shell, ShellTestCase, TestSite, wait_for, web_processes_of

LOCAL_RUNNER = "orvane://localhost/e2e/runner.html?site=" + SITE
PAGE = 4096
# Reservations larger than this are read only where pages are there.
SPARSE = 64 << 20
_REGION = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$")
# What the log says of a page loaded in a fresh web process, and of a web
# process that ended by itself.
SWAP = "in a fresh web process"
ENDED = "the web process of the page ended"


def written_regions(pid):
    """The (start, end) of the memory process pid writes: its heap, stacks
    and anonymous mappings (mapped files hold no key)."""
    with open(f"/proc/{pid}/maps") as maps:
        for line in maps.read().splitlines():
            m = _REGION.match(line)
            if m and m.group(3).startswith("rw") and not m.group(4).startswith("/"):
                yield int(m.group(1), 16), int(m.group(2), 16)


def present(pid, start, end):
    """The runs of pages of [start, end) that are in memory or swapped out,
    from the page map: the script engine reserves tens of gigabytes and
    touches a little of them."""
    if end - start <= SPARSE:
        yield start, end
        return
    first, count = start // PAGE, (end - start) // PAGE
    with open(f"/proc/{pid}/pagemap", "rb", buffering=0) as pagemap:
        for at in range(0, count, 1 << 20):
            pagemap.seek((first + at) * 8)
            entries = pagemap.read(min(1 << 20, count - at) * 8)
            # Each entry's last byte holds its present (0x80) and swapped (0x40) bits.
            for run in re.finditer(rb"[\x40-\xff]+", entries[7::8]):
                yield start + (at + run.start()) * PAGE, start + (at + run.end()) * PAGE


def snapshot(pids):
    """What the processes have written, as it is now: {pid: [bytes]}."""
    taken = {}
    for pid in pids:
        chunks = []
        with open(f"/proc/{pid}/mem", "rb", buffering=0) as mem:
            for region in written_regions(pid):
                for start, end in present(pid, *region):
                    try:
                        mem.seek(start)
                        chunks.append(mem.read(end - start))
                    except (OSError, ValueError, OverflowError):
                        continue
        taken[pid] = chunks
    return taken


def holders(taken, text):
    """The processes of a snapshot whose memory holds the text."""
    needles = (text.encode("latin-1"), text.encode("utf-16-le"))
    return sorted(pid for pid, chunks in taken.items() if any(n in c for c in chunks for n in needles))


def serve_live_runner(site):
    """The runner page at /live, an address of the live origin."""
    local = os.path.join(SOURCE_DIR, "tests", "site", "local")
    with open(os.path.join(local, "runner.html"), encoding="utf-8") as f:
        site.routes["/live"] = (200, {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"},
                                f.read())
    with open(os.path.join(local, "runner.js"), encoding="utf-8") as f:
        site.routes["/runner.js"] = (200, {"Content-Type": "text/javascript", "Cache-Control": "no-store"}, f.read())


class InvokeKeys(ShellTestCase):
    def key_here(self, runner, expected_origin):
        got = runner.run([{"invokeKey": True}], timeout=60)[0]
        self.assertTrue(got["ok"], got)
        origin, key = got["value"]
        self.assertEqual(origin, expected_origin)
        self.assertEqual(len(key), 20)
        return key

    @staticmethod
    def go(runner, url):
        # No answer comes: the next page's first answer is the event.
        runner.send([{"navigate": url}])

    def fresh_processes(self, shell, before):
        """The web processes there are now, none of them one of before: the
        page came in a fresh process, and the one before it has gone."""
        now = web_processes_of(shell.proc.pid)
        self.assertTrue(now, "no web process")
        self.assertEqual(set(now) & set(before), set(), f"the page came in the same web process ({before} -> {now})")
        return now

    def test_the_live_site_never_holds_the_local_key(self):
        with TestSite() as site:
            runner = LocalRunner(site, live=True)
            with Shell() as shell:
                live_key = self.key_here(runner, SITE)
                # The splash page asks for no key: the live site comes after
                # it in the same process, as on every start.
                self.assertNotIn(SWAP, shell.stdout())
                # The live site tries to have the shell's own pages, and so
                # their key, loaded into its own process: it frames them,
                # fetches them, and asks the relay for a key itself.
                attack = runner.run([{"eval": """
                    const framed = ['orvane://localhost/e2e/runner.html', 'orvane://localhost/offline.html'];
                    const loads = framed.map(src => new Promise(done => {
                      const frame = document.createElement('iframe');
                      frame.onload = () => done('loaded ' + src);
                      frame.src = src;
                      document.body.appendChild(frame);
                    }));
                    const fetches = ['orvane://localhost/index.html', 'orvane://localhost/e2e/runner.html']
                      .map(url => fetch(url).then(r => r.text()).then(t => 'read ' + t.length, e => 'failed ' + e));
                    const asked = new Promise(done => {
                      document.addEventListener('__orvaneIpcKey', e => done('given ' + (e.detail === __orvaneBridge.invokeKey)));
                      document.dispatchEvent(new CustomEvent('__orvaneIpcKeyRequest', { cancelable: true }));
                      setTimeout(() => done('no key'), 2000);
                    });
                    return Promise.all(loads.concat(fetches, [asked]));
                """}], timeout=60)[0]
                self.assertTrue(attack["ok"], attack)
                self.assertEqual(attack["value"][:2], ["loaded orvane://localhost/e2e/runner.html",
                                                       "loaded orvane://localhost/offline.html"])
                # Asked from the live site, the relay gets the live site's key, if any.
                self.assertIn(attack["value"][4], ("given true", "no key"))
                taken = snapshot(web_processes_of(shell.proc.pid))
                live_processes = list(taken)
                self.assertTrue(holders(taken, live_key), "the live key is in no web process")

                # Then the live page, standing in for a compromised renderer,
                # sends its own window to a page of the shell that asks for
                # its key: that page comes in a fresh process, the live
                # site's process ends, and only the fresh one gets the key.
                self.go(runner, LOCAL_RUNNER)
                local_key = self.key_here(runner, "orvane://localhost")
                self.assertNotEqual(local_key, live_key)
                self.assertEqual(holders(taken, local_key), [], "the live site's process held the local key")
                local_processes = self.fresh_processes(shell, live_processes)
                now = snapshot(local_processes)
                self.assertTrue(holders(now, local_key), "the local key is in no web process")
                self.assertEqual(holders(now, live_key), [], "the process of the shell's page held the live key")
                self.assertIn(SWAP, shell.stdout())
                # An end the shell asked for is no crash.
                self.assertNotIn(ENDED, shell.stdout())

    def test_a_page_of_the_shell_never_holds_the_live_key(self):
        with TestSite() as site:
            runner = LocalRunner(site)
            serve_live_runner(site)
            with Shell() as shell:
                local_key = self.key_here(runner, "orvane://localhost")
                local_processes = web_processes_of(shell.proc.pid)
                taken = snapshot(local_processes)
                self.assertTrue(holders(taken, local_key), "the local key is in no web process")

                self.go(runner, SITE + "/live")
                live_key = self.key_here(runner, SITE)
                self.assertNotEqual(local_key, live_key)
                self.assertEqual(holders(taken, live_key), [], "a page of the shell held the live key")
                live_processes = self.fresh_processes(shell, local_processes)
                now = snapshot(live_processes)
                self.assertTrue(holders(now, live_key), "the live key is in no web process")
                self.assertEqual(holders(now, local_key), [], "the live site's process held the local key")

                # A step back is one step back in the history, in a fresh
                # process again: going on from there to the live site leaves
                # as many entries as there were.
                entries = runner.evaluate("return history.length")
                runner.send([{"eval": "history.back(); await new Promise(() => {});"}])
                self.assertEqual(self.key_here(runner, "orvane://localhost"), local_key)
                back_processes = self.fresh_processes(shell, live_processes)
                self.assertEqual(holders(snapshot(back_processes), live_key), [],
                                 "the process of the shell's page held the live key")
                self.go(runner, SITE + "/live")
                self.assertEqual(runner.evaluate("return history.length"), entries)
                self.assertNotIn(ENDED, shell.stdout())

    def test_a_form_that_would_need_a_fresh_process_is_not_sent(self):
        with TestSite() as site:
            runner = LocalRunner(site)
            site.page("/form", "<!doctype html><title>answer</title>")
            with Shell() as shell:
                local_key = self.key_here(runner, "orvane://localhost")
                processes = web_processes_of(shell.proc.pid)
                # The live site's answer could not be shown in the process
                # that holds the local key, and a form is never sent twice:
                # it is not sent at all, and the page stays.
                runner.run([{"submit": {"action": SITE + "/form", "fields": {"secret": "1"}}}])
                wait_for(lambda: "did not send the form to" in shell.stdout(), timeout=30,
                         what="the form to be refused")
                self.assertEqual(self.key_here(runner, "orvane://localhost"), local_key)
                self.assertEqual(set(web_processes_of(shell.proc.pid)), set(processes))
                self.assertEqual(site.hits("/form"), [])

    def test_a_file_a_page_of_the_shell_is_sent_to_needs_no_fresh_process(self):
        with TestSite() as site:
            runner = LocalRunner(site)
            site.routes["/file"] = (200, {"Content-Type": "text/html", "Content-Disposition": 'attachment; filename="a.html"',
                                          "Cache-Control": "no-store"}, "<!doctype html><p>a file")
            with Shell() as shell:
                local_key = self.key_here(runner, "orvane://localhost")
                processes = web_processes_of(shell.proc.pid)
                swaps = shell.stdout().count(SWAP)
                # A file of a type the view could show, sent as an
                # attachment, is no document: the page stays in its process.
                runner.run([{"submit": {"action": SITE + "/file", "method": "get"}}])
                wait_for(lambda: site.hits("/file"), timeout=30, what="the file to be asked for")
                self.assertEqual(self.key_here(runner, "orvane://localhost"), local_key)
                self.assertEqual(set(web_processes_of(shell.proc.pid)), set(processes))
                self.assertEqual(shell.stdout().count(SWAP), swaps)
                self.assertEqual(len(site.hits("/file")), 1)


if __name__ == "__main__":
    unittest.main()
