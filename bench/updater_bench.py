"""Driver of bench/updater.sh: see there. Prints each round and the best
time of each contender, then checks the targets: verification at least 0.9x
minisign's throughput, download at least 0.9x curl's, peak RSS at most the
package size + 30 MB. Exits 1 when a target is missed."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KEY = os.path.join(ROOT, "tests", "fixtures", "minisign", "test.key")
PUB = os.path.join(ROOT, "tests", "fixtures", "minisign", "test.pub")
SERVERS = os.path.join(ROOT, "tests", "fixtures", "updater", "servers.py")


def timed(argv):
    start = time.monotonic()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    return time.monotonic() - start


def main():
    bench, size_mb, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    work = tempfile.mkdtemp(prefix="orvane-updater-bench-")
    server = None
    try:
        package = os.path.join(work, "package.bin")
        with open(package, "wb") as f:
            for _ in range(size_mb):
                f.write(os.urandom(1 << 20))
        size = os.path.getsize(package)
        sig = package + ".minisig"
        subprocess.run(["minisign", "-S", "-s", KEY, "-m", package, "-x", sig], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        server = subprocess.Popen(["/usr/bin/python3", SERVERS, "update", "--root", work,
                                   "--log", os.path.join(work, "requests.log")],
                                  stdout=subprocess.PIPE, text=True)
        port = int(server.stdout.readline().split()[1])
        url = f"http://127.0.0.1:{port}/package.bin"

        curl, minisign, ours_dl, ours_verify, rss = [], [], [], [], []
        for r in range(rounds):
            curl.append(timed(["curl", "-sS", "--noproxy", "*", "-o", "/dev/null", url]))
            minisign.append(timed(["minisign", "-V", "-q", "-p", PUB, "-m", package, "-x", sig]))
            env = dict(os.environ)
            for k in ("http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"):
                env.pop(k, None)
            out = subprocess.run([bench, url, sig, PUB], check=True, capture_output=True, text=True, env=env)
            m = json.loads(out.stdout)
            assert m["bytes"] == size, m
            ours_dl.append(m["download_s"])
            ours_verify.append(m["verify_s"])
            rss.append(m["max_rss_kb"])
            print(f"round {r + 1}: curl {curl[-1]:.3f}s  ours download {ours_dl[-1]:.3f}s  "
                  f"minisign -V {minisign[-1]:.3f}s  ours verify {ours_verify[-1]:.3f}s  "
                  f"peak RSS {rss[-1] / 1024:.1f} MiB")

        mb = size / (1 << 20)
        dl_ratio = min(curl) / min(ours_dl)
        verify_ratio = min(minisign) / min(ours_verify)
        peak_mb = max(rss) / 1024
        limit_mb = mb + 30
        print(f"package {mb:.0f} MiB")
        print(f"download: curl {mb / min(curl):.0f} MiB/s, ours {mb / min(ours_dl):.0f} MiB/s, ratio {dl_ratio:.2f} (target >= 0.9)")
        print(f"verify: minisign {mb / min(minisign):.0f} MiB/s, ours {mb / min(ours_verify):.0f} MiB/s, "
              f"ratio {verify_ratio:.2f} (target >= 0.9)")
        print(f"peak RSS {peak_mb:.1f} MiB (target <= {limit_mb:.0f} MiB)")
        ok = dl_ratio >= 0.9 and verify_ratio >= 0.9 and peak_mb <= limit_mb
        print("PASS" if ok else "FAIL")
        return 0 if ok else 1
    finally:
        if server:
            server.terminate()
            server.wait(10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
