#!/usr/bin/env bash
# Installs what building, running and testing the shell need, skipping what
# is already there. Debian 12; run as root or with sudo available.
set -euo pipefail

BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libsecret-1-dev libcurl4-openssl-dev
  libsodium-dev nlohmann-json3-dev libbrotli-dev libarchive-dev libsqlite3-dev
  libayatana-appindicator3-1 ca-certificates
  bubblewrap xdg-dbus-proxy # the web processes' sandbox
  python3) # python3 runs the local demo site of scripts/run.sh
TEST_PACKAGES=(libgtest-dev googletest xvfb xauth openbox xdotool wmctrl x11-utils imagemagick python3-fusepy
  dbus dbus-x11 gnome-keyring libsecret-tools minisign python3-dbusmock python3-gi weston
  gir1.2-glib-2.0 curl openssl clang clang-format libclang-rt-14-dev appstream at-spi2-core gir1.2-atspi-2.0
  pulseaudio pulseaudio-utils gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-pulseaudio
  hunspell-en-us xclip gir1.2-gtk-3.0
  iproute2) # ss names what holds a port when a test site cannot listen
ICON_PACKAGES=(librsvg2-bin)
# rpmbuild for scripts/package-rpm.sh; the package test builds both packages.
PACKAGE_PACKAGES=(rpm)

want=("${BUILD_PACKAGES[@]}")
case "${1:-run}" in
  test) want+=("${TEST_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}") ;;
  package) want+=("${PACKAGE_PACKAGES[@]}") ;;
  icons) want+=("${ICON_PACKAGES[@]}" imagemagick) ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
