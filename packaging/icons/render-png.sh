#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders the committed PNG sizes of the icon from its SVG, with ImageMagick. The build
# does not run this: the PNGs are committed, so building needs no image tools. Run it
# again after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
  convert -background none -density 300 org.chromvale.Chromvale.svg -resize "${size}x${size}" \
    -strip "PNG32:org.chromvale.Chromvale-${size}.png"
done
