#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the many-band reader's libFuzzer target (preset "fuzz": clang, ASan, UBSan), writes
# small seed GeoTIFFs with GDAL's Python bindings (five bands of 16 bits, tiled; floats with
# NaN and a nodata value; RGB with an unmarked extra sample; an internal mask; signed
# samples in separate planes; a cloud-optimised GeoTIFF), and fuzzes for a bounded time.
# Exits non-zero on any crash, timeout or out-of-memory; the input that caused it is left in
# build/fuzz/bands-run/artifacts/.
#
# The memory limits follow the reader's rule: the fuzz target allows a megapixel, and GDAL
# holds one row of blocks of at most 512 MB (the reader refuses larger blocks, as it does
# for libtiff's), so one allocation of more than 600 MB, or a process of more than
# 1536 MB, is a finding.
#   scripts/fuzz_bands.sh [seconds]     default 30
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}

bash scripts/setup.sh
cmake --preset fuzz
cmake --build --preset fuzz --target bands_fuzzer

run=build/fuzz/bands-run
rm -rf "$run/seeds" "$run/artifacts"
mkdir -p "$run/seeds" "$run/corpus" "$run/artifacts"
/usr/bin/python3 - "$run/seeds" <<'PY'
import sys
import numpy as np
from osgeo import gdal
gdal.UseExceptions()
out = sys.argv[1]
rng = np.random.default_rng(5)
drv = gdal.GetDriverByName("GTiff")

def make(name, bands, dtype, options=(), nodata=None, describe=False, mask=False):
    ds = drv.Create(f"{out}/{name}", 9, 7, bands, dtype, list(options))
    for b in range(bands):
        band = ds.GetRasterBand(b + 1)
        band.WriteArray((rng.random((7, 9)) * 200).astype(np.float64))
        if describe:
            band.SetDescription(["Blue", "Green", "Red", "NIR", "Red edge"][b % 5])
        if nodata is not None:
            band.SetNoDataValue(nodata)
    if mask:
        ds.CreateMaskBand(gdal.GMF_PER_DATASET)
        ds.GetRasterBand(1).GetMaskBand().WriteArray((rng.random((7, 9)) < 0.5) * 255)
    ds = None

make("five.tif", 5, gdal.GDT_UInt16, ["TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16",
                                      "PHOTOMETRIC=MINISBLACK"], describe=True)
make("float.tif", 2, gdal.GDT_Float32, ["COMPRESS=DEFLATE", "PREDICTOR=3"], nodata=-1)
make("rgbn.tif", 4, gdal.GDT_Byte, ["PHOTOMETRIC=RGB"])
gdal.SetConfigOption("GDAL_TIFF_INTERNAL_MASK", "YES")
make("mask.tif", 3, gdal.GDT_Byte, ["PHOTOMETRIC=RGB", "COMPRESS=LZW"], mask=True)
make("signed.tif", 3, gdal.GDT_Int16, ["INTERLEAVE=BAND", "TILED=YES", "BLOCKXSIZE=16",
                                       "BLOCKYSIZE=16"], nodata=0)
make("double.tif", 1, gdal.GDT_Float64)
gdal.Translate(f"{out}/cog.tif", f"{out}/five.tif", format="COG",
               creationOptions=["BLOCKSIZE=16", "COMPRESS=DEFLATE", "OVERVIEWS=NONE"])
PY

# The corpus folder is kept between runs on one machine, so longer runs build on earlier ones.
# GDAL's drivers and caches outlive one input, so leaks are not checked here.
build/fuzz/fuzz/bands_fuzzer \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1536 -malloc_limit_mb=600 \
  -detect_leaks=0 -print_final_stats=1 -artifact_prefix="$run/artifacts/" \
  "$run/corpus" "$run/seeds"

if compgen -G "$run/artifacts/*" > /dev/null; then
  echo "fuzzing left findings in $run/artifacts" >&2
  exit 1
fi
echo "fuzzing the many-band reader: no findings in $seconds s"
