#!/usr/bin/env bash
# Time-to-live-site benchmark (bench/live.py) in a private headless session,
# as root (the shell trusts the benchmark's test CA in a private mount
# namespace).
#   bench/run.sh live        or        bench/live.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
cmake --build "$build" --target orvane-desktop-bench-live bench-bare-webview >/dev/null
port=$(sed -n 's/^ORVANE_BENCH_LIVE_PORT:STRING=//p' "$build/CMakeCache.txt")
exec scripts/headless.sh /usr/bin/python3 bench/live.py "$build/orvane-desktop-bench-live" "$build/bench-bare-webview" "$port"
