#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders the committed PNG sizes of the icon from its SVG, with libvips' own program
# (libvips-tools, which the setup installs; libvips draws SVG through librsvg). The build
# does not run this: the PNGs are committed. Run it again after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
  vips thumbnail org.chromvale.Chromvale.svg "org.chromvale.Chromvale-${size}.png[strip]" "$size"
done
