# SPDX-License-Identifier: MIT
"""Speed and memory of plots over an orthomosaic, as ratios measured in one run: a
40,000 x 25,000 tiled GeoTIFF (JPEG tiles, UTM zone 32N) and its 10,000 plots (a rotated
100 x 100 grid) as GeoPackages in the picture's CRS and in WGS 84.

    PYTHONPATH=build/default/python /usr/bin/python3 bench/regions/bench_geo.py \\
        build/default/cli/chromvale-cli [DIR] [cli] [dask]

DIR (default /tmp/chromvale-geo-bench) receives the files, made once (a few minutes, about
1 GB with JPEG tiles); the script checks the free space first. `cli`: chromvale-cli stats
on the whole picture, with the plots in its own CRS and in WGS 84 (the fastest of REPEAT
runs, default 3, and the largest peak resident memory). `dask`:
chromvale.dask.region_stats on a LocalCluster of one worker and of two (one thread each);
TRIM=134217728 starts the workers with that MALLOC_TRIM_THRESHOLD_ instead of Dask's.
"""
import math
import os
import shutil
import subprocess
import sys
import time

CLI = sys.argv[1]
DIR = sys.argv[2] if len(sys.argv) > 2 and not sys.argv[2] in ("cli", "dask") else \
    "/tmp/chromvale-geo-bench"
PARTS = [a for a in sys.argv[2:] if a in ("cli", "dask")] or ["cli", "dask"]
REPEAT = int(os.environ.get("REPEAT", "3"))
WIDTH, HEIGHT, PIXEL = 40000, 25000, 0.05
ORIGIN_X, ORIGIN_Y = 500000.0, 5000000.0
NEEDED_GB = 3


def make_picture(path):
    """Blurred noise in each band, 4000 x 2500 replicated 10 x 10, as JPEG tiles."""
    work = os.path.join(DIR, "work")
    os.makedirs(work, exist_ok=True)
    for b in "rgb":
        subprocess.run(["vips", "gaussnoise", f"{work}/n{b}.v", "4000", "2500", "--sigma", "60",
                        "--mean", "128"], check=True)
    subprocess.run(["vips", "bandjoin", f"{work}/nr.v {work}/ng.v {work}/nb.v", f"{work}/n.v"],
                   check=True)
    subprocess.run(["vips", "gaussblur", f"{work}/n.v", f"{work}/blur.v", "4"], check=True)
    subprocess.run(["vips", "linear", f"{work}/blur.v", f"{work}/lin.v", "24", "--", "-2944"],
                   check=True)
    subprocess.run(["vips", "cast", f"{work}/lin.v", f"{work}/tile.v", "uchar"], check=True)
    subprocess.run(["vips", "replicate", f"{work}/tile.v",
                    f"{path}[tile,tile-width=256,tile-height=256,compression=jpeg,Q=90,bigtiff]",
                    "10", "10"], check=True)
    shutil.rmtree(work)
    from osgeo import gdal, osr
    gdal.UseExceptions()
    ds = gdal.Open(path, gdal.GA_Update)
    ds.SetGeoTransform([ORIGIN_X, PIXEL, 0, ORIGIN_Y, 0, -PIXEL])
    utm = osr.SpatialReference()
    utm.ImportFromEPSG(32632)
    ds.SetProjection(utm.ExportToWkt())
    ds = None


def make_plots(path, epsg):
    """A 100 x 100 grid of plots turned by 3 degrees over the field, 10% alleys."""
    from osgeo import ogr, osr
    utm = osr.SpatialReference()
    utm.ImportFromEPSG(32632)
    target = osr.SpatialReference()
    target.ImportFromEPSG(epsg)
    for ref in (utm, target):
        ref.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    to = osr.CoordinateTransformation(utm, target)
    ds = ogr.GetDriverByName("GPKG").CreateDataSource(path)
    layer = ds.CreateLayer("plots", target, ogr.wkbPolygon)
    layer.CreateField(ogr.FieldDefn("plot_id", ogr.OFTString))
    angle = math.radians(3)
    cx, cy = ORIGIN_X + WIDTH * PIXEL / 2, ORIGIN_Y - HEIGHT * PIXEL / 2
    side_x, side_y = WIDTH * PIXEL * 0.9 / 100, HEIGHT * PIXEL * 0.9 / 100
    layer.StartTransaction()
    for row in range(100):
        for col in range(100):
            ring = ogr.Geometry(ogr.wkbLinearRing)
            for u, v in [(0.05, 0.05), (0.95, 0.05), (0.95, 0.95), (0.05, 0.95), (0.05, 0.05)]:
                x = (col + u - 50) * side_x
                y = -(row + v - 50) * side_y
                px = cx + x * math.cos(angle) - y * math.sin(angle)
                py = cy + x * math.sin(angle) + y * math.cos(angle)
                tx, ty, _ = to.TransformPoint(px, py)
                ring.AddPoint_2D(tx, ty)
            polygon = ogr.Geometry(ogr.wkbPolygon)
            polygon.AddGeometry(ring)
            feature = ogr.Feature(layer.GetLayerDefn())
            feature.SetGeometry(polygon)
            feature.SetField("plot_id", f"{row + 1}-{col + 1}")
            layer.CreateFeature(feature)
    layer.CommitTransaction()
    ds = None


