#!/usr/bin/env bash
# Formats the tracked C++ sources with the repository's .clang-format.
#   scripts/format.sh           rewrite the files in place
#   scripts/format.sh --check   change nothing; fail and list the files that differ
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test >/dev/null
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  drift=()
  for f in "${files[@]}"; do
    clang-format --style=file "$f" | cmp -s - "$f" || drift+=("$f")
  done
  if [ ${#drift[@]} -gt 0 ]; then
    echo "Not formatted (run scripts/format.sh):"
    printf '  %s\n' "${drift[@]}"
    exit 1
  fi
  echo "Formatting: ${#files[@]} files as .clang-format says"
else
  clang-format --style=file -i "${files[@]}"
fi
