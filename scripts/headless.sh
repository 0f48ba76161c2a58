#!/usr/bin/env bash
# Runs a command inside a private headless desktop session: an X server with
# a window manager, a session bus and an unlocked keyring, all started here
# and stopped when the command ends. Used by the tests and the benchmarks.
#   scripts/headless.sh COMMAND [ARGS...]
set -euo pipefail

session=$(mktemp -d /tmp/orvane-session.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$session"
}
trap cleanup EXIT

# X server and window manager.
display=
for n in $(seq 90 160); do [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || { display=:$n; break; }; done
[ -n "$display" ] || { echo "no free X display number"; exit 1; }
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >"$session/xvfb.log" 2>&1 & pids+=($!)
export DISPLAY=$display
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start"; cat "$session/xvfb.log"; exit 1; }
openbox --sm-disable >"$session/openbox.log" 2>&1 & pids+=($!)

# Private session bus.
mkdir -p "$session/home" "$session/runtime"; chmod 700 "$session/runtime"
export HOME=$session/home XDG_RUNTIME_DIR=$session/runtime
unset WAYLAND_DISPLAY
eval "$(dbus-launch --sh-syntax)"
pids+=("$DBUS_SESSION_BUS_PID")
export DBUS_SESSION_BUS_ADDRESS

# Keyring with an unlocked login collection, as after a desktop login.
eval "$(printf 'orvane-test' | gnome-keyring-daemon --unlock --components=secrets --daemonize)"
[ -n "${GNOME_KEYRING_PID:-}" ] && pids+=("$GNOME_KEYRING_PID")

export ORVANE_TEST_SESSION=$session
"$@"
