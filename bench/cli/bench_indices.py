#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The cost of the field's measures: `chromvale-cli stats --indices` against `stats`, and
against a NumPy + Pillow script that computes the same per-picture ROI statistics, each
pair run in turn ROUNDS times in one run (the machine is shared: only ratios measured
together mean anything). Prints every run, then the medians of wall and processor time
(user + system), their ratios, and the peak resident memory.

    bench_indices.py CLI [DIR] [ROUNDS] [jpegs] [plots] [numpy]

DIR (default /tmp/chromvale-bench) holds what bench/pictures/make_bench_files.sh makes:
- jpegs: stats over the 64 JPEGs of 6000 x 4000, on all cores;
- plots: stats with 10,000 plots (a 100 x 100 grid turned by 4 degrees, with alleys, as
  bench/regions/regions_vs_whole.py makes it) over the 40,000 x 25,000 tiled TIFF;
- numpy: stats --indices --jobs 1 with a ROI mask over 16 of the JPEGs, against
  bench/cli/numpy_roi_stats.py on the same files and mask, one picture after another.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "regions"))
from regions_vs_whole import turned_field  # noqa: E402  the same field as that benchmark


def timed(command):
    """Wall and processor seconds and peak resident memory (MB) of one run."""
    done = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", *command],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=False)
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed:\n{done.stderr}")
    wall, user, system, kilobytes = done.stderr.strip().splitlines()[-1].split()
    return float(wall), float(user) + float(system), int(kilobytes) / 1024


def compare(name, base, other, rounds, base_name, other_name):
    runs = {base_name: [], other_name: []}
    timed(base)
    timed(other)
    for i in range(rounds):
        for label, command in ((base_name, base), (other_name, other)):
            runs[label].append(timed(command))
        b, o = runs[base_name][-1], runs[other_name][-1]
        print(f"  round {i + 1}: {base_name} {b[0]:.2f} s ({b[1]:.2f} s cpu), "
              f"{other_name} {o[0]:.2f} s ({o[1]:.2f} s cpu)", flush=True)
    med = {k: (statistics.median(r[0] for r in v), statistics.median(r[1] for r in v),
               max(r[2] for r in v)) for k, v in runs.items()}
    b, o = med[base_name], med[other_name]
    print(f"{name}: {base_name} {b[0]:.2f} s wall {b[1]:.2f} s cpu {b[2]:.0f} MB | "
          f"{other_name} {o[0]:.2f} s wall {o[1]:.2f} s cpu {o[2]:.0f} MB | "
          f"ratio {other_name}/{base_name} wall {o[0] / b[0]:.3f} cpu {o[1] / b[1]:.3f} "
          f"(medians of {rounds})", flush=True)


def roi_mask(path, width, height):
    """An ellipse over the middle of the picture, 255 inside, as a PNG."""
    import numpy as np
    from PIL import Image

    y, x = np.ogrid[0:height, 0:width]
    inside = ((x - width / 2) / (width * 0.4)) ** 2 + ((y - height / 2) / (height * 0.35)) ** 2 <= 1
    Image.fromarray(np.where(inside, 255, 0).astype(np.uint8)).save(path)


def main():
    cli = sys.argv[1]
    rest = sys.argv[2:]
    folder = rest.pop(0) if rest and not rest[0].isdigit() and rest[0] not in (
        "jpegs", "plots", "numpy") else "/tmp/chromvale-bench"
    rounds = int(rest.pop(0)) if rest and rest[0].isdigit() else 5
    which = rest or ["jpegs", "plots", "numpy"]
    print("load before:", os.getloadavg(), flush=True)
    jpegs = os.path.join(folder, "jpegs")
    with tempfile.TemporaryDirectory() as tmp:
        if "jpegs" in which:
            compare("64 JPEGs of 6000 x 4000", [cli, "stats", jpegs],
                    [cli, "stats", "--indices", jpegs], rounds, "stats", "indices")
        if "plots" in which:
            giga = os.path.join(folder, "giga.tif")
            field = {"grid": {"corners": turned_field(40000, 25000, 4, 50), "rows": 100,
                              "cols": 100, "inset": [0.05, 0.08]}}
            plots = os.path.join(tmp, "plots.json")
            with open(plots, "w") as f:
                json.dump({"regions": [field]}, f)
            compare("10,000 plots over 40,000 x 25,000 TIFF",
                    [cli, "stats", "--regions", plots, giga],
                    [cli, "stats", "--regions", plots, "--indices", giga], rounds, "stats",
                    "indices")
        if "numpy" in which:
            files = sorted(os.path.join(jpegs, f) for f in os.listdir(jpegs))[:16]
            mask = os.path.join(tmp, "roi.png")
            roi_mask(mask, 6000, 4000)
            compare(f"{len(files)} JPEGs with a ROI mask, one after another",
                    ["/usr/bin/python3", os.path.join(HERE, "numpy_roi_stats.py"), mask, *files],
                    [cli, "stats", "--indices", "--jobs", "1", "--mask", mask, *files],
                    max(1, rounds // 2), "numpy", "chromvale")
    print("load after:", os.getloadavg(), flush=True)


if __name__ == "__main__":
    main()
