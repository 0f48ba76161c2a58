#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite
# headless: a private X server with a window manager, a private session bus
# and a keyring are started here and stopped at the end.
#   scripts/test.sh [ctest arguments...]     e.g. scripts/test.sh -L unit
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/deps.sh test

build=${ORVANE_TEST_BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${ORVANE_BUILD_TYPE:-RelWithDebInfo} ${ORVANE_CMAKE_ARGS:-} >/dev/null
cmake --build "$build"

session=$(mktemp -d /tmp/orvane-test.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$session"
}
trap cleanup EXIT

# X server and window manager.
for n in $(seq 90 140); do [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || { display=:$n; break; }; done
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >"$session/xvfb.log" 2>&1 & pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start"; cat "$session/xvfb.log"; exit 1; }
openbox --sm-disable >"$session/openbox.log" 2>&1 & pids+=($!)

# Private session bus.
mkdir -p "$session/home" "$session/runtime"; chmod 700 "$session/runtime"
export HOME=$session/home XDG_RUNTIME_DIR=$session/runtime
eval "$(dbus-launch --sh-syntax)"
pids+=("$DBUS_SESSION_BUS_PID")
export DBUS_SESSION_BUS_ADDRESS

# Keyring with an unlocked login collection, as after a desktop login.
eval "$(printf 'orvane-test' | gnome-keyring-daemon --unlock --components=secrets --daemonize)"
[ -n "${GNOME_KEYRING_PID:-}" ] && pids+=("$GNOME_KEYRING_PID")

export ORVANE_TEST_SESSION=$session
cd "$build"
ctest --output-on-failure --timeout 600 "$@"
