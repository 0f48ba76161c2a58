# Shared by scripts/package-deb.sh and scripts/package-rpm.sh (sourced, not
# run): their options, the binary to ship and the file tree both packages
# carry, so the two packages install the same files.
#
#   package-deb.sh|package-rpm.sh [--binary FILE] [--output DIR] [BUILD DIRECTORY]
#
#   --binary FILE    package this already built orvane-desktop (for instance
#                    build-test/orvane-desktop) instead of building one; the
#                    build's orvane-desktop.metainfo.xml must lie beside it
#   --output DIR     where the package goes (default dist/)
#   --version V      the package's version, for a binary built at another
#                    version than the project's (test variants)
#   BUILD DIRECTORY  where the Release binary is built (default build-release)
#
# The environment variables ORVANE_PACKAGE_BINARY and ORVANE_PACKAGE_OUT stand
# for --binary and --output when the options are not given.
#
# A binary that still carries the placeholder update key is refused: it would
# refuse every update. Set ORVANE_UPDATER_PUBKEY when configuring the build.
# ORVANE_PACKAGE_PLACEHOLDER_KEY=allow lets one through for packages that are
# measured and thrown away, never shipped (bench/all.sh).

package_name=orvane-desktop
package_summary="Orvane native desktop client"
package_homepage=https://app.orvane.example

# package_init DEPS_SET ARGS...: reads the options (paths are taken from the
# caller's directory), moves to the source tree, installs what is missing and
# sets package_binary, package_output, package_version and package_stage (a
# scratch directory removed on exit). Without --binary the Release binary is
# built first.
package_init() {
  local deps=$1 build=build-release
  shift
  package_version=
  package_binary=${ORVANE_PACKAGE_BINARY:+$(realpath -- "$ORVANE_PACKAGE_BINARY")}
  package_output=${ORVANE_PACKAGE_OUT:+$(realpath -m -- "$ORVANE_PACKAGE_OUT")}
  package_output=${package_output:-dist}
  while [ $# -gt 0 ]; do
    case "$1" in
      --binary) package_binary=$(realpath -- "${2:?--binary needs a file}"); shift 2 ;;
      --output) package_output=$(realpath -m -- "${2:?--output needs a directory}"); shift 2 ;;
      --version) package_version=${2:?--version needs a version}; shift 2 ;;
      -*) echo "unknown option: $1" >&2; exit 2 ;;
      *) build=$(realpath -m -- "$1"); shift ;;
    esac
  done
  cd "$(dirname "${BASH_SOURCE[0]}")/.."
  # Directories made while staging go into the packages as they are.
  umask 022
  scripts/deps.sh "$deps"
  if [ -z "$package_binary" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --target orvane-desktop
    package_binary=$build/orvane-desktop
  fi
  [ -f "$package_binary" ] && [ -x "$package_binary" ] || { echo "not an executable: $package_binary" >&2; exit 1; }
  if [ "${ORVANE_PACKAGE_PLACEHOLDER_KEY:-}" != allow ] &&
     grep -q --text ORVANE_UPDATER_PUBLIC_KEY_PLACEHOLDER "$package_binary"; then
    echo "error: $package_binary was built without a real update key (ORVANE_UPDATER_PUBKEY is the placeholder)," \
         "so the package would refuse every update. Configure the build with" \
         "-DORVANE_UPDATER_PUBKEY=<Base64 of the minisign public key file> and package again." >&2
    exit 1
  fi
  package_version=${package_version:-$(sed -n 's/^project(orvane-desktop VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)}
  [ -n "$package_version" ] || { echo "no version in CMakeLists.txt" >&2; exit 1; }
  mkdir -p "$package_output"
  package_stage=$(mktemp -d)
  trap 'rm -rf "$package_stage"' EXIT
}

# package_stage_files ROOT KIND: the installed file tree under ROOT, with the
# package kind letters (DEB, RPM) written into the binary, which the updater
# reads to choose how an update is installed.
package_stage_files() {
  local root=$1 kind=$2
  local bin=$root/usr/bin/$package_name
  install -Dm755 "$package_binary" "$bin"
  strip --strip-unneeded "$bin"
  scripts/set-package-kind.sh "$bin" "$kind"
  install -Dm644 packaging/$package_name.desktop "$root/usr/share/applications/$package_name.desktop"
  # The build writes the software-centre metadata beside the binary, with the
  # application identifier it was built for; the file is named after it.
  local metainfo id
  metainfo=$(dirname "$package_binary")/$package_name.metainfo.xml
  [ -f "$metainfo" ] || { echo "no $metainfo: the build writes it beside the binary" >&2; exit 1; }
  id=$(sed -n 's:^ *<id>\([^<]*\)</id> *$:\1:p' "$metainfo")
  [ -n "$id" ] || { echo "no application identifier in $metainfo" >&2; exit 1; }
  # Its release is the package's version (test variants are packaged at others).
  install -d "$root/usr/share/metainfo"
  sed "s|<release version=\"[^\"]*\"|<release version=\"$package_version\"|" "$metainfo" \
    >"$root/usr/share/metainfo/$id.metainfo.xml"
  chmod 644 "$root/usr/share/metainfo/$id.metainfo.xml"
  local icons=$root/usr/share/icons/hicolor
  install -Dm644 icons/32x32.png "$icons/32x32/apps/$package_name.png"
  install -Dm644 icons/128x128.png "$icons/128x128/apps/$package_name.png"
  install -Dm644 icons/128x128@2x.png "$icons/256x256/apps/$package_name.png"
}

# The package description's body, one paragraph of plain lines.
package_description() {
  cat <<'TEXT'
The Linux desktop shell of the Orvane web application: a native window,
a tray presence, one instance per session and the session's refresh token
in the system keychain.
TEXT
}
