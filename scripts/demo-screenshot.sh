#!/usr/bin/env bash
# Refreshes the README's picture of the demo: scripts/run.sh in a private
# headless session (scripts/headless.sh), a token saved on the demo home by
# a mouse click, then the window's content captured.
#   scripts/demo-screenshot.sh [OUTPUT.png]     default docs/demo.png
# The shell is built in build-demo, as scripts/run.sh does (or in
# ORVANE_RUN_BUILD_DIR).
set -euo pipefail
out=$(realpath -m "${1:-docs/demo.png}")
cd "$(dirname "$0")/.."
scripts/deps.sh test
ORVANE_RUN_BUILD_DIR=$(realpath -m "${ORVANE_RUN_BUILD_DIR:-build-demo}") \
  exec scripts/headless.sh python3 scripts/demo_screenshot.py "$out"
