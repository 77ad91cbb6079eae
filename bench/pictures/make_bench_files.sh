#!/bin/bash
# SPDX-License-Identifier: MIT
# Makes the benchmark pictures under DIR (default /tmp/chromvale-bench): 64 JPEGs of
# 6000 x 4000 at quality 90 and one 40,000 x 25,000 picture as tiled TIFF, PNG and JPEG.
# Takes minutes and several gigabytes; the files never belong in the repository. With
# "jpegs" after DIR, only the JPEGs (about a gigabyte).
#   make_bench_files.sh [DIR] [jpegs]
set -euo pipefail
dir=${1:-/tmp/chromvale-bench}
only=${2:-}
mkdir -p "$dir/jpegs"
cd "$dir"
# A smooth, colourful tile: blurred noise in each band, stretched over the byte range.
tile() { # WIDTH HEIGHT OUT
  for b in r g b; do
    vips gaussnoise "n$b.v" "$1" "$2" --sigma 60 --mean 128
  done
  vips bandjoin "nr.v ng.v nb.v" n.v
  vips gaussblur n.v blur.v 4
  vips linear blur.v lin.v 24 -- -2944
  vips cast lin.v "$3" uchar
  rm -f nr.v ng.v nb.v n.v blur.v lin.v
}
[ -f photo.v ] || tile 6000 4000 photo.v
for i in $(seq -w 1 64); do
  [ -f "jpegs/photo$i.jpg" ] || vips copy photo.v "jpegs/photo$i.jpg[Q=90]"
done
if [ "$only" = jpegs ]; then
  ls -l "$dir/jpegs" | head -3
  exit 0
fi
[ -f giga-tile.v ] || tile 4000 2500 giga-tile.v
[ -f giga.tif ] || vips replicate giga-tile.v "giga.tif[tile,tile-width=256,tile-height=256,compression=deflate,bigtiff]" 10 10
[ -f giga.jpg ] || vips replicate giga-tile.v "giga.jpg[Q=90]" 10 10
[ -f giga.png ] || vips replicate giga-tile.v "giga.png[compression=1]" 10 10
ls -l "$dir" "$dir/jpegs" | head
