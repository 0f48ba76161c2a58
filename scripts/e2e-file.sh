#!/usr/bin/env bash
# Runs one end-to-end test file in a desktop session of its own
# (scripts/headless.sh). Where it may (as root, as CI runs), the file also
# gets its own network, process table and /tmp: the test sites' fixed ports,
# the X display numbers and lock files, bus names and every scan of the
# running processes are then the file's alone, so several files run side by
# side. Without the rights for that, files take turns on a lock, since they
# share the machine's ports.
#   scripts/e2e-file.sh COMMAND [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${ORVANE_E2E_PRIVATE_TMP:-}" ]; then
  # Inside the namespaces: loopback up, with the default route on it, since
  # the engine and GLib call a machine without one offline; a /tmp of this
  # file's own; and the X server's folder of compiled keymaps, whose files
  # are named by display number, which every file's server now shares.
  ip link set lo up
  ip route add default dev lo
  private=$ORVANE_E2E_PRIVATE_TMP
  unset ORVANE_E2E_PRIVATE_TMP
  mkdir "$private/.xkb" "$private/.host"
  [ -d /var/lib/xkb ] && mount --bind "$private/.xkb" /var/lib/xkb
  # The trees the file runs from stay where they are when they live in the
  # machine's /tmp (a clone made there): each is bound into the private one.
  mount --bind /tmp "$private/.host"
  mount --rbind "$private" /tmp
  for tree in "$(dirname "$here")" "$PWD" "${ORVANE_BUILD_DIR:-}"; do
    case "$tree" in
      /tmp/?*)
        first=${tree#/tmp/}
        first=${first%%/*}
        if [ ! -e "/tmp/$first" ]; then
          mkdir "/tmp/$first"
          mount --bind "/tmp/.host/$first" "/tmp/$first"
        fi ;;
    esac
  done
  exec "$here/headless.sh" "$@"
fi

if [ "$(id -u)" -eq 0 ] && unshare --net --pid --mount --fork --mount-proc true 2>/dev/null; then
  tmp=$(mktemp -d /tmp/orvane-e2e.XXXXXX)
  chmod 1777 "$tmp"
  trap 'rm -rf "$tmp"' EXIT
  # The file's processes end with it: the namespace's first process is
  # killed when unshare is, and takes every other one with it.
  status=0
  ORVANE_E2E_PRIVATE_TMP=$tmp unshare --net --pid --mount --fork --mount-proc --kill-child "$0" "$@" || status=$?
  exit "$status"
fi

exec 9>"${TMPDIR:-/tmp}/orvane-e2e-$(id -u).lock"
flock 9
exec "$here/headless.sh" "$@"
