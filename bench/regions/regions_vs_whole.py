#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The cost of regions: `chromvale-cli stats` of one picture with regions against the
same command without them, run in turn, with the ratio of the median times and each
one's peak resident memory.

    regions_vs_whole.py CLI PICTURE KIND [ROUNDS]

KIND is `grid10` (--grid 10x10) or `plots` (a regions file of a 100 x 100 grid of plots
turned by 4 degrees over the picture, with alleys: 10,000 plots). The pictures come from
bench/pictures/make_bench_files.sh (a 6000 x 4000 JPEG, the 40,000 x 25,000 tiled TIFF).
"""
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile


def size_of(cli, picture):
    out = subprocess.run([cli, "stats", picture], capture_output=True, text=True, check=True)
    header, row = out.stdout.splitlines()[:2]
    cells = dict(zip(header.split(","), row.split(",")))
    return int(cells["width"]), int(cells["height"])


def turned_field(width, height, degrees, margin):
    """The corners of a field turned about the picture's middle, inside the picture."""
    cx, cy = width / 2, height / 2
    a = math.radians(degrees)
    half_w, half_h = width / 2 - margin, height / 2 - margin
    corners = []
    for sx, sy in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
        x, y = sx * half_w * 0.94, sy * half_h * 0.94
        corners.append([cx + x * math.cos(a) - y * math.sin(a),
                        cy + x * math.sin(a) + y * math.cos(a)])
    return corners


def timed(command):
    """Wall time and peak resident memory (MB) of one run."""
    done = subprocess.run(["/usr/bin/time", "-f", "%e %M", *command], capture_output=True,
                          text=True, check=False)
    if done.returncode not in (0, 1):
        sys.exit(done.stderr)
    seconds, kilobytes = done.stderr.strip().splitlines()[-1].split()
    return float(seconds), int(kilobytes) / 1024


def main():
    cli, picture, kind = sys.argv[1:4]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    with tempfile.TemporaryDirectory() as tmp:
        if kind == "grid10":
            regions = ["--grid", "10x10"]
        elif kind == "plots":
            width, height = size_of(cli, picture)
            field = {"grid": {"corners": turned_field(width, height, 4, 50), "rows": 100,
                              "cols": 100, "inset": [0.05, 0.08]}}
            path = os.path.join(tmp, "plots.json")
            with open(path, "w") as f:
                json.dump({"regions": [field]}, f)
            regions = ["--regions", path]
        else:
            sys.exit(f"unknown kind {kind}")
        whole = [cli, "stats", picture]
        parts = [cli, "stats", *regions, picture]
        times = {"whole": [], "regions": []}
        memory = {"whole": 0.0, "regions": 0.0}
        for _ in range(rounds):
            for name, command in (("whole", whole), ("regions", parts)):
                seconds, mb = timed(command)
                times[name].append(seconds)
                memory[name] = max(memory[name], mb)
        w = statistics.median(times["whole"])
        r = statistics.median(times["regions"])
        print(f"{os.path.basename(picture)} {kind}: whole {w:.3f} s ({memory['whole']:.0f} MB), "
              f"regions {r:.3f} s ({memory['regions']:.0f} MB), ratio {r / w:.3f} "
              f"(medians of {rounds} runs in turn)")


if __name__ == "__main__":
    main()
