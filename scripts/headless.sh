#!/usr/bin/env bash
# Runs a command inside a private headless desktop session: an X server with
# a window manager, a session bus, an unlocked keyring and a sound server,
# all started here and stopped when the command ends. Used by the tests and
# the benchmarks.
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

# X server and window manager. The server picks a free display number itself
# and writes it once it accepts connections, so two sessions started at once
# never race for one number, and a busy machine only makes the wait longer.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$session/display" >"$session/xvfb.log" 2>&1 & pids+=($!)
for _ in $(seq 600); do [ -s "$session/display" ] && break; kill -0 "${pids[0]}" 2>/dev/null || break; sleep 0.1; done
[ -s "$session/display" ] || { echo "Xvfb did not start"; cat "$session/xvfb.log"; exit 1; }
export DISPLAY=:$(head -n1 "$session/display")
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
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

# A sound server whose only output is a null sink (with its monitor as a
# microphone), so media plays as on a desktop without a sound card.
mkdir -p "$session/pulse"
pulseaudio --daemonize=no --exit-idle-time=-1 -n --use-pid-file=no \
  --load="module-native-protocol-unix socket=$session/pulse/native" \
  --load="module-null-sink sink_name=orvane_null sink_properties=device.description=Null" \
  >"$session/pulse.log" 2>&1 & pids+=($!)
export PULSE_SERVER=unix:$session/pulse/native
for _ in $(seq 300); do pactl info >/dev/null 2>&1 && break; kill -0 "${pids[-1]}" 2>/dev/null || break; sleep 0.1; done
pactl info >/dev/null 2>&1 || { echo "the sound server did not start"; cat "$session/pulse.log"; exit 1; }

export ORVANE_TEST_SESSION=$session
"$@"
