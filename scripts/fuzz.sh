#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and runs each with its
# seed corpus for a given time.
#
#   scripts/fuzz.sh [--keep] [SECONDS] [TARGET...]
#
# SECONDS per target (default 60); TARGET names as in fuzz/CMakeLists.txt
# (default: all). New inputs go to a scratch copy of the corpus; --keep merges
# the ones that add coverage into fuzz/corpus/TARGET. A crash or a broken
# property ends with a non-zero status and the path of the reproducer, which
# is kept under the build directory.
#
# Environment: ORVANE_FUZZ_BUILD_DIR (default build-fuzz), ORVANE_JOBS
# (default 2), ORVANE_FUZZ_SEED (libFuzzer's random seed; default: a fresh one
# each run; CI fixes it, so a longer run with the same seed covers CI's).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

keep=0
if [ "${1:-}" = "--keep" ]; then
  keep=1
  shift
fi
seconds=60
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
all=(app_scheme csp ipc_request manifest version_date minisign appimage_extract url)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
for t in "${targets[@]}"; do
  [[ " ${all[*]} " == *" $t "* ]] || { echo "unknown fuzz target: $t (known: ${all[*]})" >&2; exit 2; }
done

scripts/deps.sh test

build=${ORVANE_FUZZ_BUILD_DIR:-build-fuzz}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DORVANE_FUZZ=ON -DORVANE_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Debug >/dev/null
fi
ninja -C "$build" -j"${ORVANE_JOBS:-2}" $(printf 'fuzz_%s ' "${targets[@]}")

scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvane-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
artifacts="$build/fuzz-artifacts"
export ORVANE_FUZZ_SCRATCH="$scratch"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

failed=()
for t in "${targets[@]}"; do
  corpus="$scratch/$t/corpus"
  mkdir -p "$corpus" "$artifacts/$t"
  cp fuzz/corpus/"$t"/* "$corpus"/
  args=("$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192
        -artifact_prefix="$artifacts/$t/" -print_final_stats=1)
  [ -f "fuzz/$t.dict" ] && args+=(-dict="fuzz/$t.dict")
  [ -n "${ORVANE_FUZZ_SEED:-}" ] && args+=(-seed="$ORVANE_FUZZ_SEED")
  log="$scratch/$t/log"
  echo "== $t: ${seconds}s"
  if "$build/fuzz/fuzz_$t" "${args[@]}" >"$log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|new_units_added):' "$log" | sed 's/^/   /' || true
    grep -E '^#[0-9]+ +DONE' "$log" | tail -n 1 | sed 's/^/   /' || true
  else
    failed+=("$t")
    # The report, then where the input that triggered it is kept.
    grep -vE '^#[0-9]+ +(NEW|REDUCE|pulse|INITED)' "$log" | tail -n 60 >&2
    reproducer=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    echo "FAILED $t: reproducer ${reproducer:-not written (see the log above)}" >&2
    [ -n "$reproducer" ] && echo "  replay: $build/fuzz/fuzz_$t $reproducer" >&2
  fi
  if [ $keep -eq 1 ]; then
    "$build/fuzz/fuzz_$t" -merge=1 fuzz/corpus/"$t" "$corpus" >"$scratch/$t/merge.log" 2>&1 ||
      { echo "merging the corpus of $t failed:" >&2; tail -n 20 "$scratch/$t/merge.log" >&2; failed+=("$t (merge)"); }
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing passed: ${targets[*]}"
