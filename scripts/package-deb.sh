#!/usr/bin/env bash
# Builds the Debian package orvane-desktop_<version>_amd64.deb (into dist/
# unless --output says otherwise).
#   scripts/package-deb.sh [--binary FILE] [--output DIR] [BUILD DIRECTORY]
# Options: see scripts/package-common.sh.
set -euo pipefail
. "$(dirname "$0")/package-common.sh"
package_init run "$@"

# Staged where dpkg-shlibdeps expects a package tree: debian/<package>, with
# its DEBIAN directory.
pkg=$package_stage/debian/$package_name
package_stage_files "$pkg" DEB
mkdir -p "$pkg/DEBIAN"

# Library dependencies as the binary links them. The indicator library and
# libcurl are loaded at run time, so no tool sees them; the tray presence and
# the updater are part of the program, so both are required all the same
# (either indicator library serves).
printf 'Source: %s\n\nPackage: %s\nArchitecture: amd64\n' "$package_name" "$package_name" >"$package_stage/debian/control"
shlibs=$(cd "$package_stage" && dpkg-shlibdeps -O "debian/$package_name/usr/bin/$package_name")
depends=$(sed -n 's/^shlibs:Depends=//p' <<<"$shlibs")
[ -n "$depends" ] || { echo "dpkg-shlibdeps found no library dependencies" >&2; exit 1; }
depends="$depends, libayatana-appindicator3-1 | libappindicator3-1, libcurl4 (>= 7.88)"
# bubblewrap and xdg-dbus-proxy: the web processes' sandbox.
depends="$depends, bubblewrap, xdg-dbus-proxy"
# The web engine plays media through GStreamer: the base and good plugins
# hold the common web formats (Opus and Vorbis in WebM and Ogg) and the sound
# server's sink; the distribution's other decoders add more. Spell checking
# finds the user's language among the hunspell dictionaries installed.
depends="$depends, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good"
recommends="gnome-keyring | keepassxc, xdg-utils, gstreamer1.0-pulseaudio | gstreamer1.0-pipewire, gstreamer1.0-libav"
for dictionary in en-us en-gb de-de fr es it pt-br pt-pt nl pl ru; do
  recommends="$recommends, hunspell-$dictionary"
done
size=$(du -sk --exclude=DEBIAN "$pkg" | cut -f1)
{
  cat <<CONTROL
Package: $package_name
Version: $package_version
Architecture: amd64
Maintainer: Orvane Desktop developers <desktop@orvane.example>
Installed-Size: $size
Depends: $depends
Recommends: $recommends
Section: net
Priority: optional
Homepage: $package_homepage
Description: $package_summary
CONTROL
  package_description | sed 's/^/ /'
} >"$pkg/DEBIAN/control"

deb=$package_output/${package_name}_${package_version}_amd64.deb
dpkg-deb --root-owner-group --build "$pkg" "$deb" >/dev/null
echo "$deb"
