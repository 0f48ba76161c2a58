#!/usr/bin/env bash
# Updater benchmark: a 200 MB package signed by minisign, served on loopback,
# fetched by curl and verified by minisign -V, and downloaded and verified by
# the update service's own code, in the same run, in alternating rounds.
#   bench/updater.sh [BUILD_DIR] [SIZE_MB] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench-updater >/dev/null
exec /usr/bin/python3 bench/updater_bench.py "$build/bench-updater" "${2:-200}" "${3:-5}"
