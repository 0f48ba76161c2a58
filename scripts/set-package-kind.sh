#!/usr/bin/env bash
# Writes the package kind letters (DEB, RPM or APP) into the marker stored in
# an orvane-desktop binary, in place. The updater reads them to choose how an
# update is installed.
#   scripts/set-package-kind.sh BINARY DEB|RPM|APP
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BINARY DEB|RPM|APP"; exit 2; }
case "$2" in DEB|RPM|APP) ;; *) echo "unknown package kind: $2"; exit 2 ;; esac
/usr/bin/python3 - "$1" "$2" <<'PY'
import re, sys
path, kind = sys.argv[1], sys.argv[2].encode()
data = open(path, "rb").read()
marks = [m.start() for m in re.finditer(rb"ORVANE-DESKTOP-PKG-KIND:[A-Z]{3}", data)]
if len(marks) != 1:
    sys.exit(f"{path}: expected one package kind marker, found {len(marks)}")
at = marks[0] + len(b"ORVANE-DESKTOP-PKG-KIND:")
with open(path, "r+b") as f:
    f.seek(at)
    f.write(kind)
PY
