#!/usr/bin/env bash
# Hand-off benchmark (bench/handoff.py) in a private headless session.
#   bench/run.sh handoff        or        bench/handoff.sh BUILD_DIR [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
cmake --build "$build" --target orvane-desktop
exec scripts/headless.sh /usr/bin/python3 bench/handoff.py "$build/orvane-desktop" "${2:-7}"
