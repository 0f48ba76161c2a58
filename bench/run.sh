#!/usr/bin/env bash
# Builds the release binary and the baselines, then runs a benchmark inside a
# private headless session.  bench/run.sh [startup|all|ipc|live|day [--short]|...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/deps.sh test
build=${ORVANE_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
what=${1:-startup}
case "$what" in
  startup)
    cmake --build "$build" --target orvane-desktop bench-bare-webview
    exec scripts/headless.sh /usr/bin/python3 bench/startup.py "$build/orvane-desktop" "$build/bench-bare-webview" "$root/ui/dist" ;;
  *)
    [ -x "bench/$what.sh" ] && exec "bench/$what.sh" "$build" "${@:2}"
    echo "unknown benchmark: $what"; exit 2 ;;
esac
