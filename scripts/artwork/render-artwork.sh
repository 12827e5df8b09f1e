#!/usr/bin/env bash
# Redraws the window's artwork: SVG sources from draw_artwork.py, rasters through Qt SVG, the spinner GIF with ffmpeg.
# Usage: scripts/artwork/render-artwork.sh   (needs qt6-svg-dev, g++, ffmpeg)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 "$here/draw_artwork.py"
# shellcheck disable=SC2046
g++ -std=c++20 -fPIC -O1 -o "$work/render_artwork" "$here/render_artwork.cpp" \
    $(pkg-config --cflags --libs Qt6Gui Qt6Svg)
QT_QPA_PLATFORM=offscreen "$work/render_artwork" "$root/resources/artwork" "$root/resources" "$work"
ffmpeg -nostdin -loglevel error -y -framerate 12 -i "$work/spinner_frame_%02d.png" \
    -filter_complex "[0:v]split[a][b];[a]palettegen=reserve_transparent=1[p];[b][p]paletteuse" \
    -loop 0 "$root/resources/images/rotating_icon.gif"
echo "artwork written under $root/resources"
