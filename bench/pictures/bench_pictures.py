# SPDX-License-Identifier: MIT
"""Speed and memory of chromvale-cli stats on pictures of other formats, as ratios against
other programs measured in the same run (the machine is shared: absolute times drift).

    bench_pictures.py CHROMVALE_CLI [DIR]

DIR (default /tmp/chromvale-bench) holds the files that make_bench_files.sh writes. Each
command runs REPEAT times; the fastest wall time and the largest peak resident memory
count. The load average is printed beside the figures.
"""
import os
import subprocess
import sys
import time

CLI = sys.argv[1]
DIR = sys.argv[2] if len(sys.argv) > 2 else "/tmp/chromvale-bench"
HERE = os.path.dirname(os.path.abspath(__file__))
REPEAT = int(os.environ.get("REPEAT", "3"))
CORES = os.cpu_count()


def measure(cmd, repeat=REPEAT):
    """The fastest wall time in seconds, the peak RSS in MB and the least processor time
    (user + system) in seconds of cmd over repeat runs."""
    best, peak, cpu = float("inf"), 0, float("inf")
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
        cpu = min(cpu, usage.ru_utime + usage.ru_stime)
    return best, peak, cpu


def report(name, ours, theirs, theirs_name):
    print(f"{name:30s} chromvale {ours[0]:6.2f} s {ours[1]:5.0f} MB cpu {ours[2]:6.2f} s | "
          f"{theirs_name} {theirs[0]:6.2f} s {theirs[1]:5.0f} MB cpu {theirs[2]:6.2f} s | "
          f"ratio {ours[0] / theirs[0]:5.2f} cpu {ours[2] / theirs[2]:5.2f}")


def warm(files):
    for f in files:
        with open(f, "rb") as fh:
            while fh.read(1 << 24):
                pass


def folder_of_jpegs():
    folder = os.path.join(DIR, "jpegs")
    files = sorted(os.path.join(folder, f) for f in os.listdir(folder))
    warm(files)
    ours = measure([CLI, "stats", "--jobs", str(CORES), folder])
    vips = measure(["sh", "-c", f"ls {folder}/*.jpg | xargs -P {CORES} -n 1 vips avg"])
    opencv = measure(["/usr/bin/python3", os.path.join(HERE, "opencv_stats.py"), str(CORES),
                      *files])
    report(f"{len(files)} JPEGs, {CORES} at once", ours, vips, "vips avg")
    report(f"{len(files)} JPEGs, {CORES} at once", ours, opencv, "OpenCV  ")


def gigapixel():
    for name in ["giga.tif", "giga.png", "giga.jpg"]:
        path = os.path.join(DIR, name)
        if not os.path.exists(path):
            continue
        warm([path])
        ours = measure([CLI, "stats", path], repeat=1)
        vips = measure(["vips", "avg", path], repeat=1)
        report(f"40000 x 25000 {name}", ours, vips, "vips avg")


def shape_files(kind, side, n):
    """A square of side x side and pictures of 1 x n and n x 1 of the same pixel count."""
    made = {}
    for w, h in [(side, side), (1, n), (n, 1)]:
        made[(w, h)] = os.path.join(DIR, f"shape-{w}x{h}.{kind}")
        if not os.path.exists(made[(w, h)]):
            # The same colourful pattern in every shape, written by Pillow.
            subprocess.run(["/usr/bin/python3", "-c", f"""
import numpy as np
from PIL import Image
a = (np.arange({w} * {h} * 3, dtype=np.uint64) * 2654435761 >> 13).astype(np.uint8)
Image.fromarray(a.reshape({h}, {w}, 3)).save('{made[(w, h)]}')
"""], check=True)
    return made


def shapes():
    # BMP at 2^24 pixels; TIFF, for the formats through libvips, at 2^22, since libvips
    # refuses a side above 10,000,000 pixels (and libpng more than a million rows).
    for kind, side in [("bmp", 4096), ("tif", 2048)]:
        n = side * side
        made = shape_files(kind, side, n)
        square = measure([CLI, "stats", made[(side, side)]])
        for w, h in [(1, n), (n, 1)]:
            report(f"{w} x {h} {kind} vs square", measure([CLI, "stats", made[(w, h)]]),
                   square, "square  ")


if __name__ == "__main__":
    print("load average before:", os.getloadavg())
    which = sys.argv[3:] or ["jpegs", "giga", "shapes"]
    if "jpegs" in which:
        folder_of_jpegs()
    if "giga" in which:
        gigapixel()
    if "shapes" in which:
        shapes()
    print("load average after:", os.getloadavg())
