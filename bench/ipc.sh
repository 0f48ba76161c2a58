#!/usr/bin/env bash
# The IPC benchmark (bench/ipc_bench.cpp) in a private headless session.
#   bench/run.sh ipc        or        bench/ipc.sh BUILD_DIR [N]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
cmake --build "$build" --target bench-ipc
exec scripts/headless.sh "$build/bench-ipc" bench/ipc_bench.js "${2:-10000}"
