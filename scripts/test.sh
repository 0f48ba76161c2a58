#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite
# headless: scripts/headless.sh starts a private X server with a window
# manager, a private session bus and a keyring, and stops them at the end.
# Tests run side by side on every core (CTEST_PARALLEL_LEVEL overrides it);
# each end-to-end file gets a session of its own (scripts/e2e-file.sh).
#   scripts/test.sh [ctest arguments...]     e.g. scripts/test.sh -L unit
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/deps.sh test

build=${ORVANE_TEST_BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${ORVANE_BUILD_TYPE:-RelWithDebInfo} ${ORVANE_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" ${ORVANE_BUILD_TARGETS:+--target $ORVANE_BUILD_TARGETS}

cd "$build"
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
"$root/scripts/headless.sh" ctest --output-on-failure --timeout 600 "$@"
