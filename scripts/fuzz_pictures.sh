#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the picture reader's libFuzzer target (preset "fuzz": clang, ASan, UBSan), writes
# small seed pictures of every format with Pillow (HEIF and AVIF, and a tiled TIFF, with
# libvips' own command; TIFF layouts with tiffcp), and fuzzes for a bounded time. Exits non-zero on any crash, leak,
# timeout or out-of-memory; the input that caused it is left in
# build/fuzz/pictures-run/artifacts/.
#
# The memory limits are the reader's rule: no file makes it hold more than its picture's
# bands (the fuzz target allows a megapixel) and a bounded amount besides, so one
# allocation of more than 256 MB, or a process of more than 768 MB, is a finding, as a
# length field that a decoder trusted would be.
#   scripts/fuzz_pictures.sh [seconds]     default 30
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}

bash scripts/setup.sh
cmake --preset fuzz
cmake --build --preset fuzz --target pictures_fuzzer

run=build/fuzz/pictures-run
rm -rf "$run/seeds" "$run/artifacts"
mkdir -p "$run/seeds" "$run/corpus" "$run/artifacts"
/usr/bin/python3 - "$run/seeds" <<'PY'
import sys
from PIL import Image
out = sys.argv[1]
rgb = Image.new("RGB", (7, 5))
rgb.putdata([(x * 30, y * 50, (x + y) * 20) for y in range(5) for x in range(7)])
rgb.save(f"{out}/a.jpg", quality=80)
rgb.save(f"{out}/progressive.jpg", quality=80, progressive=True)
rgb.save(f"{out}/a.png")
rgb.convert("RGBA").save(f"{out}/rgba.png")
rgb.convert("L").save(f"{out}/grey.png")
rgb.convert("P").save(f"{out}/a.gif")
frames = [rgb.rotate(90 * k).convert("P") for k in range(3)]
frames[0].save(f"{out}/animated.gif", save_all=True, append_images=frames[1:], duration=50)
rgb.save(f"{out}/a.tif", compression="tiff_lzw")
rgb.save(f"{out}/a.webp", lossless=True)
rgb.save(f"{out}/lossy.webp", quality=80)
rgb.save(f"{out}/a.bmp")
PY
vips copy "$run/seeds/a.png" "$run/seeds/a.heic"
vips copy "$run/seeds/a.png" "$run/seeds/a.avif"
vips copy "$run/seeds/a.png" "$run/seeds/tiled.tif[tile,tile-width=16,tile-height=16]"
# The TIFF layouts read through libtiff directly: tiles of separate planes, and old-style
# JPEG (the test suite's file).
tiffcp -p separate -t -w 16 -l 16 -c lzw "$run/seeds/a.tif" "$run/seeds/separate_tiles.tif"
cp tests/pictures/data/ojpeg_zackthecat_subsamp22_single_strip.tiff "$run/seeds/ojpeg.tif"

# The corpus folder is kept between runs on one machine, so longer runs build on earlier ones.
# libvips' own allocations are not instrumented and its caches outlive one input, so leaks
# are not checked here.
build/fuzz/fuzz/pictures_fuzzer \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=768 -malloc_limit_mb=256 \
  -detect_leaks=0 -print_final_stats=1 -artifact_prefix="$run/artifacts/" \
  "$run/corpus" "$run/seeds"

if compgen -G "$run/artifacts/*" > /dev/null; then
  echo "fuzzing left findings in $run/artifacts" >&2
  exit 1
fi
echo "fuzzing the picture reader: no findings in $seconds s"
