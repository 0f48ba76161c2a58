#!/usr/bin/env bash
# The whole program in one run, each figure beside its baseline measured in
# the same run: start-up and memory against a bare WebKitGTK program of our
# own, the sizes of the stripped binary and of the .deb, the IPC round trip
# against bare custom-scheme and script-message round trips, the time to the
# live site against the bare program opening it directly, memory and idle CPU
# over a working day against the bare program (the short day; BENCH_ALL_DAY=full
# for the whole one), and an update download + verify against curl and the
# minisign tool.
#   bench/run.sh all        or        bench/all.sh [BUILD_DIR]
# BENCH_RUNS (start-up runs, default 7), BENCH_IPC_CALLS (default 5000),
# BENCH_LIVE_RUNS (default 7), BENCH_LIVE_DELAY_MS (one way, default 50),
# BENCH_UPDATE_MB (default 100) and BENCH_UPDATE_ROUNDS (default 3) scale it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-bench}
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
built=$(cmake --build "$build" --target orvane-desktop orvane-desktop-bench-live bench-bare-webview bench-ipc bench-updater 2>&1) ||
  { printf '%s\n' "$built" | tail -40; echo "the benchmark programs did not build"; exit 1; }

scratch=$(mktemp -d); trap 'rm -rf "$scratch"' EXIT
section() { printf '\n== %s\n' "$1"; }
# A missed target is printed by the part itself; the run goes on to the next.
run() { "$@" || echo "(exit status $?)"; }

section "sizes"
strip --strip-unneeded -o "$scratch/orvane-desktop" "$build/orvane-desktop"
strip --strip-unneeded -o "$scratch/bare" "$build/bench-bare-webview"
shell_size=$(stat -c %s "$scratch/orvane-desktop")
bare_size=$(stat -c %s "$scratch/bare")
awk -v s="$shell_size" -v b="$bare_size" 'BEGIN {
  printf "stripped binary: shell %.2f MB   bare WebKitGTK %.3f MB   (target <= 3 MB) %s\n",
         s / 1048576, b / 1048576, (s <= 3 * 1048576 ? "met" : "MISSED") }'
deb=$(ORVANE_PACKAGE_PLACEHOLDER_KEY=allow ORVANE_PACKAGE_BINARY="$build/orvane-desktop" ORVANE_PACKAGE_OUT="$scratch" scripts/package-deb.sh | tail -1)
printf '.deb: %s %.2f MB\n' "$(basename "$deb")" "$(awk -v s="$(stat -c %s "$deb")" 'BEGIN { print s / 1048576 }')"

section "start-up and memory"
run scripts/headless.sh /usr/bin/python3 bench/startup.py "$build/orvane-desktop" "$build/bench-bare-webview" "$root/ui/dist"

section "IPC round trip"
run scripts/headless.sh "$build/bench-ipc" bench/ipc_bench.js "${BENCH_IPC_CALLS:-5000}"

section "time to the live site"
live_port=$(sed -n 's/^ORVANE_BENCH_LIVE_PORT:STRING=//p' "$build/CMakeCache.txt")
run scripts/headless.sh /usr/bin/python3 bench/live.py "$build/orvane-desktop-bench-live" "$build/bench-bare-webview" "$live_port"

section "working day: memory and idle CPU"
day=--short; [ "${BENCH_ALL_DAY:-short}" = full ] && day=
run scripts/headless.sh /usr/bin/python3 bench/day.py "$build/orvane-desktop-bench-live" "$build/bench-bare-webview" "$live_port" $day

section "update download + verify"
run /usr/bin/python3 bench/updater_bench.py "$build/bench-updater" "${BENCH_UPDATE_MB:-100}" "${BENCH_UPDATE_ROUNDS:-3}"
