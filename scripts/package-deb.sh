#!/usr/bin/env bash
# Builds the Debian package orvane-desktop_<version>_amd64.deb into dist/.
#   scripts/package-deb.sh [build directory]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/deps.sh run
build=${1:-build-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target orvane-desktop

version=$(sed -n 's/^project(orvane-desktop VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
stage=$(mktemp -d); trap 'rm -rf "$stage"' EXIT
pkg=$stage/pkg
install -Dm755 "$build/orvane-desktop" "$pkg/usr/bin/orvane-desktop"
strip --strip-unneeded "$pkg/usr/bin/orvane-desktop"
if [ -x scripts/set-package-kind.sh ]; then scripts/set-package-kind.sh "$pkg/usr/bin/orvane-desktop" DEB; fi
install -Dm644 packaging/orvane-desktop.desktop "$pkg/usr/share/applications/orvane-desktop.desktop"
install -Dm644 icons/32x32.png "$pkg/usr/share/icons/hicolor/32x32/apps/orvane-desktop.png"
install -Dm644 icons/128x128.png "$pkg/usr/share/icons/hicolor/128x128/apps/orvane-desktop.png"
install -Dm644 icons/128x128@2x.png "$pkg/usr/share/icons/hicolor/256x256/apps/orvane-desktop.png"

# Library dependencies as the binary links them; the indicator library is
# loaded at run time, so it is a recommendation.
mkdir -p "$stage/debian"
printf 'Source: orvane-desktop\n\nPackage: orvane-desktop\nArchitecture: amd64\n' >"$stage/debian/control"
depends=$(cd "$stage" && dpkg-shlibdeps -O "$pkg/usr/bin/orvane-desktop" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
size=$(du -sk "$pkg" | cut -f1)
mkdir -p "$pkg/DEBIAN"
cat >"$pkg/DEBIAN/control" <<CONTROL
Package: orvane-desktop
Version: $version
Architecture: amd64
Maintainer: Orvane Desktop developers <desktop@orvane.example>
Installed-Size: $size
Depends: $depends
Recommends: libayatana-appindicator3-1 | libappindicator3-1, gnome-keyring | keepassxc, xdg-utils
Section: net
Priority: optional
Homepage: https://app.orvane.example
Description: Orvane native desktop client
 The Linux desktop shell of the Orvane web application: a native window,
 a tray presence, one instance per session and the session's refresh token
 in the system keychain.
CONTROL
mkdir -p dist
dpkg-deb --root-owner-group --build "$pkg" "dist/orvane-desktop_${version}_amd64.deb" >/dev/null
echo "dist/orvane-desktop_${version}_amd64.deb"
