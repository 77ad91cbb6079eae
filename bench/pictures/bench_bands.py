# SPDX-License-Identifier: MIT
"""What the many-band reader costs, as ratios measured in one run (the machine is shared:
absolute times drift).

    bench_bands.py CHROMVALE_CLI [DIR] [OLD_CHROMVALE_CLI]

Writes into DIR (default /tmp/chromvale-bench/bands) a five-band uint16 GeoTIFF of
8000 x 8000 pixels in 256 x 256 tiles (DEFLATE, bands Blue, Green, Red, NIR, Red edge) and
the 8-bit RGB GeoTIFF of the same tiles that its R, G and B make, then measures:
  - `stats` of the five bands (through GDAL, the classes from R, G and B) against `stats` of
    the 8-bit RGB file (through libvips), and against GDAL reading every band whole, row of
    tiles by row of tiles, in Python (GDAL's own decoding, the least any reader pays);
  - with OLD_CHROMVALE_CLI (a build from before the many-band reader), `stats` of the 8-bit
    RGB file and of a JPEG by both builds: the 8-bit path unchanged.
Each command runs REPEAT times (default 3); the fastest wall time counts. The memory of a
`stats` run is the need its picture's header gives (--max-memory admits pictures by it):
the resident memory of the process measured is the runner's, whose workers read the
pictures; GDAL's Python reading gives its peak resident memory.
"""
import json
import re
import os
import subprocess
import sys
import time

import numpy as np
from osgeo import gdal

CLI = sys.argv[1]  # or --make, in the process that makes the files
DIR = sys.argv[2] if len(sys.argv) > 2 else "/tmp/chromvale-bench/bands"
OLD = sys.argv[3] if len(sys.argv) > 3 else None
REPEAT = int(os.environ.get("REPEAT", "3"))
SIDE, TILE = 8000, 256
gdal.UseExceptions()


def measure(cmd, repeat=REPEAT):
    """The fastest wall time in seconds and the peak RSS in MB of cmd over repeat runs."""
    best, peak = float("inf"), 0.0
    for _ in range(repeat):
        start = time.monotonic()
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.monotonic() - start
        err = p.stderr.read().decode()
        p.stderr.close()
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{cmd[0]} failed: {err}")
        best = min(best, wall)
        peak = max(peak, usage.ru_maxrss / 1024)
    return best, peak


def need(cli, path):
    """The memory in MB that reading the picture needs, as its header gives it."""
    done = subprocess.run([cli, "stats", "--json", "--max-memory", "1M", path],
                          capture_output=True, text=True, check=False)
    error = json.loads(done.stdout.splitlines()[-1]).get("error", "")
    found = re.search(r"needs (\d+) MB", error)
    if not found:
        sys.exit(f"no need in {error!r}")
    return float(found.group(1))


def stats(cli, path):
    wall, _ = measure([cli, "stats", path])
    return wall, need(cli, path)


def line(name, ours, theirs, theirs_name):
    print(f"{name:34s} {ours[0]:6.2f} s {ours[1]:6.0f} MB | {theirs_name:22s} "
          f"{theirs[0]:6.2f} s {theirs[1]:6.0f} MB | time ratio {ours[0] / theirs[0]:5.2f} "
          f"memory ratio {ours[1] / theirs[1]:5.2f}")


def make_files():
    five = os.path.join(DIR, "five.tif")
    rgb = os.path.join(DIR, "rgb8.tif")
    jpeg = os.path.join(DIR, "rgb8.jpg")
    if all(os.path.exists(f) for f in (five, rgb, jpeg)):
        return five, rgb, jpeg
    os.makedirs(DIR, exist_ok=True)
    options = ["TILED=YES", f"BLOCKXSIZE={TILE}", f"BLOCKYSIZE={TILE}", "COMPRESS=DEFLATE",
               "PREDICTOR=2", "BIGTIFF=IF_SAFER"]
    ds5 = gdal.GetDriverByName("GTiff").Create(five, SIDE, SIDE, 5, gdal.GDT_UInt16,
                                               options + ["PHOTOMETRIC=MINISBLACK"])
    ds3 = gdal.GetDriverByName("GTiff").Create(rgb, SIDE, SIDE, 3, gdal.GDT_Byte,
                                               options + ["PHOTOMETRIC=RGB"])
    for b, name in enumerate(["Blue", "Green", "Red", "NIR", "Red edge"]):
        ds5.GetRasterBand(b + 1).SetDescription(name)
    rng = np.random.default_rng(10)
    for top in range(0, SIDE, TILE):
        y, x = np.mgrid[0:min(TILE, SIDE - top), 0:SIDE]
        # A field of smooth colour with noise, so that compression works as on a mosaic.
        base = [(x * 8 + top) % 65536, (y * 200 + x) % 65536, ((x + y + top) * 5) % 65536,
                (x * 3) % 65536, (y * 7) % 65536]
        bands = [np.clip(b + rng.integers(-2000, 2000, b.shape), 0, 65535).astype(np.uint16)
                 for b in base]
        for b in range(5):
            ds5.GetRasterBand(b + 1).WriteArray(bands[b], 0, top)
        for b, source in enumerate([2, 1, 0]):
            level = ((bands[source].astype(np.int64) * 510 + 65535) // 131070).astype(np.uint8)
            ds3.GetRasterBand(b + 1).WriteArray(level, 0, top)
    ds5 = ds3 = None
    gdal.Translate(jpeg, rgb, format="JPEG", creationOptions=["QUALITY=90"])
    return five, rgb, jpeg


GDAL_READ = """
import sys
from osgeo import gdal
gdal.UseExceptions()
ds = gdal.Open(sys.argv[1])
for top in range(0, ds.RasterYSize, 256):
    rows = min(256, ds.RasterYSize - top)
    ds.ReadAsArray(0, top, ds.RasterXSize, rows)
"""


def main():
    # The files are made in a process of their own: a child of a process that once held
    # gigabytes reports that peak as its own resident memory.
    subprocess.run(["/usr/bin/python3", os.path.abspath(__file__), "--make", DIR], check=True)
    five, rgb, jpeg = (os.path.join(DIR, n) for n in ("five.tif", "rgb8.tif", "rgb8.jpg"))
    print(f"load average {os.getloadavg()[0]:.2f}")
    ours = stats(CLI, five)
    line("stats, five uint16 bands", ours, stats(CLI, rgb), "stats, 8-bit RGB")
    line("stats, five uint16 bands", ours, measure(["/usr/bin/python3", "-c", GDAL_READ, five]),
         "GDAL reads every band")
    if OLD:
        for name, path in [("8-bit RGB GeoTIFF", rgb), ("JPEG", jpeg)]:
            line(f"stats, {name}, this build", stats(CLI, path), stats(OLD, path),
                 "the build before")
    print(f"load average {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    if sys.argv[1] == "--make":
        make_files()
    else:
        main()
