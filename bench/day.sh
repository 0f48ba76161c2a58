#!/usr/bin/env bash
# The working-day memory benchmark (bench/day.py) in a private headless
# session, as root (both programs trust the benchmark's test CA in a private
# mount namespace).
#   bench/run.sh day [--short]        or        bench/day.sh BUILD_DIR [--short]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
shift || true
cmake --build "$build" --target orvane-desktop-bench-live bench-bare-webview >/dev/null
port=$(sed -n 's/^ORVANE_BENCH_LIVE_PORT:STRING=//p' "$build/CMakeCache.txt")
exec scripts/headless.sh /usr/bin/python3 bench/day.py "$build/orvane-desktop-bench-live" "$build/bench-bare-webview" "$port" "$@"
