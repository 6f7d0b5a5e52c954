#!/bin/sh
# Rebuilds the two application PNGs from app-icon.svg with Qt (no ImageMagick needed).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
g++ -std=c++20 -fPIC "$here/render_svg.cpp" -o "$tmp/render_svg" \
  $(pkg-config --cflags --libs Qt6Gui Qt6Svg)
export QT_QPA_PLATFORM=offscreen
"$tmp/render_svg" "$here/app-icon.svg" "$root/assets/app-icons/png/macos-1024.png" 1024
"$tmp/render_svg" "$here/app-icon.svg" "$root/assets/app-icons/png/macos-256.png" 256