def measure(cmd):
    """The fastest wall time, the largest peak RSS (MB) and the least processor time."""
    best, peak, cpu = float("inf"), 0.0, float("inf")
    for _ in range(REPEAT):
        start = time.monotonic()
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.monotonic() - start
        err = p.stderr.read().decode()
        p.stderr.close()
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{' '.join(cmd)} failed: {err}")
        best, peak = min(best, wall), max(peak, usage.ru_maxrss / 1024)
        cpu = min(cpu, usage.ru_utime + usage.ru_stime)
    return best, peak, cpu


def cli_part(tif, own, wgs):
    with open(tif, "rb") as f:  # the page cache hot for every command alike
        while f.read(1 << 24):
            pass
    whole = measure([CLI, "stats", tif])
    plots_own = measure([CLI, "stats", "--regions", own, tif])
    plots_wgs = measure([CLI, "stats", "--regions", wgs, tif])
    for name, m in [("whole picture", whole), ("10,000 plots, own CRS", plots_own),
                    ("10,000 plots, WGS 84", plots_wgs)]:
        print(f"{name:24s} {m[0]:7.2f} s  peak {m[1]:6.0f} MB  cpu {m[2]:7.2f} s  "
              f"ratio to whole {m[0] / whole[0]:5.2f}")
    import chromvale
    from chromvale import _core
    for name, path in [("own CRS", own), ("WGS 84", wgs)]:
        regions = chromvale.load_regions(path)
        start = time.monotonic()
        _core.place_regions(regions, tif, "tiff")
        print(f"placing the plots, {name:8s} {time.monotonic() - start:7.3f} s")
    print(f"WGS 84 over own CRS: {plots_wgs[0] / plots_own[0]:5.2f}")


def dask_part(tif, own):
    import dask
    import distributed
    import chromvale
    import chromvale.dask
    # TRIM=N starts the workers with MALLOC_TRIM_THRESHOLD_=N instead of Dask's 65536, as
    # the README suggests for workers with the memory to spare.
    if os.environ.get("TRIM"):
        dask.config.set({"distributed.nanny.pre-spawn-environ.MALLOC_TRIM_THRESHOLD_":
                         int(os.environ["TRIM"])})
    expected = chromvale.stats(tif, regions=own)
    times = {}
    for workers in (1, 2):
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                      host="127.0.0.1", dashboard_address=None) as cluster, \
                distributed.Client(cluster) as client:
            client.run(lambda: __import__("chromvale"))
            best = float("inf")
            for _ in range(REPEAT):
                start = time.monotonic()
                got = client.compute(chromvale.dask.region_stats(tif, own, window=4096)).result()
                best = min(best, time.monotonic() - start)
            assert got.reset_index(drop=True).equals(expected), "not the batch tool's table"
            times[workers] = best
            print(f"dask.region_stats, {workers} worker(s): {best:7.2f} s")
    print(f"one worker over two: {times[1] / times[2]:5.2f}x")


def main():
    os.makedirs(DIR, exist_ok=True)
    tif = os.path.join(DIR, "ortho.tif")
    own = os.path.join(DIR, "plots-utm.gpkg")
    wgs = os.path.join(DIR, "plots-wgs84.gpkg")
    if not os.path.exists(tif):
        free = shutil.disk_usage(DIR).free / 2 ** 30
        if free < NEEDED_GB:
            sys.exit(f"{DIR} has {free:.1f} GB free; the picture needs about {NEEDED_GB} GB")
        make_picture(tif)
    for path, epsg in [(own, 32632), (wgs, 4326)]:
        if not os.path.exists(path):
            make_plots(path, epsg)
    print(f"load average before: {os.getloadavg()}")
    if "cli" in PARTS:
        cli_part(tif, own, wgs)
    if "dask" in PARTS:
        dask_part(tif, own)
    print(f"load average after: {os.getloadavg()}")


if __name__ == "__main__":
    main()
