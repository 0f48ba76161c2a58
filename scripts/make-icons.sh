#!/usr/bin/env bash
# Rasterises the brand mark and the badge from their SVG sources. Run it after
# editing icons/source/*.svg; the outputs are kept in the repository.
set -euo pipefail
cd "$(dirname "$0")/.."
mark=icons/source/brand-mark.svg
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

png() { rsvg-convert -w "$2" -h "$2" -b none "$mark" -o "$tmp/$2.png" && convert "$tmp/$2.png" -define png:color-type=6 "PNG32:$1"; }
png icons/32x32.png 32
png icons/tray.png 32
png icons/128x128.png 128
png icons/128x128@2x.png 256

rsvg-convert -w 711 -h 712 -b none icons/source/badge.svg -o "$tmp/badge.png"
convert "$tmp/badge.png" -define png:color-type=6 -depth 8 PNG32:ui/dist/tandel.png
