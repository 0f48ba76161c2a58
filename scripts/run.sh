#!/usr/bin/env bash
# Installs what is missing, builds the shell and starts it.
#   scripts/run.sh                the shell against the local demo site (demo/server.py)
#   scripts/run.sh --production   the shell with the deployment values of the
#                                 environment (ORVANE_PRODUCTION_ORIGIN and the
#                                 others) or of the CMake cache of build/
# ORVANE_RUN_BUILD_DIR names another build folder (default build-demo, with
# --production build); a folder that is already configured keeps its settings.
set -euo pipefail
# A build folder named relative to where the script was started.
[ -z "${ORVANE_RUN_BUILD_DIR:-}" ] || ORVANE_RUN_BUILD_DIR=$(realpath -m "$ORVANE_RUN_BUILD_DIR")
cd "$(dirname "$0")/.."

DEPLOYMENT=(ORVANE_APP_IDENTIFIER ORVANE_PRODUCTION_ORIGIN ORVANE_STORAGE_ORIGIN ORVANE_API_ORIGIN ORVANE_DOMAIN
  ORVANE_UPDATER_PUBKEY)

# cached FOLDER NAME: the value in the folder's CMake cache, empty when unset.
cached() {
  [ -f "$1/CMakeCache.txt" ] || return 0
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt" | head -n 1
}
# default NAME: the value CMakeLists.txt sets for NAME.
default() { sed -n "s/^set($1 \"\([^\"]*\)\".*/\1/p" CMakeLists.txt | head -n 1; }

# configure FOLDER ARGS...: a new folder gets the shell's own settings.
configure() {
  local build=$1
  shift
  if [ -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" "$@" >/dev/null
  else
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_TESTS=OFF "$@" >/dev/null
  fi
}

production() {
  local build=${ORVANE_RUN_BUILD_DIR:-build} defs=() missing=() name value names
  for name in "${DEPLOYMENT[@]}"; do
    [ -n "${!name:-}" ] && defs+=("-D$name=${!name}")
  done
  # The values the build would compile in: the environment's, else the cache's,
  # else the placeholders of CMakeLists.txt.
  for name in ORVANE_PRODUCTION_ORIGIN ORVANE_UPDATER_PUBKEY; do
    value=${!name:-$(cached "$build" "$name")}
    case "$name:${value:-}" in
      "ORVANE_PRODUCTION_ORIGIN:" | "ORVANE_PRODUCTION_ORIGIN:$(default ORVANE_PLACEHOLDER_ORIGIN)" | \
        "ORVANE_UPDATER_PUBKEY:" | "ORVANE_UPDATER_PUBKEY:$(default ORVANE_PLACEHOLDER_PUBKEY)")
        missing+=("$name") ;;
    esac
  done
  if [ ${#missing[@]} -gt 0 ]; then
    names="${missing[*]}"
    cat >&2 <<EOF
scripts/run.sh --production: set ${names// / and }; the build would compile in the placeholder.
Give the deployment values in the environment, for example
  ORVANE_PRODUCTION_ORIGIN=https://app.example.com ORVANE_UPDATER_PUBKEY=<Base64 of the minisign public key file> \\
  ORVANE_APP_IDENTIFIER=... ORVANE_STORAGE_ORIGIN=... ORVANE_API_ORIGIN=... ORVANE_DOMAIN=... scripts/run.sh --production
or in the CMake cache of $build (cmake -B $build -DORVANE_PRODUCTION_ORIGIN=... -DORVANE_UPDATER_PUBKEY=...).
scripts/run.sh without --production starts the shell against the local demo site.
EOF
    exit 1
  fi
  scripts/deps.sh run
  configure "$build" "${defs[@]}"
  cmake --build "$build" --target orvane-desktop
  exec "$build/orvane-desktop"
}

# Background jobs of a script ignore Ctrl-C, so they are told explicitly.
server='' shell='' tmp=''
stop_demo() {
  local pid
  for pid in $shell $server; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in $shell $server; do wait "$pid" 2>/dev/null || true; done
  [ -z "$tmp" ] || rm -rf "$tmp"
}

demo() {
  local build=${ORVANE_RUN_BUILD_DIR:-build-demo} preferred port status=0
  scripts/deps.sh run
  preferred=$(cached "$build" ORVANE_DEMO_PORT)
  preferred=${preferred:-$(default ORVANE_DEMO_PORT)}

  # The demo server runs for as long as this script: whatever ends it (the
  # shell's exit, Ctrl-C, a failed build) ends the server and the shell too.
  tmp=$(mktemp -d)
  trap stop_demo EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM HUP

  python3 demo/server.py --port "$preferred" --port-file "$tmp/port" --parent $$ &
  server=$!
  for _ in $(seq 300); do
    [ -f "$tmp/port" ] && break
    kill -0 "$server" 2>/dev/null || { echo "scripts/run.sh: the demo server did not start" >&2; exit 1; }
    sleep 0.1
  done
  [ -f "$tmp/port" ] || { echo "scripts/run.sh: the demo server did not start" >&2; exit 1; }
  port=$(cat "$tmp/port")

  # The origin is compiled in: another port means building for it (only the
  # deployment values and the assets are rebuilt).
  if [ "$(cached "$build" ORVANE_DEMO_PORT)" != "$port" ]; then
    configure "$build" -DORVANE_DEMO_PORT="$port"
  fi
  cmake --build "$build" --target orvane-desktop-demo

  echo "scripts/run.sh: the shell against http://127.0.0.1:$port; closing its window or Ctrl-C also stops the demo server"
  "$build/orvane-desktop-demo" &
  shell=$!
  wait "$shell" || status=$?
  shell=
  exit "$status"
}

case "${1:-}" in
  "") demo ;;
  --production) production ;;
  *)
    echo "usage: scripts/run.sh [--production]" >&2
    exit 2
    ;;
esac
